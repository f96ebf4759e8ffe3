// The example compositions load without a single complaint, draw, and the demo speaks the
// application protocol as its title promises.

#include "engine/composition.h"
#include "engine/renderer.h"
#include "platform/gl/offscreen_context.h"
#include "tests/foundation/test_support.h"

#include <gtest/gtest.h>
#include <string>

using namespace glimra;
using namespace glimra::engine;
using foundation::Dictionary;
using foundation::NSEvent;
using foundation::NSEventType;
using foundation::Object;
using glimra::test::StderrCapture;

namespace {

const std::string examples = GLIMRA_EXAMPLES;
const std::string formatDocument = GLIMRA_FORMAT_DOCUMENT;

std::shared_ptr<QCComposition> load(const std::string& name) {
    const std::string text = glimra::test::readFile(examples + "/" + name);
    return QCComposition::compositionWithData(foundation::Bytes(text.begin(), text.end()));
}

class Examples : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        context_ = gl::OffscreenContext::create({}, 320, 200, &error);
        ASSERT_TRUE(context_) << error;
    }

    std::unique_ptr<QCRenderer> play(const std::string& name) {
        auto renderer = QCRenderer::initWithCGLContext(context_.get(), &context_->pixelFormat(),
                                                       nullptr, load(name));
        EXPECT_TRUE(renderer) << name;
        return renderer;
    }

    void frame(QCRenderer& renderer, double time, foundation::NSPoint mouse = {0.5, 0.5},
               const NSEvent* event = nullptr) {
        Dictionary arguments;
        arguments.setObject(Object::point(mouse), QCRenderer::mouseLocationKey);
        if (event) {
            arguments.setObject(Object::event(*event), QCRenderer::eventKey);
        }
        EXPECT_TRUE(renderer.renderAtTime(time, arguments));
    }

    std::unique_ptr<gl::OffscreenContext> context_;
};

TEST_F(Examples, LoadAndDrawWithoutComplaint) {
    for (const char* name : {"demo.qtz", "plasma.qtz", "basics.qtz"}) {
        SCOPED_TRACE(name);
        StderrCapture log;
        auto renderer = play(name);
        ASSERT_TRUE(renderer);
        for (int i = 0; i < 3; ++i) {
            frame(*renderer, i / 30.0);
        }
        EXPECT_EQ(log.text(), "");
        // Something other than black was drawn in the middle.
        const gl::PixelBuffer pixels = context_->readPixels();
        const std::size_t middle = (100u * 320u + 160u) * 4u;
        ASSERT_GT(pixels.rgba.size(), middle + 2);
        EXPECT_GT(pixels.rgba[middle] + pixels.rgba[middle + 1] + pixels.rgba[middle + 2], 30);
    }
    auto plasma = play("plasma.qtz");
    EXPECT_EQ(plasma->inputKeys(), (std::vector<std::string>{"scale", "speed"}));
    EXPECT_TRUE(plasma->setValue(Object::real(2), "speed"));
}

NSEvent keyEvent(NSEventType type, std::uint16_t code, const char* characters) {
    NSEvent event;
    event.type = type;
    event.keyCode = code;
    event.characters = event.charactersIgnoringModifiers = characters;
    return event;
}

