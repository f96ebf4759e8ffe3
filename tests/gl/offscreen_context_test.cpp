/*
 * Exercises OffscreenContext, a GL context whose drawing goes into a framebuffer object of its own
 * rather than a window. Each test creates one through makeContext, makes it current with
 * CGLCurrentScope or makeCurrent and doneCurrent, draws with plain clears, then calls flushBuffer
 * and reads the result back through readPixels. Together the tests pin down the contract: an
 * OpenGL 3.3 core context whose bound framebuffer is drawFramebuffer(), readback in top-down row
 * order, a depth attachment only when one is asked for, and double-buffered readback that shows
 * only flushed frames. They also cover size limits on create and resize, a viewport call that
 * leaves the caller's current context alone, and refusal to become current on a second thread
 * while one thread holds it.
 */
#include "platform/gl/offscreen_context.h"

#include <array>
#include <cstddef>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace glimra::gl {
namespace {

using Rgba = std::array<int, 4>;

// Reads one pixel from a packed RGBA buffer, four bytes per pixel, with rows pixels.width wide and
// row 0 first; in a 64-wide buffer, (15, 24) starts at byte (24 * 64 + 15) * 4 = 6204. The size_t
// casts keep the product out of int arithmetic.
Rgba pixelAt(const PixelBuffer& pixels, int x, int y) {
    const std::size_t offset =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width) +
         static_cast<std::size_t>(x)) *
        4;
    return {pixels.rgba.at(offset), pixels.rgba.at(offset + 1), pixels.rgba.at(offset + 2),
            pixels.rgba.at(offset + 3)};
}

// A default-constructed format, used wherever a test wants a plain single-buffered context.
CGLPixelFormat singleBuffered() {
    return {};
}

CGLPixelFormat doubleBuffered() {
    CGLPixelFormat format;
    format.doubleBuffer = true;
    return format;
}

// Records a non-fatal failure carrying create's error text when it returns null; callers still
// need ASSERT_TRUE on the result, since an EXPECT in a helper cannot end the test.
std::unique_ptr<OffscreenContext> makeContext(const CGLPixelFormat& format, int width, int height) {
    std::string error;
    auto context = OffscreenContext::create(format, width, height, &error);
    EXPECT_TRUE(context) << error;
    return context;
}

