// The example compositions load without a single complaint and draw what they promise; the demo
// speaks the application protocol as its title says; the examples of the format document play.

#include "engine/composition.h"
#include "engine/plugins.h"
#include "engine/renderer.h"
#include "platform/gl/offscreen_context.h"
#include "tests/foundation/test_support.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace glimra;
using namespace glimra::engine;
using foundation::Dictionary;
using foundation::NSEvent;
using foundation::NSEventType;
using foundation::Object;
using glimra::test::StderrCapture;

namespace {

// The folder of example compositions and the path of the format document, both given as
// preprocessor definitions.
const std::string examples = GLIMRA_EXAMPLES;
const std::string formatDocument = GLIMRA_FORMAT_DOCUMENT;

// Reads the whole file as text and parses its bytes into a composition.
std::shared_ptr<QCComposition> load(const std::string& name) {
    const std::string text = glimra::test::readFile(examples + "/" + name);
    return QCComposition::compositionWithData(foundation::Bytes(text.begin(), text.end()));
}

class Examples : public ::testing::Test {
protected:
    // Every test draws into a 320 × 200 offscreen context, and the pixel positions checked below
    // are worked out for that size. A failed creation stops the test and shows the reported error.
    void SetUp() override {
        std::string error;
        context_ = gl::OffscreenContext::create({}, 320, 200, &error);
        ASSERT_TRUE(context_) << error;
    }

    // Builds a renderer for an example on the fixture's context. The check is non-fatal, so
    // callers still assert on the result before using it.
    std::unique_ptr<QCRenderer> play(const std::string& name) {
        auto renderer = QCRenderer::initWithCGLContext(context_.get(), &context_->pixelFormat(),
                                                       nullptr, load(name));
        EXPECT_TRUE(renderer) << name;
        return renderer;
    }

    // A renderer for the composition a document spells out as XML.
    std::unique_ptr<QCRenderer> playText(const std::string& xml) {
        return QCRenderer::initWithCGLContext(
            context_.get(), &context_->pixelFormat(), nullptr,
            QCComposition::compositionWithData(foundation::Bytes(xml.begin(), xml.end())));
    }

    // Passes the pointer in 0-to-1 frame coordinates, (0.5, 0.5) by default, plus an optional
    // event as render arguments. A frame that fails to render is recorded as a failure.
    void frame(QCRenderer& renderer, double time, foundation::NSPoint mouse = {0.5, 0.5},
               const NSEvent* event = nullptr) {
        Dictionary arguments;
        arguments.setObject(Object::point(mouse), QCRenderer::mouseLocationKey);
        if (event) {
            arguments.setObject(Object::event(*event), QCRenderer::eventKey);
        }
        EXPECT_TRUE(renderer.renderAtTime(time, arguments));
    }

    // The pixel at (x, y) pixels from the frame's lower-left corner, as red, green, blue.
    std::array<int, 3> pixel(int x, int y) {
        // The buffer stores the top row first at four bytes per pixel, so y is flipped: in the
        // 200-row frame, y = 0 reads buffer row 199.
        const gl::PixelBuffer pixels = context_->readPixels();
        const std::size_t at = (static_cast<std::size_t>(pixels.height - 1 - y) *
                                    static_cast<std::size_t>(pixels.width) +
                                static_cast<std::size_t>(x)) *
                               4u;
        // An index past the buffer is reported, and black is returned instead of reading out of
        // range.
        EXPECT_GT(pixels.rgba.size(), at + 2);
        if (pixels.rgba.size() <= at + 2) {
            return {};
        }
        return {pixels.rgba[at], pixels.rgba[at + 1], pixels.rgba[at + 2]};
    }

    // Created again for each test; renderers are handed its raw pointer.
    std::unique_ptr<gl::OffscreenContext> context_;
};

// The example plug-in, loaded once for the process (another test may have loaded it already).
bool loadExamplePlugIn() {
    // The static local runs the lambda once per process. Its result tells whether loading the
    // plug-in folder registered a patch class named Lissajous.
    static const bool loaded = [] {
        QCPatch::loadPlugInsInFolder(std::string(GLIMRA_BINARY_DIR) + "/plugins");
        return GFNodeManager::sharedNodeManager()->registry().contains("Lissajous");
    }();
    return loaded;
}

// Every example in the folder is played by the tests below; a new one is added to this list.
const std::vector<std::string> exampleFiles{"basics.qtz", "demo.qtz", "lissajous.qtz",
                                            "minimal.qtz", "plasma.qtz"};

// True when each of the three channels is within the tolerance of its expected value, bounds
// included; the default tolerance is 3 out of 255.
bool near(const std::array<int, 3>& pixel, const std::array<int, 3>& expected, int tolerance = 3) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(pixel.at(i) - expected.at(i)) > tolerance) {
            return false;
        }
    }
    return true;
}

