/*
 * Loads the Image patch's picture from embedded bytes or a file and publishes it with its size.
 * execute decides when to reload, gives the previous image's pixels back to the composition's
 * PixelBudget and asks load to decode within what remains. A decoded image then reserves its
 * pixels, and a failure is logged only when it differs from the last one.
 */
#include "engine/render/image_patch.h"

#include "engine/render/image_codec.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace glimra::engine::render {

ImagePatch::ImagePatch(const PatchSetup& /*setup*/)
    : data_(addInput("data", PortType::Any))
    , path_(addInput("path", PortType::String))
    , image_(addOutput("image", PortType::Image))
    , width_(addOutput("width", PortType::Number))
    , height_(addOutput("height", PortType::Number)) {}

ImageRef ImagePatch::load(const ExecutionContext& context, std::size_t maxPixels,
                          std::string* error) const {
    const Value& data = data_.value();
    // Any data value, even one that is not bytes, takes precedence over the path; a non-bytes
    // value is an error, not a fallback to the file.
    if (!data.isNone()) {
        const foundation::Object* object = data.objectIf();
        const foundation::Bytes* bytes = object ? object->dataValue() : nullptr;
        if (!bytes) {
            *error = "the data input holds " + data.description(80) + ", not image data";
            return nullptr;
        }
        return decodeImage(*bytes, error, maxPixels);
    }

    const std::string path = path_.stringValue();
    // No data and no path is not a failure: error stays empty, so execute logs nothing and outputs
    // no image.
    if (path.empty()) {
        return nullptr;
    }
    const std::string resolved = context.resolvePath(path);
    if (resolved.empty()) {
        *error = "cannot find \"" + path + "\": the composition has no location to resolve it";
        return nullptr;
    }
    std::error_code failure;
    const std::uintmax_t size = std::filesystem::file_size(resolved, failure);
    if (failure) {
        *error = "cannot read \"" + resolved + "\": " + failure.message();
        return nullptr;
    }
    // Checked from the file's size before the buffer is allocated, so an oversized file costs no
    // memory.
    if (size > maxFileSize) {
        *error = "\"" + resolved + "\" is larger than " + std::to_string(maxFileSize) + " bytes";
        return nullptr;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::ifstream file(resolved, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        *error = "cannot read \"" + resolved + "\"";
        return nullptr;
    }
    ImageRef image = decodeImage(bytes, error, maxPixels);
    // Decoding reasons do not name the file, so the resolved path is put in front.
    if (!image) {
        *error = "\"" + resolved + "\": " + *error;
    }
    return image;
}

void ImagePatch::execute(ExecutionContext& context) {
    // Unchanged inputs keep the image already on the outputs.
    if (!data_.changed() && !path_.changed()) {
        return;
    }
    // The pixels of the image it held go back to the budget before the new one is decoded.
    pixels_.reset();
    const std::size_t available =
        context.pixelBudget ? context.pixelBudget->available() : Image::maxPixels;
    std::string error;
    ImageRef image = load(context, available, &error);
    if (image && context.pixelBudget) {
        const std::size_t pixels =
            static_cast<std::size_t>(image->width()) * static_cast<std::size_t>(image->height());
        pixels_ = PixelBudget::reserve(context.pixelBudget, pixels);
        if (!pixels_) {
            // Another image of the composition took the pixels meanwhile.
            image = nullptr;
            error = "the composition's budget for decoded images was spent by another image";
        }
    }
    if (image) {
        lastError_.clear();
    } else if (!error.empty() && error != lastError_) {
        log(error);
        lastError_ = error;
    }
    width_.setNumber(image ? image->width() : 0);
    height_.setNumber(image ? image->height() : 0);
    image_.setImage(std::move(image));
}

} // namespace glimra::engine::render
