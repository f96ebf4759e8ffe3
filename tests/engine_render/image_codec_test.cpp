/*
 * Tests the image codec: encoding RGBA pixels to PNG (encodePNG and a reusable PNGEncoder) and
 * decoding PNG and JPEG with decodeImage. Hand-built helpers compute CRCs, write big-endian chunks
 * and forge PNG headers. Others split an encoded file back into its chunks and inflate its IDAT
 * data with zlib, so the tests can inspect the header's colour type and the filter chosen for each
 * row, not just the decoded pixels. Test pixels are generated deterministically. Progressive JPEGs
 * are made with libjpeg to push the decoder's scan limit. Refusals are checked for a one-line
 * message that names the cause.
 */
#include "engine/render/image_codec.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <jpeglib.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace glimra::engine::render {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readTestFile(const std::string& name) {
    // GLIMRA_TEST_DATA is a directory path supplied to the build. If the file cannot be opened,
    // the stream reads nothing and an empty vector comes back.
    std::ifstream file(std::string(GLIMRA_TEST_DATA) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The bitwise CRC-32 that PNG uses: the register starts at all ones, the reflected polynomial is
// applied one bit at a time, and the result is inverted at the end.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is XORed in only for set bits, with no branch.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Writes the most significant byte first, as PNG stores integers; for example, 20000 becomes 00 00
// 4e 20.
void appendBigEndian(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The chunk holds the four type bytes followed by the data. The length field counts only the data,
// hence the - 4, while the CRC covers both type and data but not the length.
void appendChunk(Bytes& bytes, Bytes chunk) {
    appendBigEndian(bytes, static_cast<std::uint32_t>(chunk.size() - 4));
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    appendBigEndian(bytes, crc32(chunk.data(), chunk.size()));
}

// A well-formed PNG whose header claims the given size and whose image data is empty.
Bytes pngHeaderClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header = {'I', 'H', 'D', 'R'};
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    // The five bytes are bit depth 8, colour type 6 (RGBA), and compression, filter and interlace
    // methods of 0.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    appendChunk(bytes, header);
    // The IDAT chunk is empty, so the size claimed by the header is the only thing a decoder can
    // refuse the file on.
    appendChunk(bytes, {'I', 'D', 'A', 'T'});
    appendChunk(bytes, {'I', 'E', 'N', 'D'});
    return bytes;
}

TEST(ImageCodec, PngRoundTripKeepsEveryPixelAndRowOrder) {
    // A 4 × 2 RGBA image whose bytes all differ from pixel to pixel, including alpha values of 128
    // and 0. Any swap of rows or channels, or any change to colour under low alpha, would show in
    // the comparison.
    const Bytes pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0,  255, 0,  10, 20, 30, 40,
                          1,   2, 3, 4,   5, 6,   7, 8,   9, 10, 11,  12, 13, 14, 15, 16};
    std::string error;
    const auto png = encodePNG(4, 2, pixels, &error);
    ASSERT_TRUE(png) << error;
    const ImageRef image = decodeImage(*png, &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width(), 4);
    EXPECT_EQ(image->height(), 2);
    EXPECT_EQ(image->pixels(), pixels);
}

// Reads back what appendBigEndian writes.
std::uint32_t readBigEndian(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           at[3];
}

struct Chunk {
    std::string type;
    Bytes data;
};

// The chunks of a PNG file after its signature, each checked against its CRC; fails the test on
// anything malformed.
std::vector<Chunk> chunksOf(const Bytes& png) {
    std::vector<Chunk> chunks;
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin())) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    for (std::size_t at = 8; at < png.size();) {
        // Every chunk needs at least 12 bytes: four each for the length, the type and the CRC.
        if (png.size() - at < 12) {
            ADD_FAILURE() << "a chunk cut short at byte " << at;
            return chunks;
        }
        const std::size_t length = readBigEndian(&png[at]);
        // The remaining size is compared with the length, rather than adding the length to at, so
        // a huge length field cannot wrap the sum around. The check above guarantees the
        // subtraction cannot underflow.
        if (png.size() - at - 12 < length) {
            ADD_FAILURE() << "a chunk longer than the file at byte " << at;
            return chunks;
        }
        const std::uint8_t* typeAndData = &png[at + 4];
        Chunk chunk{std::string(typeAndData, typeAndData + 4),
                    Bytes(typeAndData + 4, typeAndData + 4 + length)};
        EXPECT_EQ(readBigEndian(typeAndData + 4 + length), crc32(typeAndData, length + 4))
            << "CRC of " << chunk.type;
        chunks.push_back(std::move(chunk));
        // Steps past the length, type, data and CRC to the next chunk.
        at += length + 12;
    }
    return chunks;
}