// Directory entries come in no set order, so they are sorted first. exampleFiles must therefore
// list every .qtz file in sorted order.
TEST_F(Examples, EveryExampleIsPlayedHere) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(examples)) {
        if (entry.path().extension() == ".qtz") {
            found.push_back(entry.path().filename().string());
        }
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, exampleFiles);
}

TEST_F(Examples, LoadAndDrawWithoutComplaint) {
    // Loaded first because the loop below plays lissajous.qtz.
    ASSERT_TRUE(loadExamplePlugIn());
    for (const std::string& name : exampleFiles) {
        SCOPED_TRACE(name);
        // Standard error is captured for each example, so any message printed while loading or
        // drawing fails the check after the frames.
        StderrCapture log;
        auto renderer = play(name);
        ASSERT_TRUE(renderer);
        for (int i = 0; i < 3; ++i) {
            // Three frames, 1/30 s apart.
            frame(*renderer, i / 30.0);
        }
        EXPECT_EQ(log.text(), "");
        // Something other than black was drawn somewhere along the middle row.
        const gl::PixelBuffer pixels = context_->readPixels();
        int brightest = 0;
        for (int x = 0; x < 320; ++x) {
            // Row 100 of 200 is the middle row whichever way the buffer runs, and 320 is the
            // fixture's width.
            const std::size_t at = (100u * 320u + static_cast<std::size_t>(x)) * 4u;
            ASSERT_GT(pixels.rgba.size(), at + 2);
            brightest =
                std::max(brightest, pixels.rgba[at] + pixels.rgba[at + 1] + pixels.rgba[at + 2]);
        }
        // The brightest pixel's channel sum must exceed 30, out of a possible 765.
        EXPECT_GT(brightest, 30);
    }
    auto plasma = play("plasma.qtz");
    // The plasma example publishes these two inputs in this order, and setting one by its key is
    // accepted.
    EXPECT_EQ(plasma->inputKeys(), (std::vector<std::string>{"scale", "speed"}));
    EXPECT_TRUE(plasma->setValue(Object::real(2), "speed"));
}

// The minimal example's square and the demo's marker sit under the pointer wherever it goes.
TEST_F(Examples, DrawingFollowsThePointer) {
    struct Case {
        const char* file;
        std::array<int, 3> underPointer;
    };
    // Pointer (0.25, 0.75) is pixel (0.25 × 320, 0.75 × 200) = (80, 150). The opposite quadrant at
    // (240, 50) shows the background colour, and the two swap once the pointer moves.
    for (const Case& example : {Case{"minimal.qtz", {0xf2, 0xb1, 0x34}}}) {
        SCOPED_TRACE(example.file);
        auto renderer = play(example.file);
        ASSERT_TRUE(renderer);
        frame(*renderer, 0, {0.25, 0.75});
        EXPECT_TRUE(near(pixel(80, 150), example.underPointer));
        EXPECT_TRUE(near(pixel(240, 50), {0x1c, 0x23, 0x33}));
        frame(*renderer, 0.1, {0.75, 0.25});
        EXPECT_TRUE(near(pixel(240, 50), example.underPointer));
        EXPECT_TRUE(near(pixel(80, 150), {0x1c, 0x23, 0x33}));
    }
    auto demo = play("demo.qtz");
    ASSERT_TRUE(demo);
    // The demo's marker only has to be near white under the pointer, with every channel above 200.
    for (const auto& [mouse, x, y] : {std::tuple{foundation::NSPoint{0.25, 0.75}, 80, 150},
                                      std::tuple{foundation::NSPoint{0.75, 0.25}, 240, 50}}) {
        frame(*demo, 0.5, mouse);
        const auto under = pixel(x, y);
        EXPECT_GT(std::min({under[0], under[1], under[2]}), 200) << x << ", " << y;
    }
}

// The plug-in's patch places each diamond on its own figure: at time 0 the last one is at
// x = 0.8 sin(2π · −0.15), y = 0.
TEST_F(Examples, ThePlugInExampleTracesItsFigures) {
    ASSERT_TRUE(loadExamplePlugIn());
    auto renderer = play("lissajous.qtz");
    ASSERT_TRUE(renderer);
    frame(*renderer, 0);
    // At time 0, x = 0.8 × sin(−0.3π) ≈ −0.647, which maps to (−0.647 + 1) / 2 × 320 ≈ 57 pixels,
    // and y = 0 is row 100. The corner pixel shows the background.
    EXPECT_TRUE(near(pixel(57, 100), {0x5c, 0xc8, 0xff}));
    EXPECT_TRUE(near(pixel(10, 10), {0x10, 0x13, 0x1c}));
    // A quarter of the y period later every diamond is at the top of its figure.
    frame(*renderer, 0.125);
    // 0.125 s being a quarter period makes the y period half a second, and by then (57, 100) shows
    // background.
    EXPECT_TRUE(near(pixel(57, 100), {0x10, 0x13, 0x1c}));
    // The plug-in example publishes these two inputs, in this order.
    EXPECT_EQ(renderer->inputKeys(), (std::vector<std::string>{"frequencyX", "frequencyY"}));
}