TEST_F(Examples, TheDemoSpeaksTheApplicationProtocol) {
    const auto composition = load("demo.qtz");
    ASSERT_TRUE(composition);
    EXPECT_EQ(composition->protocols(), std::vector<std::string>{"velorn.MoirantApplication"});
    auto renderer = play("demo.qtz");
    ASSERT_TRUE(renderer);

    Dictionary window;
    window.setObject(Object::real(800), "windowWidth");
    window.setObject(Object::real(500), "windowHeight");
    Dictionary app;
    app.setObject(Object::dictionary([] {
                      Dictionary prefs;
                      prefs.setObject(Object::integer(7), "clicks");
                      return prefs;
                  }()),
                  "applicationPreferences");
    double time = 0;
    const auto step = [&](const NSEvent* event = nullptr, foundation::NSPoint mouse = {0.75, 0.5}) {
        renderer->setValue(Object::dictionary(window), "_protocolInput_NSWindow");
        renderer->setValue(Object::dictionary(app), "_protocolInput_NSApplication");
        frame(*renderer, time += 1.0 / 60, mouse, event);
    };
    const auto windowOut = [&](std::string_view key) {
        return renderer->valueForOutputKey("_protocolOutput_NSWindow").objectForKey(key);
    };
    const auto appOut = [&](std::string_view key) {
        return renderer->valueForOutputKey("_protocolOutput_NSApplication").objectForKey(key);
    };

    step();
    EXPECT_EQ(*windowOut("windowTitle").stringValue(),
              "Glimra Demo — 800 × 500 — pointer 0.50, 0.00 — 7 clicks, 0 resizes — f: full "
              "screen, h: cursor, q: quit");
    EXPECT_FALSE(windowOut("windowFullscreen").boolValue());
    EXPECT_TRUE(windowOut("windowHasShadow").boolValue());
    EXPECT_FALSE(appOut("hideMouse").boolValue());
    EXPECT_FALSE(appOut("applicationShouldTerminate").boolValue());

    // f toggles full screen, on each press.
    const NSEvent fDown = keyEvent(NSEventType::KeyDown, 3, "f");
    const NSEvent fUp = keyEvent(NSEventType::KeyUp, 3, "f");
    step(&fDown);
    EXPECT_TRUE(windowOut("windowFullscreen").boolValue());
    step(&fUp);
    step();
    EXPECT_TRUE(windowOut("windowFullscreen").boolValue());
    step(&fDown);
    EXPECT_FALSE(windowOut("windowFullscreen").boolValue());

    // Clicks are counted on from the stored preference, into the preferences.
    NSEvent down;
    down.type = NSEventType::LeftMouseDown;
    NSEvent up;
    up.type = NSEventType::LeftMouseUp;
    step(&down);
    step(&up);
    step(&down);
    EXPECT_EQ(appOut("applicationPreferences").objectForKey("clicks").intValue(), 9);

    // A one-frame notification flag is counted once.
    window.setObject(Object::boolean(true), "windowDidResize");
    step();
    window.removeObjectForKey("windowDidResize");
    step();
    EXPECT_NE(windowOut("windowTitle").stringValue()->find("9 clicks, 1 resizes"),
              std::string::npos);

    const NSEvent h = keyEvent(NSEventType::KeyDown, 4, "h");
    step(&h);
    EXPECT_TRUE(appOut("hideMouse").boolValue());
    const NSEvent escape = keyEvent(NSEventType::KeyDown, 53, "\x1b");
    step(&escape);
    EXPECT_TRUE(appOut("applicationShouldTerminate").boolValue());
}

// The worked example of docs/composition-format.md is a working composition.
TEST_F(Examples, TheFormatDocumentsWorkedExamplePlays) {
    const std::string document = glimra::test::readFile(formatDocument);
    const std::size_t start = document.find("```xml\n<?xml");
    ASSERT_NE(start, std::string::npos);
    const std::size_t begin = start + 7;
    const std::size_t end = document.find("```", begin);
    ASSERT_NE(end, std::string::npos);
    const std::string xml = document.substr(begin, end - begin);

    StderrCapture log;
    auto renderer = QCRenderer::initWithCGLContext(
        context_.get(), &context_->pixelFormat(), nullptr,
        QCComposition::compositionWithData(foundation::Bytes(xml.begin(), xml.end())));
    ASSERT_TRUE(renderer);
    Dictionary window;
    window.setObject(Object::real(640), "windowWidth");
    renderer->setValue(Object::dictionary(window), "_protocolInput_NSWindow");
    frame(*renderer, 0, {0.25, 0.5});
    const NSEvent f = keyEvent(NSEventType::KeyDown, 3, "f");
    frame(*renderer, 0.1, {0.25, 0.5}, &f);
    EXPECT_EQ(log.text(), "");
    const Object requests = renderer->valueForOutputKey("_protocolOutput_NSWindow");
    EXPECT_EQ(*requests.objectForKey("windowTitle").stringValue(),
              "Pointer at -0.50, 0.00 in a window 640 points wide (f: full screen, q: quit)");
    EXPECT_TRUE(requests.objectForKey("windowFullscreen").boolValue());
    EXPECT_TRUE(requests.objectForKey("windowHasShadow").boolValue());
    EXPECT_FALSE(renderer->valueForOutputKey("_protocolOutput_NSApplication")
                     .objectForKey("applicationShouldTerminate")
                     .boolValue());
}

} // namespace