// The filtered rows a PNG file holds, inflated by zlib: one filter byte and width × 4 bytes each.
Bytes inflatedRows(const std::vector<Chunk>& chunks, std::size_t size) {
    Bytes deflated;
    for (const Chunk& chunk : chunks) {
        if (chunk.type == "IDAT") {
            deflated.insert(deflated.end(), chunk.data.begin(), chunk.data.end());
        }
    }
    // One spare byte beyond the expected size: a stream that inflates to more than expected then
    // comes back at a different size, which the caller's size check catches, instead of being cut
    // to exactly the size it expects.
    Bytes rows(size + 1);
    uLongf length = rows.size();
    EXPECT_EQ(uncompress(rows.data(), &length, deflated.data(), deflated.size()), Z_OK);
    rows.resize(length);
    return rows;
}

// Pixels with what rendered frames hold: smooth gradients, noise, rows that repeat the one above,
// and alpha that varies, or all opaque.
Bytes testPixels(int width, int height, bool opaque = false) {
    Bytes pixels;
    // The fixed seed makes the noise identical on every run. The step wraps modulo 2^32, and it
    // runs for every pixel, even in rows that do not use it.
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            // Rows cycle through three kinds: y % 3 == 0 is a gradient, 1 is noise, and 2 copies
            // the noise row above.
            const int region = y % 3;
            const auto value = [&](int channel) {
                if (region == 0) {
                    // The cast wraps the gradient into a byte; for example, x = 1, y = 0, channel
                    // 2 gives 7 + 0 + 100 = 107.
                    return static_cast<std::uint8_t>(x * 7 + y * 3 + channel * 50);
                }
                if (region == 1) {
                    return static_cast<std::uint8_t>(noise >> (8 * channel));
                }
                // While channel c of pixel x in row y is being computed, the buffer holds (y ×
                // width + x) × 4 + c bytes. Stepping back width × 4 bytes therefore lands on the
                // same channel one row up. That row always exists, because region 2 starts at y =
                // 2.
                return pixels[pixels.size() - static_cast<std::size_t>(width) * 4];
            };
            for (int channel = 0; channel < 4; ++channel) {
                pixels.push_back(opaque && channel == 3 ? 255 : value(channel));
            }
        }
    }
    return pixels;
}

// Every size, from one pixel up, odd widths included, at the fastest, default, middle and
// smallest levels, with alpha and opaque: the reader gets back every pixel, alpha included, in
// row order, from a file of well-formed chunks. An opaque image is written without its alpha.
TEST(ImageCodec, PngRoundTripKeepsEveryPixelAtEverySizeAndLevel) {
    // The sizes include a single pixel, a single column, a single row, odd widths, and 257
    // columns, one past 256.
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 5},   {3, 1},  {2, 2},
                                         {7, 3}, {33, 17}, {257, 4}};
    const int levels[] = {0, fastPNGLevel, 2, 6, smallestPNGLevel};
    for (const auto& [width, height] : sizes) {
        for (const int level : levels) {
            for (const bool opaque : {false, true}) {
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at level " +
                             std::to_string(level) + (opaque ? ", opaque" : ", with alpha"));
                const Bytes pixels = testPixels(width, height, opaque);
                std::string error;
                const auto png = encodePNG(width, height, pixels, &error, level);
                ASSERT_TRUE(png) << error;
                const ImageRef image = decodeImage(*png, &error);
                ASSERT_TRUE(image) << error;
                EXPECT_EQ(image->width(), width);
                EXPECT_EQ(image->height(), height);
                EXPECT_EQ(image->pixels(), pixels);

                const std::vector<Chunk> chunks = chunksOf(*png);
                ASSERT_GE(chunks.size(), 3U);
                EXPECT_EQ(chunks.front().type, "IHDR");
                Bytes header;
                appendBigEndian(header, static_cast<std::uint32_t>(width));
                appendBigEndian(header, static_cast<std::uint32_t>(height));
                // An opaque image must be written as colour type 2, with no alpha. The decoder
                // still returns alpha 255, which is why the pixel comparison above holds.
                const std::uint8_t colourType = opaque ? 2 : 6; // RGB or RGBA
                header.insert(header.end(), {8, colourType, 0, 0, 0});
                EXPECT_EQ(chunks.front().data, header);
                // Every chunk between IHDR and IEND must be IDAT: the encoder writes no ancillary
                // chunks.
                for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
                    EXPECT_EQ(chunks[i].type, "IDAT");
                }
                EXPECT_EQ(chunks.back().type, "IEND");
                EXPECT_TRUE(chunks.back().data.empty());
            }
        }
    }
}

