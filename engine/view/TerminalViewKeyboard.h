#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "engine/emulation/KittyKeyboardEncoder.h"
#include "platform/ui/KeyEvent.h"

namespace pallux {

class Terminal;

// The key-down handed to text input while the kitty keyboard protocol is on: the text or command it
// turns into is reported as this key.
struct PendingKittyKeyEvent {
    platform::KeyEvent event;
    KittyKeyboardEventType eventType = KittyKeyboardEventType::press;
};

// The terminal view's keyboard: turns key records into bytes for the program (legacy sequences or
// kitty key reports), into page scrolls, or into text input (commands and inserted text), and keeps
// the text an input method is composing. The view owns one, forwards its key events and input-method
// events to it, and lends it what it needs through `Host`. Main thread only.
class TerminalViewKeyboard {
public:
    class Host {
    public:
        virtual ~Host() = default;
        // The terminal shown; the keyboard takes its lock for each read.
        virtual Terminal& terminal() = 0;
        // Bytes for the program, through the view's input sender.
        virtual void send(std::span<const uint8_t> data) = 0;
        virtual void pageUp() = 0;
        virtual void pageDown() = 0;
        // The top and the bottom of the scrollback (Shift+Home, Shift+End).
        virtual void scrollToTop() {}
        virtual void scrollToBottom() {}
        // Pastes the clipboard (Shift+Insert).
        virtual void paste() {}
        // Text to paste (through the terminal's paste path).
        virtual void pasteText(std::string_view text) = 0;
        // Called with the terminal lock held when a key is typed.
        virtual void deactivateSelection() {}
        // Whether the row of the cursor reads right to left; called with the terminal lock held.
        virtual bool cursorRowIsRightToLeft() { return false; }
        // The link-preview modifier (Ctrl) was pressed or released.
        virtual void linkModifierChanged(bool /*held*/) {}
        // The marked text changed: the overlay is to be rebuilt.
        virtual void markedTextChanged() {}
    };

    explicit TerminalViewKeyboard(Host& host) : host_(host) {}

    // ---- Key events.
    void keyDown(const platform::KeyEvent& event);
    void keyUp(const platform::KeyEvent& event);
    void flagsChanged(const platform::KeyEvent& event);
    // Whether a key that may be an application shortcut goes to the program instead: Ctrl+Shift keys
    // are the application's unless the kitty protocol is on and `shouldSendCommandKeyToTerminal`
    // claims them; every other key is the program's.
    bool claimsShortcut(const platform::KeyEvent& event);

    // ---- Text input (TerminalViewTextInput.cpp): commands of the key bindings, inserted and marked
    // text.
    void doCommand(std::string_view selector);
    void insertText(std::string_view text, bool isPaste = false);
    // `selectedLocation` and `selectedLength` are in UTF-16 units of the marked text.
    void setMarkedText(std::string_view text, int64_t selectedLocation, int64_t selectedLength);
    void unmarkText();
    bool hasMarkedText() const { return markedTextStorage_.has_value(); }
    const std::optional<std::string>& markedText() const { return markedTextStorage_; }

    // ---- Cursor keys in the current cursor-key mode (TerminalViewTextInput.cpp).
    void sendKeyUp();
    void sendKeyDown();
    void sendKeyHome();
    void sendKeyEnd();
    void sendKeyLeft() { sendHorizontalKey(true); }
    void sendKeyRight() { sendHorizontalKey(false); }

    // ---- Settings.
    bool backspaceSendsControlH = false;
    bool optionAsMetaKey = true;
    bool optionAsMetaKeyForFunctionalKeys = false;
    // May claim Command (Super) and application-shortcut keys for the program while the kitty
    // protocol is on.
    std::function<bool(const platform::KeyEvent&)> shouldSendCommandKeyToTerminal;

    // The link-preview modifier is held.
    bool commandActive() const { return commandActive_; }
    void turnOffCommandActive() { commandActive_ = false; }
    bool kittyIsComposing() const { return kittyIsComposing_; }
    // Without the focus no release comes for the keys held now: none of them is reported later.
    void forgetReportedKeyPresses() { kittyKeysWithReportedPress_.clear(); }

