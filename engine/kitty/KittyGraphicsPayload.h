#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/emulation/KittyGraphicsConfiguration.h"
#include "engine/kitty/KittyGraphicsControl.h"

namespace pallux {

// Decoded pixels: 4 bytes per pixel, R G B A with straight alpha, rows top to bottom without
// padding. The bytes are shared and never changed; an edit makes a new vector.
struct KittyGraphicsPayload {
    std::shared_ptr<const std::vector<uint8_t>> rgba;
    uint32_t width = 0;
    uint32_t height = 0;

    size_t byteCount() const { return rgba ? rgba->size() : 0; }
};

// What loading a command's payload gave: pixels, or the error text to reply with.
struct KittyGraphicsLoadResult {
    std::optional<KittyGraphicsPayload> payload;
    std::string errorMessage;

    static KittyGraphicsLoadResult failure(std::string message) { return {std::nullopt, std::move(message)}; }
};

// Limits of the payload loader.
inline constexpr size_t kittyMaximumDataBytes = 419'430'400;
inline constexpr int64_t kittyMaximumImageSide = 10'000;

// Fetches, inflates and decodes the payload of a transmission, query or animation frame, from the
// medium the command names and the configuration allows. Nothing is stored.
KittyGraphicsLoadResult loadKittyPayload(const KittyGraphicsControl& control,
                                         const KittyGraphicsPayloadChunks& base64Payload,
                                         const KittyGraphicsConfiguration& configuration);

// Raw pixels (formats 0, 24, 32; already fetched and inflated) or an image file (format 100) made
// RGBA; none when they do not make an image.
std::optional<KittyGraphicsPayload> decodeKittyPayloadData(const KittyGraphicsControl& control,
                                                           std::vector<uint8_t> rawData);

// Whether a PNG file's header announces an image the loader accepts: a well-formed IHDR chunk, a
// valid depth for its colour type and sides within 1...10,000, small enough to decode.
bool validateKittyPNGHeader(std::span<const uint8_t> data);

// Bytes of raw pixel data the command describes (formats 0, 24, 32 with both sides in 1...10,000).
std::optional<size_t> kittyExpectedDataSize(const KittyGraphicsControl& control);

} // namespace pallux