// One pixel not quite opaque, wherever it is, keeps the alpha channel.
TEST(ImageCodec, PngKeepsAlphaForASinglePixelThatIsNotOpaque) {
    const std::pair<int, int> sizes[] = {{1, 1}, {40, 3}, {33, 5}};
    for (const auto& [width, height] : sizes) {
        const auto pixelCount = static_cast<std::size_t>(width * height);
        // The first, middle and last pixels; for 33 × 5 = 165 pixels, these are 0, 82 and 164.
        for (const std::size_t at : {std::size_t{0}, pixelCount / 2, pixelCount - 1}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ", pixel " +
                         std::to_string(at));
            Bytes pixels = testPixels(width, height, true);
            // A single alpha of 254 in an otherwise opaque image must be enough to keep colour
            // type 6.
            pixels[at * 4 + 3] = 254;
            std::string error;
            const auto png = encodePNG(width, height, pixels, &error);
            ASSERT_TRUE(png) << error;
            const std::vector<Chunk> chunks = chunksOf(*png);
            ASSERT_FALSE(chunks.empty());
            // IHDR holds 13 bytes: four for width, four for height, then bit depth; byte 9 is the
            // colour type.
            ASSERT_EQ(chunks.front().data.size(), 13U);
            EXPECT_EQ(chunks.front().data[9], 6) << "colour type RGBA";
            const ImageRef image = decodeImage(*png, &error);
            ASSERT_TRUE(image) << error;
            EXPECT_EQ(image->pixels(), pixels);
        }
    }
}

// One encoder for images of sizes that grow and shrink, opaque and not: each file is the one a
// fresh encoder writes, with nothing left over from the image before.
TEST(ImageCodec, PngEncoderKeepsNothingOfEarlierImages) {
    const std::pair<int, int> sizes[] = {{33, 17}, {1, 1}, {257, 4}, {7, 3}, {257, 4}, {64, 9}};
    for (const int level : {fastPNGLevel, smallestPNGLevel}) {
        // One encoder is reused for every size at this level. The 257 × 4 image comes again after
        // smaller ones, so anything left behind by a larger earlier image would show.
        PNGEncoder encoder(level);
        bool opaque = false;
        for (const auto& [width, height] : sizes) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at level " +
                         std::to_string(level) + (opaque ? ", opaque" : ", with alpha"));
            const Bytes pixels = testPixels(width, height, opaque);
            // The alpha mode alternates from one image to the next, so each image switches between
            // RGB and RGBA output.
            opaque = !opaque;
            std::string error;
            const auto png = encoder.encode(width, height, pixels, &error);
            ASSERT_TRUE(png) << error;
            // The whole optional result is compared byte for byte with a fresh encodePNG at the
            // same level.
            EXPECT_EQ(png, encodePNG(width, height, pixels, nullptr, level));
            const ImageRef image = decodeImage(*png, &error);
            ASSERT_TRUE(image) << error;
            EXPECT_EQ(image->pixels(), pixels);
        }
    }
}

