#include "engine/render/image_codec.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <jpeglib.h>
#include <libdeflate.h>
#include <memory>
#include <new>
#include <png.h>
#include <string>
#include <utility>

namespace glimra::engine::render {
namespace {

void setError(std::string* error, std::string message) {
    if (error) {
        *error = std::move(message);
    }
}

bool hasPrefix(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

constexpr std::uint8_t pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t jpegSignature[] = {0xff, 0xd8, 0xff};

// Whether an image of this size may be made, before any memory is spent on its pixels.
bool sizeAllowed(std::uint64_t width, std::uint64_t height, std::size_t budget,
                 std::string* error) {
    const auto maxDimension = static_cast<std::uint64_t>(Image::maxDimension);
    if (width == 0 || height == 0 || width > maxDimension || height > maxDimension ||
        width * height > Image::maxPixels) {
        setError(error, "image of " + std::to_string(width) + "x" + std::to_string(height) +
                            " pixels is beyond the limits (" + std::to_string(maxDimension) +
                            " pixels each way, " + std::to_string(Image::maxPixels) + " in all)");
        return false;
    }
    if (width * height > budget) {
        setError(error, "image of " + std::to_string(width) + "x" + std::to_string(height) +
                            " pixels is not decoded: only " + std::to_string(budget) +
                            " pixels are left of the composition's budget for decoded images");
        return false;
    }
    return true;
}

ImageRef decodePNG(std::span<const std::uint8_t> bytes, std::string* error, std::size_t budget) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        setError(error, std::string("unreadable PNG: ") + image.message);
        return nullptr;
    }
    if (!sizeAllowed(image.width, image.height, budget, error)) {
        png_image_free(&image);
        return nullptr;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(std::size_t{image.width} * image.height * 4);
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        setError(error, std::string("unreadable PNG: ") + image.message);
        return nullptr;
    }
    return Image::make(static_cast<int>(image.width), static_cast<int>(image.height),
                       std::move(pixels));
}

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to the
// setjmp of the function that called into libjpeg. Those functions hold no objects with
// destructors, so the jump skips nothing.
struct JpegErrors {
    jpeg_error_mgr manager; // first, so libjpeg's pointer to it is a pointer to the whole
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// A progressive JPEG may hold any number of scans, and each one walks the whole image again:
// a small file of thousands of empty scans kept the decoder busy for minutes. Real encoders
// write about ten; more than maxJpegScans, or decoding for longer than maxJpegTime, is refused.
constexpr int maxJpegScans = 256;
constexpr std::chrono::seconds maxJpegTime{10};

struct JpegProgress {
    jpeg_progress_mgr manager; // first, so libjpeg's pointer to it is a pointer to the whole
    std::chrono::steady_clock::time_point deadline;
};

struct JpegDecoder {
    jpeg_decompress_struct info;
    JpegErrors errors;
    JpegProgress progress;
    bool created;
};

// Called by libjpeg at every scan and every row of blocks. Refusing jumps back like an error.
void jpegProgress(j_common_ptr common) {
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    auto* errors = reinterpret_cast<JpegErrors*>(common->err);
    const auto* progress = reinterpret_cast<const JpegProgress*>(common->progress);
    if (info->input_scan_number > maxJpegScans) {
        std::snprintf(errors->message, sizeof errors->message, "more than %d progressive scans",
                      maxJpegScans);
        std::longjmp(errors->jump, 1);
    }
    if (std::chrono::steady_clock::now() > progress->deadline) {
        std::snprintf(errors->message, sizeof errors->message, "decoding took more than %d s",
                      static_cast<int>(maxJpegTime.count()));
        std::longjmp(errors->jump, 1);
    }
}

[[noreturn]] void jpegErrorExit(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings about recoverable damage are not printed; the image decodes as far as it can.
void jpegIgnoreMessage(j_common_ptr) {}

bool readJpegHeader(JpegDecoder& decoder, std::span<const std::uint8_t> bytes) {
    if (setjmp(decoder.errors.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&decoder.info);
    decoder.created = true;
    decoder.progress.manager.progress_monitor = jpegProgress;
    decoder.progress.deadline = std::chrono::steady_clock::now() + maxJpegTime;
    decoder.info.progress = &decoder.progress.manager;
    jpeg_mem_src(&decoder.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&decoder.info, TRUE);
    decoder.info.out_color_space = JCS_EXT_RGBA;
    return true;
}

bool decompressJpeg(JpegDecoder& decoder, std::uint8_t* pixels) {
    if (setjmp(decoder.errors.jump) != 0) {
        return false;
    }
    jpeg_start_decompress(&decoder.info);
    if (decoder.info.output_width != decoder.info.image_width ||
        decoder.info.output_height != decoder.info.image_height ||
        decoder.info.output_components != 4) {
        std::snprintf(decoder.errors.message, sizeof decoder.errors.message,
                      "unexpected output format");
        return false;
    }
    const std::size_t rowBytes = std::size_t{decoder.info.output_width} * 4;
    while (decoder.info.output_scanline < decoder.info.output_height) {
        JSAMPROW row = pixels + rowBytes * decoder.info.output_scanline;
        if (jpeg_read_scanlines(&decoder.info, &row, 1) != 1) {
            std::snprintf(decoder.errors.message, sizeof decoder.errors.message,
                          "truncated image data");
            return false;
        }
    }
    jpeg_finish_decompress(&decoder.info);
    return true;
}

ImageRef decodeJPEG(std::span<const std::uint8_t> bytes, std::string* error, std::size_t budget) {
    JpegDecoder decoder{};
    decoder.info.err = jpeg_std_error(&decoder.errors.manager);
    decoder.errors.manager.error_exit = jpegErrorExit;
    decoder.errors.manager.output_message = jpegIgnoreMessage;

    ImageRef result;
    if (!readJpegHeader(decoder, bytes)) {
        setError(error, std::string("unreadable JPEG: ") + decoder.errors.message);
    } else if (sizeAllowed(decoder.info.image_width, decoder.info.image_height, budget, error)) {
        std::vector<std::uint8_t> pixels(std::size_t{decoder.info.image_width} *
                                         decoder.info.image_height * 4);
        if (decompressJpeg(decoder, pixels.data())) {
            result = Image::make(static_cast<int>(decoder.info.image_width),
                                 static_cast<int>(decoder.info.image_height), std::move(pixels));
        } else {
            setError(error, std::string("unreadable JPEG: ") + decoder.errors.message);
        }
    }
    if (decoder.created) {
        jpeg_destroy_decompress(&decoder.info);
    }
    return result;
}

// PNG encoding. Each row is filtered before compression: Sub stores each byte's difference from
// the same channel one pixel to the left, Up its difference from the pixel above. Smooth pictures
// become mostly small numbers, which compress far better than the pixels themselves.
constexpr std::uint8_t filterSub = 1;
constexpr std::uint8_t filterUp = 2;
constexpr std::size_t maxChunkLength = 0x7fffffff;

// The filters' loops run over blocks of this many bytes, a length the compiler turns into vector
// instructions without being asked (at -O2 it vectorises only loops of known length); a row's
// last few bytes go one at a time.
constexpr std::size_t block = 32;

// How far a filtered byte is from zero, read as a signed difference.
inline std::uint8_t magnitude(std::uint8_t value) {
    return std::min(value, static_cast<std::uint8_t>(0u - value));
}

inline std::uint8_t difference(std::uint8_t value, std::uint8_t base) {
    return static_cast<std::uint8_t>(value - base);
}

// Picks a row's filter by the usual estimate, the sum of the filtered bytes' magnitudes: the
// smaller sum mostly gives the smaller file. Only Sub and Up are weighed, which costs one pass
// over the row; Average and Paeth cost several times more for no gain on rendered frames.
template <std::size_t bytesPerPixel>
std::uint8_t chooseFilter(const std::uint8_t* row, const std::uint8_t* above, std::size_t bytes) {
    std::uint64_t sub = 0;
    std::uint64_t up = 0;
    for (std::size_t i = 0; i < bytesPerPixel; ++i) {
        sub += magnitude(row[i]);
        up += magnitude(difference(row[i], above[i]));
    }
    std::size_t i = bytesPerPixel;
    for (; i + block <= bytes; i += block) {
        unsigned blockSub = 0;
        unsigned blockUp = 0;
        for (std::size_t k = 0; k < block; ++k) {
            blockSub += magnitude(difference(row[i + k], row[i + k - bytesPerPixel]));
            blockUp += magnitude(difference(row[i + k], above[i + k]));
        }
        sub += blockSub;
        up += blockUp;
    }
    for (; i < bytes; ++i) {
        sub += magnitude(difference(row[i], row[i - bytesPerPixel]));
        up += magnitude(difference(row[i], above[i]));
    }
    return up < sub ? filterUp : filterSub;
}

void filterUpRow(const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* out,
                 std::size_t bytes) {
    std::size_t i = 0;
    for (; i + block <= bytes; i += block) {
        std::uint8_t filtered[block]; // apart from the rows, so no store can change a load
        for (std::size_t k = 0; k < block; ++k) {
            filtered[k] = difference(row[i + k], above[i + k]);
        }
        std::memcpy(out + i, filtered, block);
    }
    for (; i < bytes; ++i) {
        out[i] = difference(row[i], above[i]);
    }
}

template <std::size_t bytesPerPixel>
void filterSubRow(const std::uint8_t* row, std::uint8_t* out, std::size_t bytes) {
    std::copy(row, row + bytesPerPixel, out);
    std::size_t i = bytesPerPixel;
    for (; i + block <= bytes; i += block) {
        std::uint8_t filtered[block];
        for (std::size_t k = 0; k < block; ++k) {
            filtered[k] = difference(row[i + k], row[i + k - bytesPerPixel]);
        }
        std::memcpy(out + i, filtered, block);
    }
    for (; i < bytes; ++i) {
        out[i] = difference(row[i], row[i - bytesPerPixel]);
    }
}

// Working memory that grows to the largest image seen and is kept for the next; its bytes are
// all written before they are read, so never cleared first.
class Buffer {
public:
    std::uint8_t* reserve(std::size_t bytes) {
        if (bytes > capacity_) {
            data_.reset();
            capacity_ = 0;
            data_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
            capacity_ = bytes;
        }
        return data_.get();
    }
    std::uint8_t* data() const { return data_.get(); }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
};

// How the rows are filtered: each with the filter chooseFilter picks, or all with Sub.
enum class RowFilters { Chosen, Sub };

// The image as PNG's filtered rows, each a filter byte and the filtered row, into `filtered`;
// `pixels` holds height rows of width pixels of bytesPerPixel bytes each.
template <std::size_t bytesPerPixel>
void filterRows(std::size_t width, std::size_t height, const std::uint8_t* pixels,
                RowFilters filters, std::uint8_t* filtered) {
    const std::size_t rowBytes = width * bytesPerPixel;
    const std::vector<std::uint8_t> blank(rowBytes); // what Up sees above the first row
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels + y * rowBytes;
        const std::uint8_t* above = y > 0 ? row - rowBytes : blank.data();
        std::uint8_t* out = filtered + y * (rowBytes + 1);
        const std::uint8_t filter = filters == RowFilters::Chosen
                                        ? chooseFilter<bytesPerPixel>(row, above, rowBytes)
                                        : filterSub;
        out[0] = filter;
        if (filter == filterUp) {
            filterUpRow(row, above, out + 1, rowBytes);
        } else {
            filterSubRow<bytesPerPixel>(row, out + 1, rowBytes);
        }
    }
}

// Copies the colours of straight RGBA pixels into rgb, three bytes a pixel, and answers whether
// every pixel was opaque; if not, rgb is of no use. An opaque image is written as RGB: a quarter
// less to compress, and a smaller file, for the same pixels. rgb has room for one byte more than
// the colours: each pixel is copied as a whole word, its alpha overwritten by the next pixel.
bool copyColoursOfOpaque(std::span<const std::uint8_t> rgba, std::uint8_t* rgb) {
    constexpr std::size_t pixelsBetweenChecks = 1024;
    const std::size_t pixels = rgba.size() / 4;
    std::uint32_t all = 0xffffffff;
    for (std::size_t start = 0; start < pixels; start += pixelsBetweenChecks) {
        const std::size_t end = std::min(pixels, start + pixelsBetweenChecks);
        for (std::size_t p = start; p < end; ++p) {
            std::uint32_t pixel;
            std::memcpy(&pixel, rgba.data() + p * 4, 4);
            all &= pixel;
            std::memcpy(rgb + p * 3, &pixel, 4);
        }
        std::uint8_t channels[4];
        std::memcpy(channels, &all, 4);
        if (channels[3] != 0xff) {
            return false;
        }
    }
    return true;
}

// The slowest levels search so widely for matches that Sub on every row, which keeps rows alike
// from one to the next, often beats the choice per row (by a tenth on rendered 1080p frames); on
// busy pictures it loses. From this level on both are compressed and the smaller kept.
constexpr int bothFiltersFromLevel = 10;

void putBigEndian(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// A chunk: its length, type and data, and the CRC of type and data.
void appendChunk(std::vector<std::uint8_t>& png, const char (&type)[5],
                 std::span<const std::uint8_t> data) {
    std::uint8_t length[4];
    putBigEndian(length, static_cast<std::uint32_t>(data.size()));
    png.insert(png.end(), std::begin(length), std::end(length));
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    std::uint32_t crcValue = libdeflate_crc32(0, type, 4);
    // Not for no data: libdeflate_crc32 answers its starting value for a null buffer.
    if (!data.empty()) {
        crcValue = libdeflate_crc32(crcValue, data.data(), data.size());
    }
    std::uint8_t crc[4];
    putBigEndian(crc, crcValue);
    png.insert(png.end(), std::begin(crc), std::end(crc));
}

} // namespace

ImageRef decodeImage(std::span<const std::uint8_t> bytes, std::string* error,
                     std::size_t maxPixels) {
    if (hasPrefix(bytes, pngSignature)) {
        return decodePNG(bytes, error, maxPixels);
    }
    if (hasPrefix(bytes, jpegSignature)) {
        return decodeJPEG(bytes, error, maxPixels);
    }
    setError(error, bytes.empty() ? "no image data" : "image data is neither PNG nor JPEG");
    return nullptr;
}

struct PNGEncoder::Scratch {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor{
        nullptr, &libdeflate_free_compressor};
    Buffer rgb; // an opaque image without its alpha
    Buffer filtered;
    Buffer deflated;
    Buffer alternative; // the other filtering's compressed rows, at the slowest levels
};

PNGEncoder::PNGEncoder(int level)
    : level_(level) {}

PNGEncoder::~PNGEncoder() = default;

std::optional<std::vector<std::uint8_t>>
PNGEncoder::encode(int width, int height, std::span<const std::uint8_t> rgba, std::string* error) {
    if (width < 1 || height < 1 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        setError(error, "pixels do not match the image size");
        return std::nullopt;
    }
    if (level_ < 0 || level_ > smallestPNGLevel) {
        setError(error, "PNG compression level " + std::to_string(level_) + " is not 0 to " +
                            std::to_string(smallestPNGLevel));
        return std::nullopt;
    }
    try {
        return deflate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), rgba,
                       error);
    } catch (const std::bad_alloc&) {
        setError(error, "PNG encoding failed: out of memory");
        return std::nullopt;
    }
}

// The PNG file: signature, header, the filtered rows compressed once, end.
std::optional<std::vector<std::uint8_t>> PNGEncoder::deflate(std::uint32_t width,
                                                             std::uint32_t height,
                                                             std::span<const std::uint8_t> rgba,
                                                             std::string* error) {
    if (!scratch_) {
        scratch_ = std::make_unique<Scratch>();
        scratch_->compressor.reset(libdeflate_alloc_compressor(level_));
    }
    libdeflate_compressor* compressor = scratch_->compressor.get();
    if (!compressor) {
        setError(error, "PNG encoding failed: out of memory");
        return std::nullopt;
    }
    std::uint8_t* rgb = scratch_->rgb.reserve(std::size_t{width} * height * 3 + 1);
    const bool opaque = copyColoursOfOpaque(rgba, rgb);
    const std::size_t bytesPerPixel = opaque ? 3 : 4;
    const std::uint8_t* pixels = opaque ? rgb : rgba.data();
    const auto filterAll = [&](RowFilters filters, std::uint8_t* filtered) {
        if (opaque) {
            filterRows<3>(width, height, pixels, filters, filtered);
        } else {
            filterRows<4>(width, height, pixels, filters, filtered);
        }
    };
    const std::size_t filteredSize = (std::size_t{width} * bytesPerPixel + 1) * height;
    std::uint8_t* filtered = scratch_->filtered.reserve(filteredSize);
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, filteredSize);
    filterAll(RowFilters::Chosen, filtered);
    std::size_t deflatedSize = libdeflate_zlib_compress(compressor, filtered, filteredSize,
                                                        scratch_->deflated.reserve(bound), bound);
    if (level_ >= bothFiltersFromLevel && deflatedSize > 0) {
        filterAll(RowFilters::Sub, filtered);
        const std::size_t allSubSize = libdeflate_zlib_compress(
            compressor, filtered, filteredSize, scratch_->alternative.reserve(bound), bound);
        if (allSubSize > 0 && allSubSize < deflatedSize) {
            std::swap(scratch_->deflated, scratch_->alternative);
            deflatedSize = allSubSize;
        }
    }
    if (deflatedSize == 0) {
        setError(error, "PNG encoding failed: the compressed data did not fit its bound");
        return std::nullopt;
    }

    std::vector<std::uint8_t> png(std::begin(pngSignature), std::end(pngSignature));
    const std::size_t chunks = deflatedSize / maxChunkLength + 1;
    png.reserve(png.size() + 25 + deflatedSize + 12 * chunks + 12);
    std::uint8_t header[13] = {};
    putBigEndian(header, width);
    putBigEndian(header + 4, height);
    header[8] = 8;              // bits per sample
    header[9] = opaque ? 2 : 6; // colour type: RGB or RGBA
    appendChunk(png, "IHDR", header);
    for (std::size_t at = 0; at < deflatedSize; at += maxChunkLength) {
        appendChunk(
            png, "IDAT",
            std::span(scratch_->deflated.data() + at, std::min(maxChunkLength, deflatedSize - at)));
    }
    appendChunk(png, "IEND", {});
    return png;
}

std::optional<std::vector<std::uint8_t>> encodePNG(int width, int height,
                                                   std::span<const std::uint8_t> rgba,
                                                   std::string* error, int level) {
    return PNGEncoder(level).encode(width, height, rgba, error);
}

} // namespace glimra::engine::render
