// Mouse reports to the child: button codes, the five report encodings and the host's entry point.
#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include "engine/emulation/Terminal.h"

namespace pallux {

namespace {

// Coordinates arrive from the view unchecked; saturating keeps the arithmetic defined at the extremes.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t result = 0;
    if (!__builtin_add_overflow(a, b, &result)) return result;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

// A decimal report field. A minus sign is not a parameter byte and would break the sequence.
void appendNumber(std::string& out, int64_t value) { out += std::to_string(std::max<int64_t>(value, 0)); }

// A one-based decimal position; positions left of or above the origin read as the first cell or pixel.
void appendPosition(std::string& out, int64_t zeroBased) {
    appendNumber(out, saturatingAdd(std::max<int64_t>(zeroBased, 0), 1));
}

// The largest value the UTF-8 encoding carries in two bytes.
constexpr int64_t utfReportLimit = 2047;

} // namespace

int64_t Terminal::encodeButton(int64_t button, bool release, bool shift, bool meta, bool control) const {
    int64_t code = 0;
    if (release) {
        code = 3;
        if (button == 1) code |= 0x100;
        if (button == 2) code |= 0x200;
    } else {
        static constexpr std::array<int64_t, 7> pressCodes = {1, 2, 0, 64, 65, 66, 67};
        if (button >= 1 && button <= 7) code = pressCodes[static_cast<size_t>(button - 1)];
    }
    if (sendsModifiers(mouseMode_)) {
        if (shift) code |= 4;
        if (meta) code |= 8;
        if (control) code |= 16;
    }
    return code;
}

void Terminal::sendEvent(int64_t buttonFlags, int64_t x, int64_t y) { sendEvent(buttonFlags, x, y, x, y); }

void Terminal::sendEvent(int64_t buttonFlags, int64_t x, int64_t y, int64_t pixelX, int64_t pixelY) {
    const bool release = (buttonFlags & 0x63) == 3;
    const int64_t originalButton = (buttonFlags >> 8) & 3;
    sendResponse(mousePacketBytes(buttonFlags & 0xFF, release, originalButton, x, y, pixelX, pixelY));
}

void Terminal::sendMotion(int64_t buttonFlags, int64_t x, int64_t y, int64_t pixelX, int64_t pixelY) {
    sendEvent(buttonFlags | 32, x, y, pixelX, pixelY);
}

std::vector<uint8_t> Terminal::mousePacketBytes(int64_t buttonFlags, bool release, int64_t originalButton,
                                                int64_t x, int64_t y, int64_t pixelX, int64_t pixelY) const {
    const std::string_view csi = csiIntroducer();
    std::vector<uint8_t> data(csi.begin(), csi.end());
    auto appendText = [&](const std::string& text) { data.insert(data.end(), text.begin(), text.end()); };
    // The SGR forms name the released button, where the others only say "released".
    auto sgrButton = [&] { return release ? (buttonFlags & ~int64_t{3}) | (originalButton & 3) : buttonFlags; };
    auto sgrReport = [&](int64_t col, int64_t row) {
        std::string text = "<";
        appendNumber(text, sgrButton());
        text += ';';
        appendPosition(text, col);
        text += ';';
        appendPosition(text, row);
        text += release ? 'm' : 'M';
        appendText(text);
    };

    switch (mouseProtocol_) {
    case MouseProtocolEncoding::x10: {
        // One byte per value: columns and rows past 222 all read as 222.
        auto coordinate = [](int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 222) + 33); };
        data.push_back('M');
        data.push_back(static_cast<uint8_t>(std::clamp<int64_t>(buttonFlags, -32, 223) + 32));
        data.push_back(coordinate(x));
        data.push_back(coordinate(y));
        break;
    }
    case MouseProtocolEncoding::utf8: {
        // Clamped first so that every value is printable and the additions cannot overflow.
        auto value = [](int64_t v, int64_t offset) {
            return std::clamp<int64_t>(v, 0, utfReportLimit) + offset;
        };
        data.push_back('M');
        encodeMouseUtf(data, value(buttonFlags, 32));
        encodeMouseUtf(data, value(x, 33));
        encodeMouseUtf(data, value(y, 33));
        break;
    }
    case MouseProtocolEncoding::sgr:
        sgrReport(x, y);
        break;
    case MouseProtocolEncoding::urxvt: {
        std::string text;
        appendNumber(text, saturatingAdd(buttonFlags, 32));
        text += ';';
        appendPosition(text, x);
        text += ';';
        appendPosition(text, y);
        text += 'M';
        appendText(text);
        break;
    }
    case MouseProtocolEncoding::sgrPixel:
        sgrReport(pixelX, pixelY);
        break;
    }
    return data;
}

void Terminal::encodeMouseUtf(std::vector<uint8_t>& data, int64_t ch) {
    // Everything from 2047 on is sent as 2047 in two bytes, so a report never carries a NUL.
    const int64_t v = std::clamp<int64_t>(ch, 0, utfReportLimit);
    if (v < 128) {
        data.push_back(static_cast<uint8_t>(v));
        return;
    }
    data.push_back(static_cast<uint8_t>(0xC0 | (v >> 6)));
    data.push_back(static_cast<uint8_t>(0x80 | (v & 0x3F)));
}

uint32_t Terminal::hostPointerModes() const {
    uint32_t modes = static_cast<uint32_t>(mouseMode_) & 7;
    modes |= (static_cast<uint32_t>(mouseProtocol_) & 7) << 3;
    if (mouseShiftCapture_) modes |= 64;
    if (alternateScrollMode_) modes |= 128;
    if (isCurrentBufferAlternate()) modes |= 256;
    return modes;
}

bool Terminal::sendHostMouse(TerminalMouseAction action, TerminalMouseButton button, uint8_t modifiers, int64_t col,
                             int64_t row, int64_t pixelX, int64_t pixelY) {
    if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return false;
    if (pixelX == INT64_MAX || pixelY == INT64_MAX || modifiers > 15) return false;

    const auto raw = static_cast<int64_t>(rawValue(button));
    const bool pointerButton =
        button == TerminalMouseButton::left || button == TerminalMouseButton::middle ||
        button == TerminalMouseButton::right;
    int64_t code = 0;
    bool release = false;
    switch (action) {
    case TerminalMouseAction::press:
        if (!pointerButton || !sendButtonPress(mouseMode_)) return false;
        code = raw;
        break;
    case TerminalMouseAction::release:
        // X10 mode reports presses only.
        if (!pointerButton || !sendsModifiers(mouseMode_)) return false;
        code = 3;
        release = true;
        break;
    case TerminalMouseAction::move:
        if (button == TerminalMouseButton::none) {
            if (!sendMotionEvent(mouseMode_)) return false;
        } else if (!pointerButton || !sendButtonTracking(mouseMode_)) {
            return false;
        }
        code = raw + 32;
        break;
    case TerminalMouseAction::wheel:
        if (button < TerminalMouseButton::wheelUp || button > TerminalMouseButton::wheelRight) return false;
        if (!sendButtonPress(mouseMode_)) return false;
        code = 64 + raw - static_cast<int64_t>(rawValue(TerminalMouseButton::wheelUp));
        break;
    default:
        return false;
    }
    // Bit 3 of the host's modifiers has no place in a report and is ignored.
    if (sendsModifiers(mouseMode_)) code += static_cast<int64_t>(modifiers & 7) << 2;

    sendResponse(mousePacketBytes(code, release, raw, col, row, pixelX, pixelY));
    return true;
}

} // namespace pallux
