// Input that reaches the child through the terminal rather than the view: pastes, user bytes, and
// the keys and text an embedding host sends, plus the late answer to an OSC 52 read.
#include <array>
#include <string>
#include <unordered_map>

#include "engine/emulation/KittyKeyboardEncoder.h"
#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalExtensions.h"
#include "engine/emulation/TerminalPaste.h"
#include "engine/emulation/TerminalPasteControls.h"
#include "platform/encoding/Base64.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

using Key = KittyFunctionalKey;
using KeyTable = std::unordered_map<std::string_view, Key>;

// Browser-style key names (KeyboardEvent.key).
const KeyTable& hostNamedKeys() {
    // Built on the first call and kept, so the iterators and views taken from it stay good for the
    // life of the program.
    static const KeyTable table = [] {
        KeyTable t = {
            {"Escape", Key::escape},
            {"Enter", Key::enter},
            {"Tab", Key::tab},
            {"Backspace", Key::backspace},
            {"Insert", Key::insert},
            {"Delete", Key::delete_},
            {"ArrowUp", Key::up},
            {"ArrowDown", Key::down},
            {"ArrowLeft", Key::left},
            {"ArrowRight", Key::right},
            {"Home", Key::home},
            {"End", Key::end},
            {"PageUp", Key::pageUp},
            {"PageDown", Key::pageDown},
            {"CapsLock", Key::capsLock},
            {"NumLock", Key::numLock},
            {"ScrollLock", Key::scrollLock},
            {"PrintScreen", Key::printScreen},
            {"Pause", Key::pause},
            {"ContextMenu", Key::menu},
            // A key name does not tell the side, so the left key stands for both.
            {"Shift", Key::leftShift},
            {"Control", Key::leftControl},
            {"Alt", Key::leftAlt},
            {"Meta", Key::leftSuper},
            {"Super", Key::leftSuper},
            {"Hyper", Key::leftHyper},
            {"AltGraph", Key::rightAlt},
            {"MediaPlay", Key::mediaPlay},
            {"MediaPause", Key::mediaPause},
            {"MediaPlayPause", Key::mediaPlayPause},
            {"MediaStop", Key::mediaStop},
            {"MediaFastForward", Key::mediaFastForward},
            {"MediaRewind", Key::mediaRewind},
            {"MediaTrackNext", Key::mediaTrackNext},
            {"MediaTrackPrevious", Key::mediaTrackPrevious},
            {"AudioVolumeDown", Key::volumeDown},
            {"AudioVolumeUp", Key::volumeUp},
            {"AudioVolumeMute", Key::volumeMute},
        };
        // The table's keys are string views and own no text, so the names F1 to F35 need storage
        // that lives as long as the table. Temporaries made in the loop below would leave dangling
        // keys.
        static const std::array<std::string, 35> functionKeyNames = [] {
            std::array<std::string, 35> names;
            for (size_t i = 0; i < names.size(); ++i)
                names[i] = "F" + std::to_string(i + 1);
            return names;
        }();
        // Counts up from f1, so the enumerators for F1 to F35 must stay consecutive and in order:
        // index 0 gives f1 and index 34 the key of "F35".
        for (size_t i = 0; i < functionKeyNames.size(); ++i)
            t.emplace(functionKeyNames[i], static_cast<Key>(static_cast<size_t>(Key::f1) + i));
        return t;
    }();
    return table;
}