// Each row gets Up when it repeats the row above and Sub when it is one colour; the slowest
// levels may instead use Sub on every row when that gives the smaller file.
TEST(ImageCodec, PngRowFiltersFollowTheRows) {
    constexpr std::size_t width = 16;
    constexpr std::size_t height = 6;
    Bytes pixels;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            for (std::size_t channel = 0; channel < 4; ++channel) {
                // Rows 0 to 2 depend only on x and the channel, so rows 1 and 2 repeat the row
                // above and should get Up. Rows 3 to 5 are each a single colour (row 3 is 120,
                // 140, 160, 180 in every pixel), so Sub leaves zeros after the first pixel.
                pixels.push_back(static_cast<std::uint8_t>(y < 3 ? (x * 37 + channel * 91) % 256
                                                                 : y * 40 + channel * 20));
            }
        }
    }
    // Each filtered row is one filter-type byte followed by 16 × 4 = 64 pixel bytes, 65 in all.
    constexpr std::size_t filteredRow = width * 4 + 1;
    const Bytes chosen = {2, 2, 1, 1, 1}; // rows 1 to 5; Sub is 1, Up is 2
    const Bytes allSub(height - 1, 1);
    for (const int level : {1, fastPNGLevel, 6, 9, smallestPNGLevel}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto png =
            encodePNG(static_cast<int>(width), static_cast<int>(height), pixels, nullptr, level);
        ASSERT_TRUE(png);
        const Bytes rows = inflatedRows(chunksOf(*png), height * filteredRow);
        ASSERT_EQ(rows.size(), height * filteredRow);
        Bytes filters;
        // Row 0 is left out: with no row above it, Up has nothing to gain there.
        for (std::size_t y = 1; y < height; ++y) {
            filters.push_back(rows[y * filteredRow]);
        }
        // At the smallest level, an all-Sub result is accepted in place of the per-row choice; any
        // other mixture still has to match the chosen filters.
        if (level == smallestPNGLevel && filters == allSub) {
            continue;
        }
        EXPECT_EQ(filters, chosen);
    }
}

TEST(ImageCodec, EncodingRefusesPixelsThatDoNotMatchTheSizeAndUnknownLevels) {
    std::string error;
    // Fifteen bytes for a 2 × 2 image, one short of 2 × 2 × 4 = 16.
    EXPECT_FALSE(encodePNG(2, 2, Bytes(15), &error));
    EXPECT_FALSE(encodePNG(0, 2, Bytes(), &error));
    EXPECT_FALSE(error.empty());
    // One level below the range and one above it; the message must name the refused level.
    for (const int level : {-1, smallestPNGLevel + 1}) {
        EXPECT_FALSE(encodePNG(1, 1, Bytes(4), &error, level));
        EXPECT_NE(error.find("compression level " + std::to_string(level)), std::string::npos)
            << error;
    }
}

TEST(ImageCodec, DecodesJpegColourAndGrey) {
    std::string error;
    const ImageRef colour = decodeImage(readTestFile("top_red_bottom_blue.jpg"), &error);
    ASSERT_TRUE(colour) << error;
    ASSERT_EQ(colour->width(), 16);
    ASSERT_EQ(colour->height(), 16);
    auto pixel = [&](int x, int y) {
        // Pixels are stored as RGBA in rows: the byte index is (y × width + x) × 4.
        const auto at = static_cast<std::size_t>((y * colour->width() + x) * 4);
        const auto& p = colour->pixels();
        return std::vector<int>{p[at], p[at + 1], p[at + 2], p[at + 3]};
    };
    // JPEG is lossy: within a few steps of the colours it was made from.
    for (const auto& [y, expected] : {std::pair{1, std::vector<int>{255, 0, 0, 255}},
                                      std::pair{14, std::vector<int>{0, 0, 255, 255}}}) {
        const std::vector<int> got = pixel(3, y);
        for (std::size_t c = 0; c < 4; ++c) {
            EXPECT_NEAR(got[c], expected[c], 6) << "row " << y << " channel " << c;
        }
    }

    const ImageRef grey = decodeImage(readTestFile("gray.jpg"), &error);
    ASSERT_TRUE(grey) << error;
    // A grey JPEG comes back as RGBA, with equal colour channels and an opaque alpha.
    EXPECT_NEAR(grey->pixels()[0], 128, 3);
    EXPECT_EQ(grey->pixels()[0], grey->pixels()[1]);
    EXPECT_EQ(grey->pixels()[3], 255);
}

