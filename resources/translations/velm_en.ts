<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>App</name>
    <message numerus="yes">
        <source>This ends %n running terminal sessions.</source>
        <comment>Close alert; the singular reads: This ends the running terminal session.</comment>
        <translation>
            <numerusform>This ends the running terminal session.</numerusform>
            <numerusform>This ends %n running terminal sessions.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n running terminal sessions end. Your workspaces, tabs and panes open again the next time.</source>
        <comment>Quit alert; the singular reads: The running terminal session ends. ...</comment>
        <translation>
            <numerusform>The running terminal session ends. Your workspaces, tabs and panes open again the next time.</numerusform>
            <numerusform>%n running terminal sessions end. Your workspaces, tabs and panes open again the next time.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>CloseAlert</name>
    <message numerus="yes">
        <source>This ends %n running terminal sessions.</source>
        <comment>Close alert; the singular reads: This ends the running terminal session.</comment>
        <translation>
            <numerusform>This ends the running terminal session.</numerusform>
            <numerusform>This ends %n running terminal sessions.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>StatusLine</name>
    <message numerus="yes">
        <source>%n tabs</source>
        <comment>Status line: number of tabs in the workspace</comment>
        <translation>
            <numerusform>%n tab</numerusform>
            <numerusform>%n tabs</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n panes</source>
        <comment>Status line: number of panes in the tab</comment>
        <translation>
            <numerusform>%n pane</numerusform>
            <numerusform>%n panes</numerusform>
        </translation>
    </message>
</context>
</TS>
