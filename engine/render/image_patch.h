#pragma once

#include "engine/patch.h"
#include "engine/patch_registry.h"

#include <cstdint>
#include <optional>
#include <string>

// The Image patch: a PNG or JPEG image, from bytes embedded in the composition or from a file.
//   data    any     (none)   inputs   image file bytes: a property list <data> value
//   path    string  ""       inputs   a file, relative to the composition's folder unless absolute
//   image   image            outputs  the decoded image (straight RGBA)
//   width   number           outputs  its size in pixels (0 without an image)
//   height  number           outputs
// Embedded data wins when both are given. An image that cannot be read is logged once and gives
// no image; so is one whose pixels are more than what is left of the composition's budget for
// decoded images (PixelBudget), which the patch draws from while it holds its image.

namespace glimra::engine::render {

class ImagePatch final : public Patch {
public:
    // Largest image file read, in bytes.
    static constexpr std::uintmax_t maxFileSize = std::uintmax_t{256} << 20;

    explicit ImagePatch(const PatchSetup& setup);
    void execute(ExecutionContext& context) override;

private:
    // Decodes whatever the inputs name, within maxPixels; the reason it cannot in *error.
    ImageRef load(const ExecutionContext& context, std::size_t maxPixels, std::string* error) const;

    InputPort& data_;
    InputPort& path_;
    OutputPort& image_;
    OutputPort& width_;
    OutputPort& height_;
    // The last failure logged, so the same failure is not logged again.
    std::string lastError_;
    // The pixels of the image it holds, taken from the composition's budget.
    std::optional<PixelBudget::Reservation> pixels_;
};

} // namespace glimra::engine::render
