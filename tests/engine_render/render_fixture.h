/*
 * Gives render tests a 200x100 off-screen GL context, a registry holding the render patches, and
 * helpers that build colours, dictionary states and pixel readers. Tests create patches with make,
 * which keeps them alive for the test, then call draw to run them in order as one frame and read
 * the result back. Every patch made through make has its render resources released in the
 * fixture's own context at teardown. Resources a test creates in any other context are left for
 * that test to release.
 */
#pragma once

#include "engine/patch.h"
#include "engine/patch_registry.h"
#include "engine/render/render_patches.h"
#include "platform/foundation/object.h"
#include "platform/gl/offscreen_context.h"
#include "tests/engine_render/pixel_probes.h"

#include <array>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Runs rendering patches straight into an off-screen context, frame by frame, and reads the
// pixels back.

namespace glimra::engine::render::testing {

using glimra::test::Rgba;

// The buffer holds 4 bytes per pixel, row by row. For example, x 3 and row 2 in a 200-wide frame
// gives (2 * 200 + 3) * 4 = 1612. An x past the width lands in the next row rather than failing.
inline Rgba pixelAt(const gl::PixelBuffer& pixels, int x, int yFromTop) {
    const auto at = (static_cast<std::size_t>(yFromTop) * static_cast<std::size_t>(pixels.width) +
                     static_cast<std::size_t>(x)) *
                    4;
    return {pixels.rgba.at(at), pixels.rgba.at(at + 1), pixels.rgba.at(at + 2),
            pixels.rgba.at(at + 3)};
}

using glimra::test::expectPixels;
using glimra::test::near;

// The pixel reader of expectPixels for a read-back frame.
inline auto pixelsOf(const gl::PixelBuffer& pixels) {
    // The reader captures the buffer by reference, so the buffer must outlive the lambda, as a
    // named local does across an expectPixels call.
    return [&pixels](int x, int yFromTop) { return pixelAt(pixels, x, yFromTop); };
}

// Components are in 0..1 and alpha defaults to opaque. The tests expect, for example, 0.5 to read
// back as 128.
inline Value color(double r, double g, double b, double a = 1) {
    return Value::color({r, g, b, a, foundation::ColorSpace::SRGB});
}

inline foundation::Object
state(std::initializer_list<std::pair<const char*, foundation::Object>> entries) {
    foundation::Dictionary dictionary;
    for (const auto& [key, value] : entries) {
        dictionary.setObject(value, key);
    }
    return foundation::Object::dictionary(std::move(dictionary));
}

// Each test gets a fresh context, registry and set of owned patches, so no GL objects or patch
// state carry over between tests.
class RenderFixture : public ::testing::Test {
protected:
    static constexpr int width = 200;
    static constexpr int height = 100;

    // A fatal failure here skips the test body, and the registry is only filled once a context
    // exists.
    void SetUp() override {
        std::string error;
        context_ = gl::OffscreenContext::create({}, width, height, &error);
        ASSERT_TRUE(context_) << error;
        registerRenderPatches(registry_);
    }

    // Releasing textures and programs needs the context current. Resources a test made in another
    // context are not reached here.
    void TearDown() override {
        if (context_) {
            gl::CGLCurrentScope scope(context_.get());
            RenderContext frame{context_.get(), width, height};
            for (const auto& patch : owned_) {
                patch->releaseRenderResources(frame);
            }
        }
    }

    // The class name doubles as the patch's name, which is what appears in log lines such as
    // Shader "Shader".
    Patch& make(const char* className, foundation::Object patchState = {}) {
        auto patch = registry_.instantiate({className, className, std::move(patchState)});
        EXPECT_TRUE(patch) << className;
        owned_.push_back(std::move(patch));
        return *owned_.back();
    }

    // Runs the patches in order as one frame drawn into the context, and reads the frame back.
    gl::PixelBuffer draw(std::initializer_list<Patch*> patches, ExecutionContext frame = {},
                         gl::OffscreenContext* into = nullptr) {
        gl::OffscreenContext* context = into ? into : context_.get();
        {
            gl::CGLCurrentScope scope(context);
            EXPECT_TRUE(scope.isCurrent());
            glBindFramebuffer(GL_FRAMEBUFFER, context->drawFramebuffer());
            glViewport(0, 0, context->pixelWidth(), context->pixelHeight());
            RenderContext render{context, context->pixelWidth(), context->pixelHeight()};
            // The frame is taken by value, so pointing it at this block-local RenderContext leaves
            // the caller's frame untouched. The pointer is only valid while the patches run.
            frame.render = &render;
            frame.pixelWidth = render.pixelWidth;
            frame.pixelHeight = render.pixelHeight;
            for (Patch* patch : patches) {
                patch->execute(frame);
            }
            // Checked once after every patch has run, so a GL error from any of them fails the
            // draw.
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
        return context->readPixels();
    }

    PatchRegistry registry_;
    std::unique_ptr<gl::OffscreenContext> context_;

private:
    // Patches are owned through pointers, so references returned by make stay valid when the
    // vector grows.
    std::vector<std::unique_ptr<Patch>> owned_;
};

} // namespace glimra::engine::render::testing