// Physical key codes (KeyboardEvent.code) that name a key the key name cannot: the keypad and the
// sides of the modifiers.
const KeyTable& hostPhysicalKeys() {
    static const KeyTable table = {
        {"Numpad0", Key::keypad0},
        {"Numpad1", Key::keypad1},
        {"Numpad2", Key::keypad2},
        {"Numpad3", Key::keypad3},
        {"Numpad4", Key::keypad4},
        {"Numpad5", Key::keypad5},
        {"Numpad6", Key::keypad6},
        {"Numpad7", Key::keypad7},
        {"Numpad8", Key::keypad8},
        {"Numpad9", Key::keypad9},
        {"NumpadDecimal", Key::keypadDecimal},
        {"NumpadDivide", Key::keypadDivide},
        {"NumpadMultiply", Key::keypadMultiply},
        {"NumpadSubtract", Key::keypadSubtract},
        {"NumpadAdd", Key::keypadAdd},
        {"NumpadEnter", Key::keypadEnter},
        {"NumpadEqual", Key::keypadEqual},
        {"NumpadComma", Key::keypadSeparator},
        {"ShiftLeft", Key::leftShift},
        {"ShiftRight", Key::rightShift},
        {"ControlLeft", Key::leftControl},
        {"ControlRight", Key::rightControl},
        {"AltLeft", Key::leftAlt},
        {"AltRight", Key::rightAlt},
        {"MetaLeft", Key::leftSuper},
        {"MetaRight", Key::rightSuper},
    };
    return table;
}

// Keypad keys with Num Lock off: the code says keypad, the key name says what it does.
const KeyTable& hostKeypadNavigation() {
    // Looked up by key name, but only after the code has shown a keypad key; "Home" from any other
    // code is the ordinary Home key.
    static const KeyTable table = {
        {"ArrowLeft", Key::keypadLeft}, {"ArrowRight", Key::keypadRight}, {"ArrowUp", Key::keypadUp},
        {"ArrowDown", Key::keypadDown}, {"PageUp", Key::keypadPageUp},    {"PageDown", Key::keypadPageDown},
        {"Home", Key::keypadHome},      {"End", Key::keypadEnd},          {"Insert", Key::keypadInsert},
        {"Delete", Key::keypadDelete},  {"Clear", Key::keypadBegin},
    };
    return table;
}

// Goes from the most specific reading to the least, and the order matters. Code "Numpad7" with key
// "Home" gives keypadHome; with key "7" it misses the navigation table and gives keypad7 by its
// code. "ShiftRight" must be found by code before the name "Shift" can turn it into the left key.
// No value comes back when nothing fits.
std::optional<KittyKey> resolveHostKey(std::string_view key, std::string_view code) {
    if (code.starts_with("Numpad"))
        if (const auto it = hostKeypadNavigation().find(key); it != hostKeypadNavigation().end())
            return KittyKey::functional(it->second);
    if (const auto it = hostPhysicalKeys().find(code); it != hostPhysicalKeys().end())
        return KittyKey::functional(it->second);
    if (const auto it = hostNamedKeys().find(key); it != hostNamedKeys().end())
        return KittyKey::functional(it->second);
    // A key of exactly one Unicode scalar stands for itself. Validity is checked before decoding,
    // and longer names that are in no table, such as "Dead", stay unresolved.
    if (!key.empty() && platform::Utf8::isValid(key))
        if (const std::u32string scalars = platform::Utf8::decode(key); scalars.size() == 1)
            return KittyKey::unicode(static_cast<uint32_t>(scalars[0]));
    return std::nullopt;
}

// Turns a number that is no Unicode scalar, such as the surrogate 0xD800, into no value. A bad
// shifted or base layout key from the host is then left out of the event while the key itself is
// still encoded.
std::optional<uint32_t> validScalar(std::optional<uint32_t> value) {
    if (value && platform::Utf8::isValidScalar(*value)) return value;
    return std::nullopt;
}

} // namespace

void Terminal::completeClipboardRead(std::string_view selection, std::span<const uint8_t> content) {
    std::string reply(cc_.send8bit ? "\x9d" : "\x1b]");
    reply += "52;";
    reply += selection;
    reply += ';';
    reply += platform::Base64::encode(content);
    reply += cc_.send8bit ? "\x9c" : "\x1b\\";
    sendResponse(reply);
}