    // Control form of a one-character string: empty when it has none.
    static std::vector<uint8_t> applyControlToEventCharacters(std::string_view characters);
    static bool isPlainPrintableText(std::string_view text);

private:
    void send(std::string_view bytes);
    void handToTextInput(const platform::KeyEvent& event);
    void sendHorizontalKey(bool left);
    // Whether Left and Right trade places: the program asked for it and the cursor's row runs right
    // to left. Takes the terminal lock.
    bool arrowKeysSwapped();
    void sendCursorKey(std::span<const uint8_t> normal, std::span<const uint8_t> application);

    bool optionIsMeta(const platform::KeyEvent& event) const;
    // The modifier bits of an event; Option counts as Alt only where it is Meta, unless
    // `optionAlwaysAlt`.
    KittyKeyboardModifiers modifierBits(const platform::KeyEvent& event, bool optionAlwaysAlt = false) const;
    KittyKeyboardFlags kittyFlags();
    bool applicationCursor();
    bool backspaceKeySendsControlH();
    KittyKeyboardEncoder kittyEncoder();

    bool sendMetaTextlessKey(const platform::KeyEvent& event, KittyKeyboardEventType eventType);
    bool sendKittyEvent(const KittyKeyEvent& event);
    bool sendKittyFunctionalKey(KittyFunctionalKey key, KittyKeyboardModifiers modifiers,
                                KittyKeyboardEventType eventType);
    std::optional<KittyKeyEvent> kittyTextEvent(const platform::KeyEvent& event,
                                                KittyKeyboardEventType eventType,
                                                std::optional<std::string> text) const;
    std::optional<KittyKeyEvent> kittyKeyEvent(const platform::KeyEvent& event,
                                               KittyKeyboardEventType eventType,
                                               std::optional<std::string> text) const;

    // A dead key's part in a composition: true when the key is used up by it.
    bool takeComposition(const platform::KeyEvent& event);
    // Keys that act on the view (Shift with the page keys, Shift+Insert): true when taken.
    bool takeViewKey(const platform::KeyEvent& event);
    // What Control makes of the key in the legacy encoding; empty when nothing.
    std::vector<uint8_t> controlBytes(const platform::KeyEvent& event);
    void sendKeypadBegin(KittyKeyboardModifiers modifiers);

    void keyDownKitty(const platform::KeyEvent& event, KittyKeyboardFlags flags, bool commandToProgram);
    void keyDownLegacy(const platform::KeyEvent& event);

    Host& host_;
    bool commandActive_ = false;
    std::optional<PendingKittyKeyEvent> pendingKittyKeyEvent_;
    bool kittyIsComposing_ = false;
    std::optional<uint16_t> kittyComposingKeyCode_;
    std::set<uint16_t> kittyKeysWithReportedPress_;
    std::optional<uint16_t> kittyKeyDownCode_;
    std::optional<std::string> markedTextStorage_;
    int64_t markedSelectedLocation_ = -1;
    int64_t markedSelectedLength_ = 0;
};

// The kitty protocol's view of a key record (free so the view's other parts can use them too).
std::optional<KittyFunctionalKey> kittyFunctionalKey(const platform::KeyEvent& event);
std::optional<char32_t> kittyBaseLayoutKey(const platform::KeyEvent& event);
// The navigation key a keypad key stands for in the legacy encoding (keypadBegin for the keypad's 5).
std::optional<KittyFunctionalKey> legacyNavigationKeyOfKeypad(KittyFunctionalKey key);
std::optional<std::string> kittyTextForFunctionalKey(KittyFunctionalKey key, const platform::KeyEvent& event);
std::optional<KittyFunctionalKey> kittyModifierKey(uint16_t keyCode);
std::optional<bool> kittyModifierIsPressed(KittyFunctionalKey key, platform::ModifierFlags flags);

} // namespace pallux
