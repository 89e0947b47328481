#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace pallux {

// One parsed kitty graphics command: the control keys before the ";" of an APC G string. Fields
// keep the key letters' meaning; absent keys take the defaults below. Number fields never go below
// 0 except offsetH, offsetV and zIndex, which are read as signed 32-bit values. Character fields
// hold the value's byte; a value of 256 or more counts as absent.
struct KittyGraphicsControl {
    char action = 't';                   // a
    int64_t suppressResponses = 0;       // q: 0, 1, or 2 for every other value
    int64_t format = 32;                 // f: 24, 32 (or 0) raw pixels, 100 an image file
    char transmission = 'd';             // t: d direct, f file, t temporary file, s shared memory
    int64_t width = 0;                   // s
    int64_t height = 0;                  // v
    int64_t cropX = 0;                   // x
    int64_t cropY = 0;                   // y
    int64_t cropWidth = 0;               // w
    int64_t cropHeight = 0;              // h
    int64_t dataSize = 0;                // S
    int64_t dataOffset = 0;              // O
    std::optional<uint32_t> imageId;     // i (0 means none)
    std::optional<uint32_t> imageNumber; // I (0 means none)
    std::optional<uint32_t> placementId; // p (0 means none)
    std::optional<uint32_t> parentImageId;     // P (0 means none)
    std::optional<uint32_t> parentPlacementId; // Q (0 means none)
    int64_t offsetH = 0;                 // H, signed
    int64_t offsetV = 0;                 // V, signed
    int64_t pixelOffsetX = 0;            // X
    int64_t pixelOffsetY = 0;            // Y
    int64_t unicodePlaceholder = 0;      // U
    int64_t zIndex = 0;                  // z, signed
    int64_t more = 0;                    // m: 1 for any value above 0; 0 unless transmission is 'd'
    std::optional<char> compression;     // o
    int64_t columns = 0;                 // c
    int64_t rows = 0;                    // r
    int64_t cursorPolicy = 0;            // C
    std::optional<char> deleteMode;      // d
    uint32_t usage = 0;                  // N: bit 0 marks the image transient

    bool operator==(const KittyGraphicsControl&) const = default;
};

// A command and the payload bytes after its ";" (empty without one).
struct KittyGraphicsCommand {
    KittyGraphicsControl control;
    std::span<const uint8_t> payload;
};

// Reads the control data of the APC content after "G". None when a value is not a number in its
// key's range: such a command is dropped without a reply. Pairs without "=", with a key that is not
// one ASCII letter, or with an empty or over-long value are skipped.
std::optional<KittyGraphicsCommand> parseKittyGraphicsControl(std::span<const uint8_t> content);

// The payload of a command as it arrived: the bytes of every chunk in one growing array, and where
// each chunk ends. Chunks are decoded one by one, each a complete base64 text of its own, so a
// sender that pads every chunk is read as well as one that pads only the last.
struct KittyGraphicsPayloadChunks {
    std::vector<uint8_t> bytes;
    std::vector<size_t> chunkEnds;

    // Adds a chunk; an empty one adds nothing.
    void append(std::span<const uint8_t> chunk) {
        if (chunk.empty()) return;
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        chunkEnds.push_back(bytes.size());
    }
    size_t size() const { return bytes.size(); }
    bool empty() const { return bytes.empty(); }
    // Chunk k as a slice of `bytes`.
    size_t chunkCount() const { return chunkEnds.size(); }
    std::span<const uint8_t> chunk(size_t k) const {
        const size_t begin = k == 0 ? 0 : chunkEnds[k - 1];
        return std::span<const uint8_t>(bytes).subspan(begin, chunkEnds[k] - begin);
    }

    static KittyGraphicsPayloadChunks single(std::span<const uint8_t> payload) {
        KittyGraphicsPayloadChunks chunks;
        chunks.append(payload);
        return chunks;
    }
};

// A chunked transmission in progress: the first chunk's control and the payload so far. A terminal
// has at most one, shared by both screens.
struct KittyGraphicsPending {
    KittyGraphicsControl control;
    KittyGraphicsPayloadChunks payload;
};

// The most bytes one APC string, and the joined payload of a chunked transmission, may hold.
inline constexpr size_t kittyGraphicsMaximumCommandBytes = 68'157'440;

} // namespace pallux
