#pragma once

#include "engine/value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// PNG and JPEG decoding into the engine's images, and PNG encoding of RGBA pixels. Decoding is
// written for untrusted bytes: anything it cannot use, or an image beyond Image's size limits,
// answers null with a one-line reason.
//
// Encoding compresses with libdeflate, once, at a level from 0 (stored, no compression) to 12
// (smallest files, slowest). On rendered 1080p frames the fast default level takes a tenth of
// the time of zlib's default level for files a sixth to a quarter larger; 12 gives files a fifth
// to two fifths smaller than zlib's default at ten to twenty-five times its cost.

namespace glimra::engine::render {

// Decodes PNG or JPEG bytes (told apart by their signatures). An image of more than maxPixels
// pixels (what is left of the composition's budget) is refused from its header, before any
// memory is spent on its pixels.
ImageRef decodeImage(std::span<const std::uint8_t> bytes, std::string* error = nullptr,
                     std::size_t maxPixels = Image::maxPixels);

inline constexpr int fastPNGLevel = 1;
inline constexpr int smallestPNGLevel = 12;

// Encodes width × height pixels of 8-bit straight RGBA, rows top-down, as a PNG file's bytes;
// an image with no transparent pixel is written as RGB, which reads back the same. Absent, with the
// reason in *error, when the pixels do not match the size, the level is not 0..12 or memory runs
// out.
std::optional<std::vector<std::uint8_t>> encodePNG(int width, int height,
                                                   std::span<const std::uint8_t> rgba,
                                                   std::string* error = nullptr,
                                                   int level = fastPNGLevel);

// Encodes images one after another at one level, keeping its working memory (about twice the
// largest image's pixels) from one image to the next, as encodePNG cannot. For one thread at a
// time.
class PNGEncoder {
public:
    explicit PNGEncoder(int level = fastPNGLevel);
    ~PNGEncoder();
    PNGEncoder(const PNGEncoder&) = delete;
    PNGEncoder& operator=(const PNGEncoder&) = delete;

    // As encodePNG at this encoder's level.
    std::optional<std::vector<std::uint8_t>>
    encode(int width, int height, std::span<const std::uint8_t> rgba, std::string* error = nullptr);

private:
    struct Scratch;

    std::optional<std::vector<std::uint8_t>> deflate(std::uint32_t width, std::uint32_t height,
                                                     std::span<const std::uint8_t> rgba,
                                                     std::string* error);

    int level_;
    std::unique_ptr<Scratch> scratch_; // made at the first image
};

} // namespace glimra::engine::render