TEST(ImageCodec, RefusesWhatItCannotUseWithAReason) {
    const Bytes jpeg = readTestFile("top_red_bottom_blue.jpg");
    ASSERT_FALSE(jpeg.empty());
    const auto png = encodePNG(2, 2, Bytes(16, 200));
    ASSERT_TRUE(png);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", {}, "no image data"},
        {"text", {'G', 'I', 'F', '8', '9', 'a'}, "neither PNG nor JPEG"},
        {"PNG signature only", Bytes(png->begin(), png->begin() + 8), "PNG"},
        {"truncated PNG", Bytes(png->begin(), png->end() - 20), "PNG"},
        {"PNG claiming 20000 pixels across", pngHeaderClaiming(20000, 2), "beyond the limits"},
        {"PNG claiming 16384 x 16384", pngHeaderClaiming(16384, 16384), "beyond the limits"},
        {"JPEG signature and noise", {0xff, 0xd8, 0xff, 0x00, 0x13, 0x37}, "JPEG"},
        {"truncated JPEG", Bytes(jpeg.begin(), jpeg.begin() + 100), "JPEG"},
        {"CMYK JPEG", readTestFile("cmyk.jpg"), "JPEG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(decodeImage(c.bytes, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Every message must stay on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// A 64 x 64 progressive JPEG made with libjpeg, its last scan repeated `extraScans` more times
// before the end marker: libjpeg warns about the repeated scans and decodes each of them.
Bytes progressiveJpegWithExtraScans(int extraScans) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer, jpeg_mem_dest allocates the output itself, which is why it is released
    // with std::free below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 64;
    info.image_height = 64;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Switches libjpeg to its standard progressive scan script, so the image is written as several
    // scans.
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(64 * 3);
    for (unsigned y = 0; y < 64; ++y) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            // Each byte in a row is a gradient that wraps at 256 and shifts with y.
            row[x] = static_cast<unsigned char>(x * 3 + y);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes bytes(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);

    // Entropy-coded data stuffs every 0xff with a zero, so 0xff 0xda is always a scan marker.
    std::size_t lastScan = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xff && bytes[i + 1] == 0xda) {
            lastScan = i;
        }
    }
    // The copied scan runs from the last start-of-scan marker up to, but not including, the
    // two-byte end marker, which is appended again after the copies.
    const Bytes scan(bytes.begin() + static_cast<std::ptrdiff_t>(lastScan), bytes.end() - 2);
    Bytes out(bytes.begin(), bytes.end() - 2);
    for (int i = 0; i < extraScans; ++i) {
        out.insert(out.end(), scan.begin(), scan.end());
    }
    out.insert(out.end(), {0xff, 0xd9});
    return out;
}

TEST(ImageCodec, ProgressiveScansAreLimited) {
    const Bytes plain = progressiveJpegWithExtraScans(0);
    // The scans libjpeg writes plus 200 copies must still decode, so the limit in the message
    // below lies above that count.
    const Bytes many = progressiveJpegWithExtraScans(200);
    std::string error;
    ASSERT_TRUE(decodeImage(plain, &error)) << error;
    const ImageRef decoded = decodeImage(many, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->width(), 64);

    const Bytes tooMany = progressiveJpegWithExtraScans(300);
    // The file stays small, so the refusal below comes from the count of scans, not from the size
    // of the data.
    EXPECT_LT(tooMany.size(), 64u * 1024); // the whole fixture is a few kilobytes
    EXPECT_FALSE(decodeImage(tooMany, &error));
    EXPECT_EQ(error, "unreadable JPEG: more than 256 progressive scans");
}

} // namespace
} // namespace glimra::engine::render