// Clears only the colour buffer, always with alpha 1, so every pixel read back has alpha 255.
void clearTo(float r, float g, float b) {
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Fills the rectangle with a colour, leaving the rest of the framebuffer alone.
void fillRect(int x, int y, int width, int height, float r, float g, float b) {
    // The scissor confines glClear to the rectangle; it is disabled again so later clears cover
    // the whole framebuffer.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, width, height);
    clearTo(r, g, b);
    glDisable(GL_SCISSOR_TEST);
}

TEST(OffscreenContext, SpeaksOpenGl33CoreProfile) {
    auto context = makeContext(singleBuffered(), 8, 8);
    ASSERT_TRUE(context);
    CGLCurrentScope scope(context.get());
    ASSERT_TRUE(scope.isCurrent());
    GLint major = 0;
    GLint minor = 0;
    GLint profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Folds the version into one number so any later version passes too: 4.0 gives 40, which is at
    // least 33.
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_NE(profile & GL_CONTEXT_CORE_PROFILE_BIT, 0);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // Becoming current binds the context's own framebuffer object, which must not be the default
    // framebuffer 0.
    EXPECT_EQ(static_cast<std::uint32_t>(bound), context->drawFramebuffer());
    EXPECT_NE(context->drawFramebuffer(), 0u);
}

// Every kind of pixel format draws, and reads back top-down: the rectangle filled at the bottom
// left in OpenGL's coordinates is found in the last rows.
TEST(OffscreenContext, ClearsAndReadsBackTopDownForEveryFormat) {
    struct Case {
        const char* name;
        bool doubleBuffer;
        int depth;
        int stencil;
        int samples;
    };
    // Pairs single and double buffering with depth, stencil and 4 samples, so readback is checked
    // with each kind of attachment present.
    const Case cases[] = {
        {"single", false, 0, 0, 0},
        {"double", true, 0, 0, 0},
        {"double with depth", true, 24, 0, 0},
        {"depth and stencil", false, 24, 8, 0},
        {"single multisampled", false, 24, 0, 4},
        {"double multisampled", true, 0, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGLPixelFormat format;
        format.doubleBuffer = c.doubleBuffer;
        format.depthSize = c.depth;
        format.stencilSize = c.stencil;
        format.samples = c.samples;
        auto context = makeContext(format, 64, 32);
        ASSERT_TRUE(context);
        {
            // The scope closes before flushBuffer and readPixels, so both run with the context no
            // longer current on this thread.
            CGLCurrentScope scope(context.get());
            ASSERT_TRUE(scope.isCurrent());
            clearTo(1, 0, 0);
            fillRect(0, 0, 16, 8, 0, 1, 0);
        }
        context->flushBuffer();
        const PixelBuffer pixels = context->readPixels();
        ASSERT_EQ(pixels.width, 64);
        ASSERT_EQ(pixels.height, 32);
        ASSERT_EQ(pixels.rgba.size(), 64u * 32u * 4u);
        // GL's y runs upward, so the green 16 x 8 rectangle at GL rows 0 to 7 lands in readback
        // rows 24 to 31 of 32: (0, 31) and (15, 24) are its corners, while (16, 24) lies one
        // column right of it and (15, 23) one row above it, both red.
        EXPECT_EQ(pixelAt(pixels, 0, 31), (Rgba{0, 255, 0, 255}));
        EXPECT_EQ(pixelAt(pixels, 15, 24), (Rgba{0, 255, 0, 255}));
        EXPECT_EQ(pixelAt(pixels, 16, 24), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(pixelAt(pixels, 15, 23), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(pixelAt(pixels, 0, 0), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(pixelAt(pixels, 63, 31), (Rgba{255, 0, 0, 255}));
    }
}

TEST(OffscreenContext, DepthBufferIsThereWhenAskedFor) {
    for (int depth : {0, 24}) {
        SCOPED_TRACE(depth);
        CGLPixelFormat format;
        format.depthSize = depth;
        auto context = makeContext(format, 8, 8);
        ASSERT_TRUE(context);
        CGLCurrentScope scope(context.get());
        GLint type = -1;
        // Without a depth attachment the object type query answers GL_NONE; with one, it must be a
        // renderbuffer of at least 24 bits.
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        if (depth == 0) {
            EXPECT_EQ(type, GL_NONE);
        } else {
            ASSERT_EQ(type, GL_RENDERBUFFER);
            GLint bits = 0;
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                  GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &bits);
            EXPECT_GE(bits, 24);
        }
    }
}

// A double-buffered context shows only presented frames: what is drawn after the last
// flushBuffer() stays invisible to readPixels() until the next one.
TEST(OffscreenContext, ReadBackSeesThePresentedFrame) {
    auto context = makeContext(doubleBuffered(), 16, 16);
    ASSERT_TRUE(context);
    // Before any frame is presented, readback shows opaque black.
    EXPECT_EQ(pixelAt(context->readPixels(), 8, 8), (Rgba{0, 0, 0, 255}));

    ASSERT_TRUE(context->makeCurrent());
    clearTo(0, 0, 1);
    context->doneCurrent();
    // The blue frame is drawn but not yet presented, so readback still shows black.
    EXPECT_EQ(pixelAt(context->readPixels(), 8, 8), (Rgba{0, 0, 0, 255}));
    // flushBuffer here runs with the context not current and still presents the blue frame.
    context->flushBuffer();
    EXPECT_EQ(pixelAt(context->readPixels(), 8, 8), (Rgba{0, 0, 255, 255}));

    ASSERT_TRUE(context->makeCurrent());
    clearTo(1, 1, 1);
    // A scissor left on by the frame does not clip the presented copy.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    // Flushing while current, with a 1 x 1 scissor still enabled, presents the whole white frame:
    // (8, 8) lies outside the scissor and still reads white.
    context->flushBuffer();
    context->doneCurrent();
    EXPECT_EQ(pixelAt(context->readPixels(), 8, 8), (Rgba{255, 255, 255, 255}));
}

TEST(OffscreenContext, ResizesWithinTheLimits) {
    auto context = makeContext(doubleBuffered(), 32, 32);
    ASSERT_TRUE(context);
    // A non-square size, so swapped width and height would show in the checks below.
    ASSERT_TRUE(context->resize(40, 20));
    EXPECT_EQ(context->pixelWidth(), 40);
    EXPECT_EQ(context->pixelHeight(), 20);
    {
        CGLCurrentScope scope(context.get());
        GLint viewport[4] = {};
        // Once the context is current after the resize, the viewport matches the new 40 x 20 size.
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 40);
        EXPECT_EQ(viewport[3], 20);
        clearTo(0, 1, 0);
        // GL pixel (39, 19), the top-right corner, is readback pixel (39, 0) after the top-down
        // flip; its left neighbour stays green.
        fillRect(39, 19, 1, 1, 1, 0, 1);
    }
    context->flushBuffer();
    const PixelBuffer pixels = context->readPixels();
    ASSERT_EQ(pixels.width, 40);
    ASSERT_EQ(pixels.height, 20);
    EXPECT_EQ(pixelAt(pixels, 39, 0), (Rgba{255, 0, 255, 255}));
    EXPECT_EQ(pixelAt(pixels, 38, 0), (Rgba{0, 255, 0, 255}));

    const int maximum = context->maximumSize();
    ASSERT_GT(maximum, 0);
    // Zero, negative and one-past-maximum sizes in either dimension must each be refused and leave
    // the 40 x 20 size as it was.
    const int bad[][2] = {{0, 10}, {10, 0}, {-5, 10}, {maximum + 1, 10}, {10, maximum + 1}};
    for (const auto& size : bad) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        EXPECT_FALSE(context->resize(size[0], size[1]));
        EXPECT_EQ(context->pixelWidth(), 40);
        EXPECT_EQ(context->pixelHeight(), 20);
    }
}

TEST(OffscreenContext, RefusesUnusableSizesAtCreation) {
    for (const auto& size :
         {std::array<int, 2>{0, 0}, std::array<int, 2>{-1, 16}, std::array<int, 2>{16, 1 << 30}}) {
        std::string error;
        EXPECT_FALSE(OffscreenContext::create(singleBuffered(), size[0], size[1], &error));
        EXPECT_NE(error.find("size"), std::string::npos) << error;
    }
}

// The viewport entry reaches its own context and leaves the caller's current context alone.
TEST(OffscreenContext, ViewportKeepsTheCallersCurrentContext) {
    auto first = makeContext(singleBuffered(), 16, 16);
    auto second = makeContext(singleBuffered(), 16, 16);
    ASSERT_TRUE(first && second);

    ASSERT_TRUE(first->makeCurrent());
    // The raw EGL handle lets the test check that viewport on the second context leaves the first
    // current afterwards.
    const EGLContext firstHandle = eglGetCurrentContext();
    second->viewport(1, 2, 3, 4);
    EXPECT_EQ(eglGetCurrentContext(), firstHandle);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // 16 is the first context's own width, so the 3-wide viewport meant for the second did not
    // land on it.
    EXPECT_EQ(viewport[2], 16) << "the current context's viewport changed";
    first->doneCurrent();

    // With nothing current, viewport must also leave nothing current, and the values given here
    // are what the second context shows once made current.
    second->viewport(5, 6, 7, 8);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    ASSERT_TRUE(second->makeCurrent());
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ((std::array<GLint, 4>{viewport[0], viewport[1], viewport[2], viewport[3]}),
              (std::array<GLint, 4>{5, 6, 7, 8}));
    second->doneCurrent();
}

// Two threads take turns with one context; while one holds it, the other cannot take it.
TEST(OffscreenContext, ThreadsTakeTurns) {
    auto context = makeContext(doubleBuffered(), 32, 16);
    ASSERT_TRUE(context);

    bool leftDrawn = false;
    // Each thread is joined before the next starts, so the plain bool flags are never read and
    // written at once.
    std::thread([&] {
        if (context->makeCurrent()) {
            clearTo(0, 0, 0);
            fillRect(0, 0, 16, 16, 1, 0, 0);
            context->doneCurrent();
            leftDrawn = true;
        }
    }).join();
    ASSERT_TRUE(leftDrawn);

    bool rightDrawn = false;
    bool refusedWhileHeld = false;
    std::thread([&] {
        if (context->makeCurrent()) {
            fillRect(16, 0, 16, 16, 0, 0, 1);
            // A third thread tries to take the context while the second still holds it;
            // makeCurrent must fail there.
            std::thread([&] { refusedWhileHeld = !context->makeCurrent(); }).join();
            context->flushBuffer();
            context->doneCurrent();
            rightDrawn = true;
        }
    }).join();
    ASSERT_TRUE(rightDrawn);
    EXPECT_TRUE(refusedWhileHeld);

    const PixelBuffer pixels = context->readPixels();
    // Readback on the main thread shows both halves: the first thread's red left half survived the
    // second thread's frame.
    EXPECT_EQ(pixelAt(pixels, 0, 8), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(pixels, 15, 8), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(pixels, 16, 8), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(pixels, 31, 8), (Rgba{0, 0, 255, 255}));
}

} // namespace
} // namespace glimra::gl
