/*
 * Answers questions about the running process from its environment, its launch arguments and text
 * macros fixed when the code is built. isOffline, build and shortName only fetch their input and
 * hand it to offlineFlag, buildNumber and shortNameOf, which depend on nothing but their
 * parameters. Unusable input gives false or 0, not an error.
 */
#include "app/model/AppVariant.h"

#include <charconv>
#include <cstdlib>

// The build passes these in; a build that does not still compiles and uses the fallbacks.
#ifndef VELM_DISPLAY_NAME
#define VELM_DISPLAY_NAME ""
#endif
#ifndef VELM_VERSION
#define VELM_VERSION ""
#endif
#ifndef VELM_BUILD
#define VELM_BUILD ""
#endif

namespace velm::AppVariant {

namespace {

constexpr std::string_view kFallbackName = "Orvane Velm";
constexpr std::string_view kMakerPrefix = "Orvane ";

} // namespace

bool isTesting() {
    static const bool testing = std::getenv("VELM_TESTING") != nullptr;
    return testing;
}

bool isOffline() {
    // The first call fixes the answer for the rest of the process, so it must come after the
    // arguments can be read.
    static const bool offline = offlineFlag(platform::UserDefaults::standard().argument("orvaneOffline"));
    return offline;
}

bool offlineFlag(const std::optional<platform::DefaultsValue>& value) {
    if (!value) return false;
    if (const std::string* text = std::get_if<std::string>(&*value)) return textIsTrue(*text);
    if (const bool* flag = std::get_if<bool>(&*value)) return *flag;
    return false;
}

std::string name() {
    const std::string_view given = VELM_DISPLAY_NAME;
    return std::string(given.empty() ? kFallbackName : given);
}

std::string version() {
    return VELM_VERSION;
}

int64_t build() {
    return buildNumber(std::string_view(VELM_BUILD));
}

std::string shortName() {
    return shortNameOf(name());
}

std::string shortNameOf(std::string_view name) {
    if (name.starts_with(kMakerPrefix)) name.remove_prefix(kMakerPrefix.size());
    return std::string(name);
}

int64_t buildNumber(std::optional<std::string_view> text) {
    if (!text || text->empty()) return 0;
    std::string_view digits = *text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A second sign has to be refused here: from_chars takes a minus itself, so "+-4" would
    // otherwise give -4.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return 0;
    // Parsed with the sign in place, so the most negative value still fits.
    std::string signedText = negative ? "-" : "";
    signedText.append(digits);
    int64_t value = 0;
    const char* end = signedText.data() + signedText.size();
    auto [stop, error] = std::from_chars(signedText.data(), end, value);
    // from_chars stops at the first character it can't use, so "12a" yields 12 with `stop` before
    // the end; that counts as no number.
    if (error != std::errc() || stop != end) return 0;
    return value;
}

bool textIsTrue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '0'))
        ++i;
    // Nothing but spaces and zeros, or no text at all.
    if (i == text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

} // namespace velm::AppVariant
