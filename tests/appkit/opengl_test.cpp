/*
 * Tests the OpenGL layer over the headless backend. It covers pixel-format attribute decoding, a
 * context that follows its view's size and parameters, when a flushed frame counts as presented,
 * and one context rendered from two threads in turn, one of them a display link's callback thread.
 * ContextFixture builds the format, context, window and view. renderFrame makes the context
 * current in a scope, clears its draw framebuffer and flushes. presentedPixel reads back the first
 * pixel of the latest frame. The threaded tests depend on each thread's scope ending before
 * another thread makes the context current.
 */
#include "platform/appkit/display_link.h"
#include "platform/appkit/headless/headless_backend.h"
#include "platform/appkit/opengl.h"
#include "tests/appkit/support/headless_app.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace glimra::appkit {
namespace {

using test::HeadlessApp;

#if defined(__SANITIZE_THREAD__)
// Mesa's llvmpipe rasterises on threads of its own that synchronise in ways ThreadSanitizer cannot
// see (Mesa is not instrumented), which it reports as races inside Mesa. Under ThreadSanitizer the
// rasteriser runs on the calling thread, so what is checked is our own threads' use of a context.
const bool rasteriseOnTheCallingThread = [] { return setenv("LP_NUM_THREADS", "0", 0) == 0; }();
#endif

// The decoded format must have double buffering, a 24-bit depth buffer, acceleration and no
// recovery, with no stencil and no multisampling. This is the same list the fixture below uses.
TEST(PixelFormat, ThePlayersAttributeListGivesDoubleBufferingAndA24BitDepthBuffer) {
    const std::array<NSOpenGLPixelFormatAttribute, 6> attributes{73, 72, 5, 12, 24, 0};
    const auto format = NSOpenGLPixelFormat::initWithAttributes(attributes);
    ASSERT_TRUE(format);
    const gl::CGLPixelFormat& decoded = *format->CGLPixelFormatObj();
    EXPECT_TRUE(decoded.doubleBuffer);
    EXPECT_EQ(decoded.depthSize, 24);
    EXPECT_TRUE(decoded.accelerated);
    EXPECT_TRUE(decoded.noRecovery);
    EXPECT_EQ(decoded.stencilSize, 0);
    EXPECT_EQ(decoded.samples, 0);
}

// Decoding stops at the first 0 or at the end of the list. The whole list is refused when a value
// is cut off by the end, when an attribute number is unknown, or when a value cannot be provided
// here. An accumulation size of 0 is accepted. The failure message shows only the first attribute.
TEST(PixelFormat, AttributeListsThisPlatformCannotHonourAreRefused) {
    using List = std::vector<NSOpenGLPixelFormatAttribute>;
    struct Case {
        List attributes;
        bool accepted;
    };
    const Case cases[] = {
        {{}, true},
        {{0, NSOpenGLPFAStereo}, true},         // everything after the 0 is ignored
        {{NSOpenGLPFADoubleBuffer}, true},      // the end of the list ends it too
        {{NSOpenGLPFADepthSize}, false},        // a value is missing
        {{NSOpenGLPFADepthSize, 33, 0}, false}, // no such depth buffer
        {{NSOpenGLPFAStereo, 0}, false},
        {{NSOpenGLPFAColorFloat, 0}, false},
        {{NSOpenGLPFAAccumSize, 32, 0}, false},
        {{NSOpenGLPFAAccumSize, 0, 0}, true},
        {{NSOpenGLPFASampleBuffers, 1, NSOpenGLPFASamples, 4, 0}, true},
        {{NSOpenGLPFASamples, 64, 0}, false},
        {{NSOpenGLPFAOpenGLProfile, 0x3200, NSOpenGLPFAColorSize, 24, NSOpenGLPFAAlphaSize, 8, 0},
         true},
        {{2, 0}, false}, // not an attribute
        {{1000, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodePixelFormatAttributes(c.attributes).has_value(), c.accepted)
            << (c.attributes.empty() ? 0u : c.attributes[0]);
    }
    // Samples take effect only together with SampleBuffers; on their own they decode to 0 samples.
    const List multisampled{NSOpenGLPFASampleBuffers, 1, NSOpenGLPFASamples, 4, 0};
    EXPECT_EQ(decodePixelFormatAttributes(multisampled)->samples, 4);
    const List samplesWithoutBuffers{NSOpenGLPFASamples, 4, 0};
    EXPECT_EQ(decodePixelFormatAttributes(samplesWithoutBuffers)->samples, 0);
}

// A player-like set-up: a window with a view and a context drawing into it.
struct ContextFixture : ::testing::Test {
    // The context is given the view only after the view becomes the window's content view. If the
    // format or context cannot be made, context stays null, and each test asserts on it first.
    ContextFixture() {
        const std::array<NSOpenGLPixelFormatAttribute, 6> attributes{73, 72, 5, 12, 24, 0};
        format = NSOpenGLPixelFormat::initWithAttributes(attributes);
        context = NSOpenGLContext::initWithFormat(format.get(), nullptr);
        window.setContentView(view);
        if (context) {
            context->setView(view);
        }
    }
    // Null when the platform context is not headless. It dereferences context, so it needs a
    // context to exist.
    headless::HeadlessGLContext* offscreen() const {
        return dynamic_cast<headless::HeadlessGLContext*>(context->platformContext());
    }
    // Draws one frame of a solid colour and presents it.
    void renderFrame(float red, float green, float blue) const {
        {
            // The scope ends at the inner block's closing brace, before flushBuffer, so the
            // calling thread no longer holds the context when another thread makes it current.
            // glFinish completes the clear before the flush.
            gl::CGLCurrentScope scope(context->CGLContextObj());
            ASSERT_TRUE(scope.isCurrent());
            // Drawing goes to the context's own draw framebuffer, and binding it each frame makes
            // the clear land there whatever was bound before.
            glBindFramebuffer(GL_FRAMEBUFFER, context->CGLContextObj()->drawFramebuffer());
            glClearColor(red, green, blue, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glFinish();
        }
        context->flushBuffer();
    }
    // Gives -1 in every channel when there is no headless context or fewer than four values. That
    // makes a comparison with a real colour fail instead of reading out of range. Otherwise it
    // returns the first pixel's four values on a 0 to 255 scale.
    std::array<int, 4> presentedPixel() const {
        headless::HeadlessGLContext* target = offscreen();
        if (target == nullptr) {
            return {-1, -1, -1, -1};
        }
        const gl::PixelBuffer pixels = target->readPixels();
        if (pixels.rgba.size() < 4) {
            return {-1, -1, -1, -1};
        }
        return {pixels.rgba[0], pixels.rgba[1], pixels.rgba[2], pixels.rgba[3]};
    }

    // app is declared first, so it is built before the context is made in the constructor body,
    // and destroyed last. A context cannot be made without an application.
    HeadlessApp app;
    std::shared_ptr<NSOpenGLPixelFormat> format;
    std::shared_ptr<NSOpenGLContext> context;
    NSWindow window{NSMakeRect(0, 0, 64, 48), NSTitledWindowMask, NSBackingStoreBuffered, false};
    std::shared_ptr<NSView> view = std::make_shared<NSView>();
};

// setValues carries a swap interval of 1 and a surface opacity of 0 through to the headless
// context, and a null value pointer leaves the interval at 1. After the resize and update, the
// context takes the view's size in whole pixels: 200.7 becomes 200, and the titled window leaves
// its content view a height of 100 out of the 122.9 frame.
TEST_F(ContextFixture, TheContextFollowsItsViewAndTakesItsParameters) {
    ASSERT_TRUE(context);
    EXPECT_EQ(context->CGLContextObj()->pixelWidth(), 64);
    EXPECT_EQ(context->CGLContextObj()->pixelHeight(), 48);
    EXPECT_EQ(context->view(), view);

    const GLint one = 1;
    const GLint zero = 0;
    context->setValues(&one, NSOpenGLCPSwapInterval);
    context->setValues(&zero, NSOpenGLCPSurfaceOpacity);
    context->setValues(nullptr, NSOpenGLCPSwapInterval);
    GLint read = -1;
    EXPECT_TRUE(context->getValues(&read, NSOpenGLCPSwapInterval));
    EXPECT_EQ(read, 1);
    ASSERT_NE(offscreen(), nullptr);
    EXPECT_EQ(offscreen()->swapInterval(), 1);
    EXPECT_FALSE(offscreen()->isSurfaceOpaque());

    window.setFrame(NSMakeRect(0, 0, 200.7, 122.9), true);
    context->update();
    EXPECT_EQ(context->CGLContextObj()->pixelWidth(), 200);
    EXPECT_EQ(context->CGLContextObj()->pixelHeight(), 100);

    // The context's own viewport entry sets the viewport on it, whatever is current.
    context->CGLContextObj()->viewport(0, 0, 200, 100);
    gl::CGLCurrentScope scope(context->CGLContextObj());
    std::array<GLint, 4> viewport{};
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    EXPECT_EQ(viewport, (std::array<GLint, 4>{0, 0, 200, 100}));
}

// One step of the presentation test: an action on the window, and whether a flush afterwards
// should report the frame as presented.
struct OnScreenCase {
    const char* what;
    void (*act)(NSWindow& window);
    bool presented; // a frame flushed afterwards is presented on screen
};

// A frame counts as presented on screen while the context's window is shown and not
// miniaturised; otherwise it is only finished, though still readable as the latest frame.
TEST_F(ContextFixture, FramesArePresentedOnScreenOnlyWhileTheWindowIs) {
    ASSERT_TRUE(context);
    const std::vector<OnScreenCase> steps{
        {"not shown yet", [](NSWindow&) {}, false},
        {"brought to the front", [](NSWindow& w) { w.makeKeyAndOrderFront(nullptr); }, true},
        {"miniaturised", [](NSWindow& w) { w.miniaturize(nullptr); }, false},
        {"back from the Dock", [](NSWindow& w) { w.deminiaturize(nullptr); }, true},
        {"ordered out", [](NSWindow& w) { w.orderOut(nullptr); }, false},
        {"ordered in again", [](NSWindow& w) { w.orderFront(nullptr); }, true},
        {"closed", [](NSWindow& w) { w.close(); }, false},
    };
    float shade = 0;
    for (const auto& step : steps) {
        step.act(window);
        // Each step clears to a brighter red than the last, so the read-back tells this step's
        // frame apart. The first step's 0.125 gives 0.125 × 255 + 0.5 = 32.375, which becomes 32.
        shade += 0.125F;
        {
            gl::CGLCurrentScope scope(context->CGLContextObj());
            ASSERT_TRUE(scope.isCurrent()) << step.what;
            glBindFramebuffer(GL_FRAMEBUFFER, context->CGLContextObj()->drawFramebuffer());
            glClearColor(shade, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        // flushBuffer reports whether the frame was presented on screen. The pixel check then
        // shows the frame is readable in every step, presented or not.
        EXPECT_EQ(context->flushBuffer(), step.presented) << step.what;
        EXPECT_EQ(presentedPixel()[0], static_cast<int>(shade * 255 + 0.5F)) << step.what;
    }
    // A context without a view has no window to be on screen in.
    context->setView(nullptr);
    EXPECT_FALSE(context->flushBuffer());
}

// Even frames render on a new thread that is joined before the check, and odd frames on the test's
// thread, so the context changes threads every frame. Each read-back must show that frame's
// colour, not the previous one.
TEST_F(ContextFixture, TwoThreadsRenderInTurn) {
    ASSERT_TRUE(context);
    for (int frame = 0; frame < 12; ++frame) {
        if (frame % 2 == 0) {
            std::thread renderer([&] { renderFrame(1, 0, 0); });
            renderer.join();
            EXPECT_EQ(presentedPixel(), (std::array<int, 4>{255, 0, 0, 255})) << frame;
        } else {
            renderFrame(0, 1, 0);
            EXPECT_EQ(presentedPixel(), (std::array<int, 4>{0, 255, 0, 255})) << frame;
        }
    }
}

// The display link's thread renders every refresh; the main thread stops the link, renders a frame
// of its own and starts the link again, as notification frames do.
struct LinkRendering {
    // Shared with the link's callback. linkFrames is atomic because the link's thread increments
    // it while the test's thread polls it.
    const ContextFixture* fixture;
    std::atomic<int> linkFrames{0};
};

// Each call renders a blue frame from the link's thread and only then counts it, so a higher count
// means a whole frame has been flushed.
CVReturn renderFromLink(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags,
                        CVOptionFlags*, void* context) {
    auto* state = static_cast<LinkRendering*>(context);
    state->fixture->renderFrame(0, 0, 1);
    state->linkFrames.fetch_add(1);
    return kCVReturnSuccess;
}

// Each turn waits for a link frame, stops the link, renders yellow on the main thread, checks that
// yellow was presented, and restarts the link. The check fails if a callback still renders after
// the stop. The final wait makes the closing blue read-back show that the link rendered again
// after its last restart.
TEST_F(ContextFixture, TheDisplayLinkAndTheMainThreadTakeTurns) {
    ASSERT_TRUE(context);
    LinkRendering state{this};
    CVDisplayLinkRef link = nullptr;
    ASSERT_EQ(CVDisplayLinkCreateWithCGDisplay(CGMainDisplayID(), &link), kCVReturnSuccess);
    CVDisplayLinkSetOutputCallback(link, renderFromLink, &state);
    CVDisplayLinkStart(link);
    for (int turn = 0; turn < 5; ++turn) {
        const int before = state.linkFrames.load();
        while (state.linkFrames.load() == before) {
            std::this_thread::yield();
        }
        CVDisplayLinkStop(link);
        renderFrame(1, 1, 0);
        EXPECT_EQ(presentedPixel(), (std::array<int, 4>{255, 255, 0, 255})) << turn;
        CVDisplayLinkStart(link);
    }
    const int before = state.linkFrames.load();
    while (state.linkFrames.load() == before) {
        std::this_thread::yield();
    }
    CVDisplayLinkStop(link);
    EXPECT_EQ(presentedPixel(), (std::array<int, 4>{0, 0, 255, 255}));
    CVDisplayLinkRelease(link);
}

// A context is made with the surface opacity asked for at once; setValues changes it later.
TEST(OpenGLContext, IsMadeWithTheSurfaceOpacityAskedFor) {
    HeadlessApp app;
    const std::array<NSOpenGLPixelFormatAttribute, 6> attributes{73, 72, 5, 12, 24, 0};
    const auto format = NSOpenGLPixelFormat::initWithAttributes(attributes);
    struct Case {
        std::optional<GLint> asked; // none: the default
        GLint opacity;
        bool opaque;
    };
    // Each case checks the opacity the context was made with: the default is opaque and reads back
    // as 1. setValues then flips the surface, and wasMadeOpaque keeps the value from creation.
    for (const Case& c : {Case{std::nullopt, 1, true}, Case{1, 1, true}, Case{0, 0, false}}) {
        const auto context = c.asked
                                 ? NSOpenGLContext::initWithFormat(format.get(), nullptr, *c.asked)
                                 : NSOpenGLContext::initWithFormat(format.get(), nullptr);
        ASSERT_TRUE(context);
        const auto* platform =
            dynamic_cast<headless::HeadlessGLContext*>(context->platformContext());
        ASSERT_NE(platform, nullptr);
        EXPECT_EQ(platform->wasMadeOpaque(), c.opaque) << c.opacity;
        EXPECT_EQ(platform->isSurfaceOpaque(), c.opaque) << c.opacity;
        GLint read = -1;
        EXPECT_TRUE(context->getValues(&read, NSOpenGLCPSurfaceOpacity));
        EXPECT_EQ(read, c.opacity);
        const GLint other = c.opaque ? 0 : 1;
        context->setValues(&other, NSOpenGLCPSurfaceOpacity);
        EXPECT_EQ(platform->isSurfaceOpaque(), !c.opaque) << c.opacity;
        EXPECT_EQ(platform->wasMadeOpaque(), c.opaque) << c.opacity;
    }
}

TEST(OpenGLContext, NoContextWithoutAnApplicationOrAFormat) {
    // An empty list decodes, but with no HeadlessApp alive no context is made. With one, a null
    // format still gives none.
    const std::array<NSOpenGLPixelFormatAttribute, 1> attributes{0};
    const auto format = NSOpenGLPixelFormat::initWithAttributes(attributes);
    EXPECT_EQ(NSOpenGLContext::initWithFormat(format.get(), nullptr), nullptr);
    HeadlessApp app;
    EXPECT_EQ(NSOpenGLContext::initWithFormat(nullptr, nullptr), nullptr);
}

} // namespace
} // namespace glimra::appkit
