#pragma once

#include "engine/patch.h"
#include "engine/patch_registry.h"

#include <string>

// The Image patch: a PNG or JPEG image, from bytes embedded in the composition (the "data" input,
// a property list <data> value) or from a file (the "path" input, relative to the composition's
// own folder unless absolute). Embedded data wins when both are given. It outputs the decoded
// image and its size in pixels; an image that cannot be read is logged once and gives no image.

namespace glimra::engine::render {

class ImagePatch final : public Patch {
public:
    // Largest image file read, in bytes.
    static constexpr std::uintmax_t maxFileSize = std::uintmax_t{256} << 20;

    explicit ImagePatch(const PatchSetup& setup);
    void execute(ExecutionContext& context) override;

private:
    // Decodes whatever the inputs name; the reason it cannot in *error.
    ImageRef load(const ExecutionContext& context, std::string* error) const;

    InputPort& data_;
    InputPort& path_;
    OutputPort& image_;
    OutputPort& width_;
    OutputPort& height_;
    // The last failure logged, so the same failure is not logged again.
    std::string lastError_;
};

} // namespace glimra::engine::render
