#pragma once

#include "platform/gl/cgl.h"

#include <cstdint>

// A context that can never be made current, of a given pixel size: frames evaluate without
// drawing. For tests, benchmarks and fuzzers that exercise the engine without a GPU.

namespace glimra::test {

class UnavailableContext final : public gl::CGLContext {
public:
    explicit UnavailableContext(int width = 400, int height = 200)
        : width_(width)
        , height_(height) {}

    bool makeCurrent() override { return false; }
    void doneCurrent() override {}
    std::uint32_t drawFramebuffer() const override { return 0; }
    int pixelWidth() const override { return width_; }
    int pixelHeight() const override { return height_; }
    void viewport(int, int, int, int) override {}
    bool flushBuffer() override { return false; }
    const gl::CGLPixelFormat& pixelFormat() const override { return format_; }

private:
    int width_;
    int height_;
    gl::CGLPixelFormat format_;
};

} // namespace glimra::test