// The chained assignment gives characters and charactersIgnoringModifiers the same string.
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

    // The application input carries stored preferences with a click count of 7, and it is sent
    // again before every frame.
    Dictionary app;
    app.setObject(Object::dictionary([] {
                      Dictionary prefs;
                      prefs.setObject(Object::integer(7), "clicks");
                      return prefs;
                  }()),
                  "applicationPreferences");
    double time = 0;
    // Each step resends the application input and renders one frame 1/60 s after the last. The
    // pointer stays at (0.75, 0.5) unless one is given.
    const auto step = [&](const NSEvent* event = nullptr, foundation::NSPoint mouse = {0.75, 0.5}) {
        renderer->setValue(Object::dictionary(app), "_protocolInput_NSApplication");
        frame(*renderer, time += 1.0 / 60, mouse, event);
    };
    // A press takes two frames, one with the key-down and one with the key-up.
    const auto press = [&](std::uint16_t code, const char* characters) {
        const NSEvent down = keyEvent(NSEventType::KeyDown, code, characters);
        const NSEvent up = keyEvent(NSEventType::KeyUp, code, characters);
        step(&down);
        step(&up);
    };
    // These readers take the output dictionaries from whichever renderer the variable holds when
    // called, which matters once it is replaced below.
    const auto windowOut = [&](std::string_view key) {
        return renderer->valueForOutputKey("_protocolOutput_NSWindow").objectForKey(key);
    };
    const auto appOut = [&](std::string_view key) {
        return renderer->valueForOutputKey("_protocolOutput_NSApplication").objectForKey(key);
    };
    // A missing or non-string title turns into a placeholder, so a failed comparison prints text
    // instead of dereferencing null.
    const auto title = [&] {
        const std::string* text = windowOut("windowTitle").stringValue();
        return text ? *text : std::string("(no title)");
    };
    const std::string keys = " — f full screen · l level · h cursor · space colours · q quit";

    // The title shows the pointer as given, level 1 named normal, and the stored 7 clicks.
    step(nullptr, {0.25, 0.75});
    EXPECT_EQ(title(), "Glimra Demo — pointer 0.25, 0.75 — level: normal — 7 clicks" + keys);
    EXPECT_FALSE(windowOut("windowFullscreen").boolValue());
    EXPECT_EQ(windowOut("windowLevel").intValue(), 1);
    EXPECT_TRUE(windowOut("windowHasShadow").boolValue());
    EXPECT_TRUE(windowOut("windowOpaque").boolValue());
    EXPECT_FALSE(appOut("hideMouse").boolValue());
    EXPECT_FALSE(appOut("applicationShouldTerminate").boolValue());

    // The background is a colour object, a dark shade of the scene's hue; space moves the hue on.
    const foundation::NSColor* background = windowOut("windowBackgroundColor").colorValue();
    ASSERT_NE(background, nullptr);
    EXPECT_LT(std::max({background->red, background->green, background->blue}), 0.2);
    const foundation::NSColor before = *background;
    // The space press uses key code 49, and the summed channel change must exceed 0.02.
    press(49, " ");
    const foundation::NSColor* after = windowOut("windowBackgroundColor").colorValue();
    ASSERT_NE(after, nullptr);
    EXPECT_GT(std::abs(after->red - before.red) + std::abs(after->green - before.green) +
                  std::abs(after->blue - before.blue),
              0.02);

    // f toggles full screen, on each press.
    press(3, "f");
    EXPECT_TRUE(windowOut("windowFullscreen").boolValue());
    // A frame without events leaves full screen as it was; only a new press flips it.
    step();
    EXPECT_TRUE(windowOut("windowFullscreen").boolValue());
    press(3, "f");
    EXPECT_FALSE(windowOut("windowFullscreen").boolValue());

    // l goes round the five levels, and the title names each.
    for (const auto& [level, name] :
         {std::pair{2, "floating"}, std::pair{3, "screen saver"}, std::pair{4, "shielding"},
          std::pair{0, "desktop"}, std::pair{1, "normal"}}) {
        // Starting from level 1, each press moves up by one to 4, then wraps to 0 and back to 1.
        // The title names the level followed by an em dash.
        press(37, "l");
        EXPECT_EQ(windowOut("windowLevel").intValue(), level);
        EXPECT_NE(title().find(std::string("level: ") + name + " —"), std::string::npos) << title();
    }

    // Clicks are counted on from the stored preference, into the preferences and the title.
    NSEvent down;
    down.type = NSEventType::LeftMouseDown;
    NSEvent up;
    up.type = NSEventType::LeftMouseUp;
    // Down, up, down makes two presses. The input still says 7 every frame, yet both the output
    // preferences and the title reach 9.
    step(&down);
    step(&up);
    step(&down);
    EXPECT_EQ(appOut("applicationPreferences").objectForKey("clicks").intValue(), 9);
    EXPECT_NE(title().find("— 9 clicks —"), std::string::npos) << title();

    // h hides the cursor and shows it again.
    press(4, "h");
    EXPECT_TRUE(appOut("hideMouse").boolValue());
    press(4, "h");
    EXPECT_FALSE(appOut("hideMouse").boolValue());

    // q quits, and so does Escape.
    const NSEvent q = keyEvent(NSEventType::KeyDown, 12, "q");
    // q is sent as a key-down only, and that alone requests termination.
    step(&q);
    EXPECT_TRUE(appOut("applicationShouldTerminate").boolValue());
    // A fresh renderer starts without the termination request, so Escape is checked on its own.
    // The lambdas follow the new renderer because they capture the variable by reference.
    auto again = play("demo.qtz");
    ASSERT_TRUE(again);
    renderer = std::move(again);
    step();
    EXPECT_FALSE(appOut("applicationShouldTerminate").boolValue());
    const NSEvent escape = keyEvent(NSEventType::KeyDown, 53, "\x1b");
    step(&escape);
    EXPECT_TRUE(appOut("applicationShouldTerminate").boolValue());
}

