#include "engine/render/image_codec.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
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

std::optional<std::vector<std::uint8_t>>
encodePNG(int width, int height, std::span<const std::uint8_t> rgba, std::string* error) {
    if (width < 1 || height < 1 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        setError(error, "pixels do not match the image size");
        return std::nullopt;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) == 0) {
        setError(error, std::string("PNG encoding failed: ") + image.message);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(size);
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr) == 0) {
        setError(error, std::string("PNG encoding failed: ") + image.message);
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

} // namespace glimra::engine::render