// Packs the modes into bits 0 to 3 and the keyboard flags from bit 8 up. Application cursor keys
// (1) and bracketed paste (4) with keyboard flags 5 give 5 + 5 * 256 = 1285. An embedding host may
// depend on these positions, so a new mode needs a free bit below 8.
uint32_t Terminal::hostInputModes() const {
    uint32_t modes = 0;
    if (applicationCursor_) modes |= 1;
    if (applicationKeypad_) modes |= 2;
    if (bracketedPasteMode_) modes |= 4;
    if (kittyPasteEventsEnabled_) modes |= 8;
    return modes | static_cast<uint32_t>(keyboardEnhancementFlags()) << 8;
}

// Encodes the text as an event without a key, so the current keyboard flags still decide its form.
// False means that the encoder gave no bytes and nothing was sent.
bool Terminal::sendHostText(std::string_view text) {
    const KittyKeyboardEncoder encoder{
        .flags = kittyKeyboardFlagsFromRawValue(static_cast<uint32_t>(keyboardEnhancementFlags())),
        .applicationCursor = applicationCursor_,
        .applicationKeypad = applicationKeypad_,
    };
    const auto bytes = encoder.encode(KittyKeyEvent{.key = KittyKey::none(), .text = std::string(text)});
    if (!bytes || bytes->empty()) return false;
    sendUserInput(*bytes);
    return true;
}

// Returns 1 when bytes were sent, 0 when the key is left to the host's own text input or has no
// mapping, and 2 when nothing is sent and an event type or release gives no reason to fall back. A
// release never returns 0, so a host that types the text on 0 cannot type it a second time on
// release.
int Terminal::sendHostKey(std::string_view key, std::string_view code, uint32_t modifiers, uint32_t eventType,
                          const std::optional<std::string>& text, std::optional<uint32_t> shiftedKey,
                          std::optional<uint32_t> baseLayoutKey) {
    constexpr int sent = 1, refused = 2, unmapped = 0;
    const auto type = kittyKeyboardEventTypeFromRawValue(eventType);
    if (!type) return refused;
    const bool release = *type == KittyKeyboardEventType::release;
    const auto resolved = resolveHostKey(key, code);
    if (!resolved) return release ? refused : unmapped;
    // Plain typing, shifted or not, is the host's text input unless the program asked for key reports.
    const int64_t flags = keyboardEnhancementFlags();
    // Bit 0 is Shift, and the mask takes it out: "a" with modifiers 0 or 1 stops here, while
    // Ctrl+"a" (4) goes on to the encoder. Functional keys go on whatever the modifiers.
    if (resolved->isUnicode() && flags == 0 && (modifiers & ~1u) == 0) return release ? refused : unmapped;

    // Built anew for each key from the present modes, so a mode change counts from the next key
    // on. The Backspace setting is passed here and not in sendHostText, which has no key to apply
    // it to.
    const KittyKeyboardEncoder encoder{
        .flags = kittyKeyboardFlagsFromRawValue(static_cast<uint32_t>(flags)),
        .applicationCursor = applicationCursor_,
        .applicationKeypad = applicationKeypad_,
        .backspaceSendsControlH = backarrowKeyMode_,
    };
    const auto bytes = encoder.encode(KittyKeyEvent{
        .key = *resolved,
        .modifiers = static_cast<KittyKeyboardModifiers>(modifiers),
        .eventType = *type,
        .text = text,
        .shiftedKey = validScalar(shiftedKey),
        .baseLayoutKey = validScalar(baseLayoutKey),
        .composing = false,
    });
    if (!bytes || bytes->empty()) return refused;
    sendUserInput(*bytes);
    return sent;
}

// True means that the paste went as text. A paste sent as an event, a rejected one and a failed
// one all give false, so a caller that must tell them apart needs paste itself.
bool Terminal::sendHostTextPaste(std::string_view text, bool allowUnsafe) {
    return paste(TerminalPasteRequest{std::string(text), std::nullopt}, allowUnsafe) ==
           TerminalPasteResult::textSent;
}

