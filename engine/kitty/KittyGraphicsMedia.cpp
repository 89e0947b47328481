/*
 * Turns a path or a shared-memory name into a copied vector of bytes, or into nothing when a step
 * fails. The two path functions serve a caller that wants to check a location before reading it:
 * first resolve the path, then test the result against a directory. Both readers open first and
 * then check type and size on the descriptor, so the checks apply to the very object that is read.
 * Each takes an offset and a size, where 0 means no explicit size, and can remove the name once
 * the object was opened.
 */
#include "engine/kitty/KittyGraphicsMedia.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/kitty/KittyGraphicsPayload.h"

namespace pallux {

namespace {

// Closes a descriptor when the scope ends.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    // A copy would close the same number twice, and by then the number might belong to another
    // open file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr size_t readPieceBytes = 4096;

} // namespace

std::optional<std::string> resolveKittyRealPath(const std::string& path) {
    // realpath with a null buffer allocates one of the length the path needs.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

bool isKittyPathInsideDirectory(const std::string& realPath, const std::string& directory) {
    if (directory.empty()) return false;
    // `realPath` has its links resolved, so the directory must be resolved as well or a linked
    // folder would never match. One that cannot be resolved is compared as written.
    std::string prefix = resolveKittyRealPath(directory).value_or(directory);
    // The closing slash keeps "/a/bc" from counting as inside "/a/b". The directory itself does
    // not count either, since the path must be longer than the prefix.
    if (prefix.back() != '/') prefix += '/';
    return realPath.size() > prefix.size() && realPath.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::vector<uint8_t>> readKittyFileData(const std::string& path, int64_t offset, int64_t size,
                                                      bool deleteAfterRead) {
    if (offset < 0 || size < 0) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<uint8_t>> result;
    {
        Descriptor file(fd);
        struct stat info {};
        // The order matters: `offset` is known to be within the file before it is subtracted, and
        // comparing `size` with the remainder avoids a sum that could overflow.
        const bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
                              static_cast<uint64_t>(info.st_size) <= kittyMaximumDataBytes &&
                              offset <= info.st_size && (size == 0 || size <= info.st_size - offset) &&
                              (offset == 0 || ::lseek(fd, offset, SEEK_SET) == offset);
        if (readable) {
            // For a file of 100 bytes and offset 40, size 0 gives 60 bytes and size 10 gives 10.
            const auto wanted = static_cast<size_t>(
                std::min<int64_t>(info.st_size - offset, size == 0 ? int64_t(kittyMaximumDataBytes) : size));
            std::vector<uint8_t> bytes;
            bytes.reserve(wanted);
            bool failed = false;
            while (bytes.size() < wanted) {
                uint8_t piece[readPieceBytes];
                const size_t ask = std::min(readPieceBytes, wanted - bytes.size());
                const ssize_t got = ::read(fd, piece, ask);
                if (got < 0) {
                    if (errno == EINTR) continue;
                    failed = true;
                    break;
                }
                // A file that became shorter after fstat ends here, and the bytes read so far are
                // still returned. The caller has to check the length.
                if (got == 0) break;
                bytes.insert(bytes.end(), piece, piece + got);
            }
            if (!failed) result = std::move(bytes);
        }
    }
    if (deleteAfterRead) ::unlink(path.c_str());
    return result;
}

bool isPlausibleSharedMemoryName(const std::string& name) {
    if (name.size() < 2 || name.size() > 31 || name[0] != '/') return false;
    return name.find('/', 1) == std::string::npos;
}

std::optional<std::vector<uint8_t>> readKittySharedMemory(const std::string& name,
                                                          std::optional<size_t> expectedSize, int64_t offset,
                                                          int64_t size) {
    if (offset < 0 || size < 0) return std::nullopt;
    const int fd = ::shm_open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<uint8_t>> result;
    {
        Descriptor object(fd);
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 1 &&
            static_cast<uint64_t>(info.st_size) <= kittyMaximumDataBytes &&
            (!expectedSize || static_cast<uint64_t>(info.st_size) >= *expectedSize)) {
            const auto objectSize = static_cast<uint64_t>(info.st_size);
            const auto start = static_cast<uint64_t>(offset);
            // Unlike a file, an object shorter than the asked range is not refused: 4096 bytes
            // with offset 4000 and size 200 give the last 96. Without a size, the expected length
            // is taken exactly, so an object of 4096 bytes holding 12 bytes of pixels gives 12.
            uint64_t end = objectSize;
            if (size != 0)
                end = std::min<uint64_t>(start + static_cast<uint64_t>(size), objectSize);
            else if (expectedSize)
                end = start + *expectedSize;
            if (start < end && end <= objectSize) {
                // The mapping starts at 0 because mmap takes only page-aligned offsets; the range
                // is picked out by pointer below.
                void* mapped = ::mmap(nullptr, objectSize, PROT_READ, MAP_SHARED, fd, 0);
                if (mapped != MAP_FAILED) {
                    const auto* bytes = static_cast<const uint8_t*>(mapped);
                    result = std::vector<uint8_t>(bytes + start, bytes + end);
                    ::munmap(mapped, objectSize);
                }
            }
        }
    }
    ::shm_unlink(name.c_str());
    return result;
}

} // namespace pallux
