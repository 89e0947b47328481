#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

namespace pallux {

// The local transmission media of kitty graphics a host accepts.
enum class LocalMediaPolicy : uint8_t {
    none = 0,
    regularFiles = 1,
    temporaryFiles = 2,
    sharedMemory = 4,
    all = 7,
};

constexpr LocalMediaPolicy operator|(LocalMediaPolicy a, LocalMediaPolicy b) {
    return static_cast<LocalMediaPolicy>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr LocalMediaPolicy operator&(LocalMediaPolicy a, LocalMediaPolicy b) {
    return static_cast<LocalMediaPolicy>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr LocalMediaPolicy operator^(LocalMediaPolicy a, LocalMediaPolicy b) {
    return static_cast<LocalMediaPolicy>(static_cast<uint8_t>(a) ^ static_cast<uint8_t>(b));
}
constexpr LocalMediaPolicy operator~(LocalMediaPolicy a) {
    return static_cast<LocalMediaPolicy>(static_cast<uint8_t>(~static_cast<uint8_t>(a)));
}
constexpr LocalMediaPolicy& operator|=(LocalMediaPolicy& a, LocalMediaPolicy b) {
    return a = a | b;
}
constexpr LocalMediaPolicy& operator&=(LocalMediaPolicy& a, LocalMediaPolicy b) {
    return a = a & b;
}
// True when every bit of `member` is set in `policy`.
constexpr bool contains(LocalMediaPolicy policy, LocalMediaPolicy member) {
    return (policy & member) == member;
}
constexpr uint8_t rawValue(LocalMediaPolicy policy) {
    return static_cast<uint8_t>(policy);
}

// Kitty graphics limits and the rules for images that arrive by local file or shared memory.
struct KittyGraphicsConfiguration {
    // Never changed once made, so copies of a configuration can share it safely across threads.
    struct TemporaryDirectoryBox {
        const std::filesystem::path value;
    };

    // Image bytes each screen (normal, alternate) may hold.
    uint32_t storageLimitBytesPerScreen = 10'000'000;
    LocalMediaPolicy localMediaPolicy = LocalMediaPolicy::none;

    KittyGraphicsConfiguration() = default;
    explicit KittyGraphicsConfiguration(uint32_t storageLimitBytesPerScreen,
                                        LocalMediaPolicy localMediaPolicy = LocalMediaPolicy::none,
                                        std::optional<std::filesystem::path> trustedTemporaryDirectory = {})
        : storageLimitBytesPerScreen(storageLimitBytesPerScreen), localMediaPolicy(localMediaPolicy) {
        setTrustedTemporaryDirectory(std::move(trustedTemporaryDirectory));
    }

    std::optional<std::filesystem::path> trustedTemporaryDirectory() const {
        if (!trustedTemporaryDirectoryBox_) return std::nullopt;
        return trustedTemporaryDirectoryBox_->value;
    }
    // Replaces the box rather than its content: other copies keep the directory they had.
    void setTrustedTemporaryDirectory(std::optional<std::filesystem::path> directory) {
        if (directory)
            trustedTemporaryDirectoryBox_ =
                std::make_shared<const TemporaryDirectoryBox>(TemporaryDirectoryBox{std::move(*directory)});
        else
            trustedTemporaryDirectoryBox_.reset();
    }

    // Directories compare by their exact spelling, the way URLs do, not by path components.
    bool operator==(const KittyGraphicsConfiguration& other) const {
        if (storageLimitBytesPerScreen != other.storageLimitBytesPerScreen ||
            localMediaPolicy != other.localMediaPolicy)
            return false;
        const TemporaryDirectoryBox* a = trustedTemporaryDirectoryBox_.get();
        const TemporaryDirectoryBox* b = other.trustedTemporaryDirectoryBox_.get();
        if (!a || !b) return !a && !b;
        return a->value.native() == b->value.native();
    }

private:
    std::shared_ptr<const TemporaryDirectoryBox> trustedTemporaryDirectoryBox_;
};

} // namespace pallux