// The composition given under a heading of docs/composition-format.md.
std::string documentedComposition(const std::string& heading) {
    // Finds the heading as a whole line, then the first fenced block after it that opens with an
    // XML declaration. begin skips the seven characters of "```xml" and its newline, and the block
    // ends at the next fence. Any miss is recorded, and an empty string is returned.
    const std::string document = glimra::test::readFile(formatDocument);
    const std::size_t section = document.find("\n" + heading + "\n");
    EXPECT_NE(section, std::string::npos) << heading;
    const std::size_t start = document.find("```xml\n<?xml", section);
    EXPECT_NE(start, std::string::npos) << heading;
    if (section == std::string::npos || start == std::string::npos) {
        return {};
    }
    const std::size_t begin = start + 7;
    const std::size_t end = document.find("```", begin);
    EXPECT_NE(end, std::string::npos) << heading;
    return end == std::string::npos ? std::string() : document.substr(begin, end - begin);
}

// The worked example of docs/composition-format.md is a working composition.
TEST_F(Examples, TheFormatDocumentsWorkedExamplePlays) {
    const std::string xml = documentedComposition("## A worked example");
    ASSERT_FALSE(xml.empty());

    StderrCapture log;
    auto renderer = playText(xml);
    ASSERT_TRUE(renderer);
    // The window width reaches the composition through the NSWindow protocol input before the
    // first frame.
    Dictionary window;
    window.setObject(Object::real(640), "windowWidth");
    renderer->setValue(Object::dictionary(window), "_protocolInput_NSWindow");
    frame(*renderer, 0, {0.25, 0.5});
    const NSEvent f = keyEvent(NSEventType::KeyDown, 3, "f");
    // In the title, pointer x 0.25 reads −0.50 and y 0.5 reads 0.00. The f key-down in this second
    // frame requests full screen.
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

// The background colour example gives the window a colour object, the colour it clears with.
TEST_F(Examples, TheFormatDocumentsBackgroundColourExamplePlays) {
    const std::string xml = documentedComposition("### The window's background colour");
    ASSERT_FALSE(xml.empty());
    StderrCapture log;
    auto renderer = playText(xml);
    ASSERT_TRUE(renderer);
    frame(*renderer, 0);
    EXPECT_EQ(log.text(), "");
    const Object requests = renderer->valueForOutputKey("_protocolOutput_NSWindow");
    const foundation::NSColor* colour = requests.objectForKey("windowBackgroundColor").colorValue();
    ASSERT_NE(colour, nullptr);
    EXPECT_DOUBLE_EQ(colour->red, 0.2);
    EXPECT_DOUBLE_EQ(colour->green, 0.1);
    EXPECT_DOUBLE_EQ(colour->blue, 0.4);
    EXPECT_DOUBLE_EQ(colour->alpha, 1);
    // The clear colour in bytes is 0.2 × 255 = 51, 0.1 × 255 = 25.5 and 0.4 × 255 = 102. Green may
    // therefore read 25 or 26, both within a tolerance of 1 around 26.
    EXPECT_TRUE(near(pixel(160, 100), {51, 26, 102}, 1));
    EXPECT_TRUE(requests.objectForKey("windowHasShadow").boolValue());
    EXPECT_TRUE(requests.objectForKey("windowOpaque").boolValue());
}

} // namespace
