#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pallux {

// The local media of graphics commands: files and POSIX shared memory. Every descriptor is opened
// close-on-exec and non-blocking, and only regular files are read, so a FIFO or a device can
// neither block the parse thread nor feed it endless data.

// The canonical real path of `path`; none when it cannot be resolved (missing, dangling link,
// denied folder). Paths as long as the system allows.
std::optional<std::string> resolveKittyRealPath(const std::string& path);

// Whether `realPath` lies inside `directory` (itself resolved when it exists).
bool isKittyPathInsideDirectory(const std::string& realPath, const std::string& directory);

// Up to `size` bytes (the rest of the file when 0) from `offset` of the regular file at `path`,
// opened without following a last symbolic link; none on any failure. When `deleteAfterRead`, the
// path is unlinked once it was opened, whether the read succeeded or not.
std::optional<std::vector<uint8_t>> readKittyFileData(const std::string& path, int64_t offset, int64_t size,
                                                      bool deleteAfterRead);

// A name shm_open takes: 2 to 31 bytes, a "/" first and nowhere else.
bool isPlausibleSharedMemoryName(const std::string& name);

// The range of the shared-memory object `name` (a regular object of 1 byte up to the data limit, at
// least `expectedSize` when given), copied out; none on any failure. An object that was opened is
// closed and unlinked whether the read succeeded or not.
std::optional<std::vector<uint8_t>> readKittySharedMemory(const std::string& name,
                                                          std::optional<size_t> expectedSize, int64_t offset,
                                                          int64_t size);

} // namespace pallux
