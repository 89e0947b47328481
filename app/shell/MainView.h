#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "app/model/ModelClock.h"
#include "app/model/VelmModel.h"
#include "app/shell/ModelWatch.h"

class QLabel;
class QSplitter;
class QToolBar;
class QToolButton;

namespace velm {

class SessionStrip;
class VelmContentView;
class WorkspaceSidebar;

// The model's transient message, over the bottom centre of the window: an information symbol and
// the text on a rounded background. A click puts it away.
class NoticeView final : public QWidget {
public:
    explicit NoticeView(QWidget* parent);
    void setText(const QString& text);
    QString text() const;
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* icon_;
    QLabel* label_;
};

// The main window's whole content: the workspace sidebar while tabs are on the left, and beside it
// the tab strip (while tabs are on top), the pane area of the selected tab with the empty window
// over it once the model is loaded and no tab is selected, and the status line; the notice over
// the bottom centre. It also makes the window's toolbar: the workspace menu, Split Right, Split Down,
// New Tab and the tab-position button. Shown, it hands the window's appearance to the model and
// starts it (not under tests).
class MainView final : public QWidget {
public:
    static constexpr std::chrono::seconds kNoticeDuration{6};

    MainView(std::shared_ptr<VelmModel> model, std::shared_ptr<ModelClock> clock, QWidget* parent = nullptr);
    ~MainView() override;

    // Shows the model's state now (the view does it by itself a turn after each change).
    void refresh();

    QToolBar& toolbar() { return *toolbar_; }
    VelmContentView& content() { return *content_; }
    WorkspaceSidebar& sidebar() { return *sidebar_; }
    SessionStrip& strip() { return *strip_; }
    QSplitter& columns() { return *columns_; }
    QWidget& emptyWindow() { return *empty_; }
    QWidget& statusLine() { return *status_; }
    NoticeView& notice() { return *notice_; }
    QToolButton& workspaceButton() { return *workspaceButton_; }
    QToolButton& splitRightButton() { return *splitRight_; }
    QToolButton& splitDownButton() { return *splitDown_; }
    QToolButton& newTabButton() { return *newTab_; }
    QToolButton& tabPositionButton() { return *tabPosition_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void makeToolbar();
    void sidebarMoved();
    void showNotice();
    void placeNotice();
    void tintIcons();

    std::shared_ptr<VelmModel> model_;
    std::shared_ptr<ModelClock> clock_;
    QSplitter* columns_;
    WorkspaceSidebar* sidebar_;
    QWidget* detail_;
    SessionStrip* strip_;
    QWidget* paneArea_;
    VelmContentView* content_;
    QWidget* empty_;
    QWidget* status_;
    NoticeView* notice_;
    QToolBar* toolbar_;
    QToolButton* workspaceButton_;
    QToolButton* splitRight_;
    QToolButton* splitDown_;
    QToolButton* newTab_;
    QToolButton* tabPosition_;
    std::optional<std::string> noticeShown_;
    std::unique_ptr<ScheduledWork> noticeTimer_;
    std::optional<bool> sidebarShown_;
    ModelWatch watch_;
};

} // namespace velm
