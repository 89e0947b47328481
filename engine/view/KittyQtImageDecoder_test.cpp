/*
 * Feeds the decoder images built in memory and checks size and single pixels of what comes back.
 * Small images come from Qt's own encoder, the big one is put together chunk by chunk with zlib.
 * The last test reaches the decoder indirectly, through the payload loader, after installing it
 * for the process.
 */
#include "engine/view/KittyQtImageDecoder.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <array>
#include <string>

#include <zlib.h>

#include "engine/kitty/KittyGraphicsPayload.h"
#include "platform/encoding/Base64.h"

namespace pallux {
namespace {

using Bytes = std::vector<uint8_t>;

// A quality of -1 leaves the choice to Qt. A failed save is recorded with the format's name but
// does not stop the test, so the caller may then get bytes that are no image.
Bytes encodedImage(const QImage& image, const char* format, int quality = -1) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality)) << format;
    return Bytes(data.begin(), data.end());
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Left half red, right half blue, the top-left pixel half-transparent green.
QImage sampleImage() {
    // A format with alpha, so that the half-transparent pixel survives into the PNG.
    QImage image(32, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // The painter is a temporary and ends with this statement, so nothing is painting on the image
    // when the next line changes a pixel.
    QPainter(&image).fillRect(16, 0, 16, 16, Qt::blue);
    image.setPixelColor(0, 0, QColor(0, 200, 0, 128));
    return image;
}

Bytes pixelAt(const KittyImageDecoder::Image& image, uint32_t x, uint32_t y) {
    // Rows lie one after another without padding. Pixel (20, 8) of a 32 pixel wide image starts at
    // byte (8 * 32 + 20) * 4 = 1104. The coordinates are not checked and must lie inside the
    // image.
    const size_t at = (size_t{y} * image.width + x) * 4;
    return Bytes(image.rgba.begin() + static_cast<std::ptrdiff_t>(at),
                 image.rgba.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

TEST(KittyQtImageDecoder, DecodesPngAndJpegToStraightRgba) {
    const KittyQtImageDecoder decoder;
    const auto png = decoder.decode(encodedImage(sampleImage(), "PNG"), 10'000);
    ASSERT_TRUE(png);
    EXPECT_EQ(std::tuple(png->width, png->height, png->rgba.size()), std::tuple(32u, 16u, size_t{32 * 16 * 4}));
    EXPECT_EQ(pixelAt(*png, 5, 5), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(*png, 20, 8), (Bytes{0, 0, 255, 255}));
    // Premultiplied and back: the alpha stays, the colour comes back within rounding.
    const Bytes clear = pixelAt(*png, 0, 0);
    EXPECT_EQ(clear[3], 128);
    EXPECT_EQ(clear[0], 0);
    EXPECT_NEAR(clear[1], 200, 1);
    EXPECT_EQ(clear[2], 0);

    const auto jpeg = decoder.decode(encodedImage(sampleImage(), "JPEG", 95), 10'000);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(std::tuple(jpeg->width, jpeg->height), std::tuple(32u, 16u));
    const Bytes blue = pixelAt(*jpeg, 24, 8);
    // JPEG is lossy, so the colours are held to bounds instead of exact values. The pixel lies
    // well inside the blue half, away from the seam at x = 16. The format has no alpha, so that
    // must be fully opaque.
    EXPECT_LT(blue[0], 20);
    EXPECT_GT(blue[2], 230);
    EXPECT_EQ(blue[3], 255);
}

TEST(KittyQtImageDecoder, RefusesWhatIsNotARasterImageWithinTheSides) {
    const KittyQtImageDecoder decoder;
    const struct {
        const char* name;
        Bytes data;
        uint32_t maximumSide;
    } cases[] = {
        {"wider than allowed, from the header", encodedImage(QImage(101, 1, QImage::Format_RGB32), "BMP"), 100},
        {"an SVG drawing", bytesOf("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>"
                                   "<rect width='4' height='4' fill='red'/></svg>"),
         10'000},
        {"not an image", bytesOf("hello, this is text"), 10'000},
        {"a truncated PNG", [] {
             Bytes png = encodedImage(sampleImage(), "PNG");
             // The 60 bytes still hold the whole signature (8) and the IHDR chunk (25). The sides
             // can thus be read and pass the check, and the refusal has to come from the data
             // after them.
             png.resize(60);
             return png;
         }(), 10'000},
        {"nothing", Bytes{}, 10'000},
    };
    for (const auto& c : cases) EXPECT_FALSE(decoder.decode(c.data, c.maximumSide)) << c.name;
}

// An RGB PNG of one colour, written with fast compression: Qt's encoder takes seconds for a big one.
Bytes solidPng(uint32_t width, uint32_t height, std::array<uint8_t, 3> colour) {
    Bytes rows;
    // Each row is 3 bytes a pixel plus one filter byte: 18,001 bytes for a width of 6,000. The
    // product is taken in size_t so that large sides do not overflow 32 bits.
    rows.reserve((size_t{width} * 3 + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        rows.push_back(0); // no filter
        for (uint32_t x = 0; x < width; ++x) rows.insert(rows.end(), colour.begin(), colour.end());
    }
    // The worst-case size first. compress2 then overwrites packedSize with the length it used, and
    // the buffer is cut to that below.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    Bytes packed(packedSize);
    EXPECT_EQ(compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 1), Z_OK);
    packed.resize(packedSize);

    Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    auto word = [&](uint32_t v) {
        // PNG numbers are big-endian: 6,000 is 0x1770 and is written as 00 00 17 70.
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(v >> shift));
    };
    auto chunk = [&](const char* type, const Bytes& body) {
        word(static_cast<uint32_t>(body.size()));
        // Taken after the length is written, because a chunk's CRC covers its type and body but
        // not its length.
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), body.begin(), body.end());
        word(static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
    };
    Bytes header;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<uint8_t>(v >> shift));
    for (uint8_t v : {8, 2, 0, 0, 0}) header.push_back(v); // 8-bit RGB
    chunk("IHDR", header);
    chunk("IDAT", packed);
    // The body is empty, but the length of 0, the type and the CRC are still written.
    chunk("IEND", {});
    return png;
}

// Qt reads 8-bit RGB as 4 bytes a pixel: its default allocation limit (128 MB) would refuse this
// 6,000 x 6,000 image (144 MB).
TEST(KittyQtImageDecoder, ReadsImagesPastQtsDefaultAllocationLimit) {
    const Bytes png = solidPng(6'000, 6'000, {0, 255, 0});
    const KittyQtImageDecoder decoder;
    // The limit belongs to the process, and the constructor above must have raised it before
    // decode runs.
    EXPECT_GE(QImageReader::allocationLimit(), 400);
    const auto image = decoder.decode(png, 10'000);
    ASSERT_TRUE(image);
    EXPECT_EQ(std::tuple(image->width, image->height), std::tuple(6'000u, 6'000u));
    // The very last pixel, so the copy must have reached the end of the buffer.
    EXPECT_EQ(pixelAt(*image, 5'999, 5'999), (Bytes{0, 255, 0, 255}));
}

// Through a graphics command's payload loader, once a host installed the decoder.
TEST(KittyQtImageDecoder, FormatOneHundredPayloadsDecodeOnceInstalled) {
    // Has to come before the load: no decoder is handed to the loader, which depends on the one
    // installed for the process.
    installKittyQtImageDecoder();
    KittyGraphicsControl control;
    control.format = 100;
    const std::string text = platform::Base64::encode(encodedImage(sampleImage(), "PNG"));
    KittyGraphicsPayloadChunks payload;
    payload.append(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    const auto loaded = loadKittyPayload(control, payload, KittyGraphicsConfiguration());
    ASSERT_TRUE(loaded.payload) << loaded.errorMessage;
    EXPECT_EQ(std::tuple(loaded.payload->width, loaded.payload->height), std::tuple(32u, 16u));
    // Bytes 80 to 83 are pixel 20 of the first row, in the blue half that starts at x = 16.
    EXPECT_EQ(Bytes(loaded.payload->rgba->begin() + 4 * 20, loaded.payload->rgba->begin() + 4 * 21),
              (Bytes{0, 0, 255, 255}));
}

} // namespace
} // namespace pallux