// The handler chooses between a paste event and text, and for text TextPasteHandler comes back
// through pasteAsText.
TerminalPasteResult Terminal::paste(const TerminalPasteRequest& request, bool allowUnsafe) {
    return ensureKittyClipboardProtocol().paste(request, allowUnsafe);
}

// TextPasteHandler::paste ends here, so calling paste from this method would recurse without end.
TerminalPasteResult Terminal::pasteAsText(std::string_view text, bool allowUnsafe) {
    // The delegate is held weakly and may be gone. Locking it keeps it alive for the call, and
    // without one an approximate set of control bytes is used.
    const auto delegate = tdel_.lock();
    const std::bitset<256> controls = delegate ? delegate->terminalControlBytesForPaste(*this)
                                               : TerminalPasteControls::approximateTerminalControlBytes();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto encoded = TerminalPaste::encode(std::span<const uint8_t>(bytes, text.size()),
                                               bracketedPasteMode_, controls, allowUnsafe);
    // Nothing has been sent yet at this point, so a rejected paste leaves the child's input as it
    // was.
    if (!encoded) return TerminalPasteResult::rejected;
    sendUserInput(*encoded);
    return TerminalPasteResult::textSent;
}

namespace {

// The clipboard handler of a terminal without extensions: no OSC 5522 requests and no clipboard
// capabilities to report, and every paste typed as its text.
class TextPasteHandler final : public KittyClipboardHandler {
public:
    explicit TextPasteHandler(Terminal& terminal) : terminal_(&terminal) {}

    void handle(std::span<const uint8_t>) override {}
    bool refreshCapabilities() override { return terminal_ != nullptr; }
    KittyClipboardCapabilities lastCapabilities() const override { return KittyClipboardCapabilities::none; }
    TerminalPasteResult paste(const TerminalPasteRequest& request, bool allowUnsafe) override {
        // Fails when there is no text at all; an empty text is still passed on.
        if (!terminal_ || !request.text) return TerminalPasteResult::failed;
        return terminal_->pasteAsText(*request.text, allowUnsafe);
    }
    void clear() override {}
    void terminalDestroyed() override { terminal_ = nullptr; }

private:
    // A plain pointer, because the terminal owns this handler and an owning pointer back would
    // keep both alive. terminalDestroyed sets it to null, and each method that uses it checks for
    // that first.
    Terminal* terminal_;
};

} // namespace

// The saved value is erased too, since a later restore of saved private modes could otherwise turn
// paste events on again.
void Terminal::disableKittyPasteEvents() {
    applyDECPrivateMode(5522, false);
    savedPrivateModes_.erase(5522);
}

// Makes the handler on first use and returns the same one afterwards. Whether extensions are set
// at that first call decides which kind it is, which is why they have to be installed before
// anything is fed or pasted.
KittyClipboardHandler& Terminal::ensureKittyClipboardProtocol() {
    if (!kittyClipboardProtocol_)
        kittyClipboardProtocol_ = extensions_ ? extensions_->makeKittyClipboardProtocol(*this)
                                              : std::make_shared<TextPasteHandler>(*this);
    return *kittyClipboardProtocol_;
}

void Terminal::sendUserInput(std::span<const uint8_t> bytes) {
    // The scan stands on the left of && so that it sees all user input, whatever the semantic
    // state; with the operands swapped it would be skipped while the state is not armed. Only an
    // armed input can become submitted.
    if (scanUserInputForSubmission(bytes) && buffer_->semanticInput() == SemanticInputState::armed)
        buffer_->setSemanticInput(SemanticInputState::submitted);
    // Sent last, so the state already says submitted when the delegate gets the bytes.
    withDelegate([&](TerminalDelegate& d) { d.sendUserInput(*this, bytes); });
}

} // namespace pallux
