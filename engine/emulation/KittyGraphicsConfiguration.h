#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/util/BitFlags.h"
namespace pallux {

// The local transmission media of kitty graphics a host accepts.
enum class LocalMediaPolicy : uint8_t {
    none = 0,
    regularFiles = 1,
    temporaryFiles = 2,
    sharedMemory = 4,
    all = 7,
};

PLATFORM_BIT_FLAGS(LocalMediaPolicy)

// Kitty graphics limits and the rules for images that arrive by local file or shared memory.
struct KittyGraphicsConfiguration {
    // Never changed once made, so copies of a configuration can share it safely across threads.
    struct TemporaryDirectoryBox {
        const std::filesystem::path value;
    };

    // Image bytes each screen (normal, alternate) may hold.
    uint32_t storageLimitBytesPerScreen = 10'000'000;
    LocalMediaPolicy localMediaPolicy = LocalMediaPolicy::none;
    // The folders whose files (by their real paths) the regular-file medium may read; none refuses
    // every path. Output of any program, remote ones too, names these files, so a host lists only
    // folders whose content any such program may see.
    std::vector<std::filesystem::path> readableFileDirectories;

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
            localMediaPolicy != other.localMediaPolicy ||
            readableFileDirectories.size() != other.readableFileDirectories.size())
            return false;
        for (size_t k = 0; k < readableFileDirectories.size(); ++k)
            if (readableFileDirectories[k].native() != other.readableFileDirectories[k].native()) return false;
        const TemporaryDirectoryBox* a = trustedTemporaryDirectoryBox_.get();
        const TemporaryDirectoryBox* b = other.trustedTemporaryDirectoryBox_.get();
        if (!a || !b) return !a && !b;
        return a->value.native() == b->value.native();
    }

private:
    std::shared_ptr<const TemporaryDirectoryBox> trustedTemporaryDirectoryBox_;
};

} // namespace pallux
