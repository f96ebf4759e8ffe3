/*
 * Tests the Clear, Sprite, Billboard, Shader and Image patches through the fixture. Each test sets
 * input ports, draws one or more frames and probes pixels against expected RGBA values within a
 * small tolerance. Where a patch should complain, the test captures stderr and counts matching log
 * lines, which checks that each problem is reported exactly once across repeated frames and that
 * the rest of the frame still draws. Shared helpers build small images, patch states and the
 * background Clear.
 */
#include "engine/render/image_codec.h"
#include "engine/render/shader_patch.h"
#include "render_fixture.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace glimra::engine::render::testing {
namespace {

using foundation::Object;

// Straight RGBA rows top-down: top-left red, top-right green, bottom-left blue, bottom-right white.
ImageRef quadrantImage() {
    // Sixteen bytes: four opaque pixels in the order top-left, top-right, bottom-left,
    // bottom-right.
    return Image::make(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
}

// Builds w * h opaque pixels; a zero width or height gives an empty pixel list.
ImageRef solidImage(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < w * h; ++i) {
        pixels.insert(pixels.end(), {r, g, b, 255});
    }
    return Image::make(w, h, std::move(pixels));
}

// A line that contains the substring counts once, however often the substring occurs in it. An
// empty substring matches every line, so countLines(log, "") counts the lines of the log. A
// trailing newline adds no empty line, so "a\nb\n" gives 2, and an empty text gives 0.
int countLines(const std::string& text, const std::string& containing) {
    int count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (text.substr(start, end - start).find(containing) != std::string::npos) {
            ++count;
        }
        start = end + 1;
    }
    return count;
}

Object shaderState(const std::string& source) {
    return state({{"fragmentShader", Object::string(source)}});
}

// ASSERT_TRUE inside this void helper only returns from set, so the calling test carries on after
// a missing port.
void set(Patch& patch, const char* key, const Value& value) {
    InputPort* port = patch.input(key);
    ASSERT_TRUE(port) << key;
    port->setValue(value);
}

// What clearToBackground's 0.2, 0.4, 0.6 reads back as: 0.2 * 255 = 51, 0.4 * 255 = 102, 0.6 * 255
// = 153.
const Rgba background = {51, 102, 153, 255};

class RenderPatches : public RenderFixture {
protected:
    // Makes a new Clear on every call, so looping tests get fresh patches for each case.
    Patch& clearToBackground() {
        Patch& clear = make("Clear");
        set(clear, "color", color(0.2, 0.4, 0.6));
        return clear;
    }
};

TEST_F(RenderPatches, ClearFillsTheFrame) {
    Patch& clear = make("Clear");
    set(clear, "color", color(1, 0.5, 0, 1));
    const gl::PixelBuffer pixels = draw({&clear});
    // Two opposite corners and the centre stand in for the whole frame. The green of 0.5 is 127.5,
    // which reads back within tolerance of 128.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{199, 99}, std::pair{100, 50}}) {
        EXPECT_TRUE(near(pixelAt(pixels, x, y), {255, 128, 0, 255}));
    }
}

// Composition units run -1..1 across the 200 pixels and -0.5..0.5 up the 100: a sprite's edges
// fall on exact pixel boundaries, checked from both sides.
TEST_F(RenderPatches, SpriteCoversItsRectangle) {
    struct Case {
        const char* name;
        double x, y, w, h, rotation;
        int left, top, right, bottom; // inclusive pixels, rows from the top
    };
    // The sprite is centred on x, y. Pixel x is (u + 1) * 100 and the row is (0.5 - v) * 100. For
    // "offset", u runs from -0.05 to 0.45, giving pixels 95..144, and v runs from -0.05 to 0.25,
    // giving rows 25..54. A quarter turn swaps the extents to 30 pixels by 50 rows about the
    // centre, so 85..114 across and 25..74 down. A turn of -180 degrees covers the same pixels as
    // no turn.
    const Case cases[] = {
        {"offset", 0.2, 0.1, 0.5, 0.3, 0, 95, 25, 144, 54},
        {"rotated a quarter turn", 0, 0, 0.5, 0.3, 90, 85, 25, 114, 74},
        {"rotated a half turn backwards", 0.2, 0.1, 0.5, 0.3, -180, 95, 25, 144, 54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Patch& clear = clearToBackground();
        Patch& sprite = make("Sprite");
        set(sprite, "x", Value::number(c.x));
        set(sprite, "y", Value::number(c.y));
        set(sprite, "width", Value::number(c.w));
        set(sprite, "height", Value::number(c.h));
        set(sprite, "rotation", Value::number(c.rotation));
        set(sprite, "color", color(1, 0, 0));
        const gl::PixelBuffer pixels = draw({&clear, &sprite});
        const int midX = (c.left + c.right) / 2;
        const int midY = (c.top + c.bottom) / 2;
        const Rgba red = {255, 0, 0, 255};
        EXPECT_TRUE(near(pixelAt(pixels, c.left, c.top), red));
        EXPECT_TRUE(near(pixelAt(pixels, c.right, c.bottom), red));
        // One pixel past each edge must still be background, so an extent that is off by one in
        // either direction fails.
        EXPECT_TRUE(near(pixelAt(pixels, c.left - 1, midY), background));
        EXPECT_TRUE(near(pixelAt(pixels, c.right + 1, midY), background));
        EXPECT_TRUE(near(pixelAt(pixels, midX, c.top - 1), background));
        EXPECT_TRUE(near(pixelAt(pixels, midX, c.bottom + 1), background));
    }
}

TEST_F(RenderPatches, SpriteBlendingModes) {
    struct Case {
        std::int64_t blending;
        Rgba expected;
    };
    // Colour (1, 0.5, 0) at half alpha over (0.2, 0.4, 0.6).
    const Case cases[] = {
        {0, {153, 115, 77, 255}},  // over
        {1, {179, 166, 153, 255}}, // add
        {2, {255, 128, 0, 128}},   // replace
        {3, {51, 77, 77, 255}},    // multiply
        {7, {153, 115, 77, 255}},  // unknown: over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blending);
        Patch& clear = clearToBackground();
        Patch& sprite = make("Sprite");
        set(sprite, "width", Value::number(2));
        set(sprite, "height", Value::number(1));
        set(sprite, "color", color(1, 0.5, 0, 0.5));
        set(sprite, "blending", Value::index(c.blending));
        EXPECT_TRUE(near(pixelAt(draw({&clear, &sprite}), 100, 50), c.expected));
    }
}

TEST_F(RenderPatches, SpriteShowsItsImageUprightAndTinted) {
    Patch& clear = clearToBackground();
    Patch& sprite = make("Sprite");
    set(sprite, "image", Value::image(quadrantImage()));
    set(sprite, "color", color(0.5, 1, 1));
    // x -0.5..0.5 is pixels 50..149; y -0.5..0.5 is the whole height.
    const gl::PixelBuffer pixels = draw({&clear, &sprite});
    // The colour multiplies the image, so red becomes 128 and white becomes (128, 255, 255). Each
    // probe sits a few pixels inside its quadrant's corner, away from where quadrants meet. Red at
    // the top left shows the image is drawn upright.
    EXPECT_TRUE(near(pixelAt(pixels, 52, 2), {128, 0, 0, 255}));
    EXPECT_TRUE(near(pixelAt(pixels, 147, 2), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixelAt(pixels, 52, 97), {0, 0, 255, 255}));
    EXPECT_TRUE(near(pixelAt(pixels, 147, 97), {128, 255, 255, 255}));
    EXPECT_TRUE(near(pixelAt(pixels, 49, 50), background));
}

TEST_F(RenderPatches, BillboardTakesItsHeightFromTheImage) {
    Patch& clear = clearToBackground();
    Patch& billboard = make("Billboard");
    // A billboard has no height port; it takes its height from the image's proportions.
    EXPECT_EQ(billboard.input("height"), nullptr);
    EXPECT_TRUE(near(pixelAt(draw({&clear, &billboard}), 100, 50), background))
        << "a billboard without an image draws nothing";

    set(billboard, "image", Value::image(solidImage(4, 2, 0, 255, 0)));
    // The same patch is drawn again once it has a 4x2 image, which gives height 1 * 2 / 4 = 0.5,
    // or 50 rows.
    const gl::PixelBuffer pixels = draw({&clear, &billboard});
    const Rgba green = {0, 255, 0, 255};
    // Width 1 and a 2:1 image: pixels 50..149 across, 25..74 down.
    EXPECT_TRUE(near(pixelAt(pixels, 50, 25), green));
    EXPECT_TRUE(near(pixelAt(pixels, 149, 74), green));
    EXPECT_TRUE(near(pixelAt(pixels, 49, 50), background));
    EXPECT_TRUE(near(pixelAt(pixels, 150, 50), background));
    EXPECT_TRUE(near(pixelAt(pixels, 100, 24), background));
    EXPECT_TRUE(near(pixelAt(pixels, 100, 75), background));
}

TEST_F(RenderPatches, UnusableSpriteNumbersDrawNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The width is set to 2 before each case, so a usable sprite would cover the centre. Each case
    // then makes one number zero, NaN or infinite, and the centre must stay background.
    const std::pair<const char*, double> cases[] = {
        {"width", 0}, {"width", nan}, {"height", inf}, {"x", -inf}, {"rotation", inf}};
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(std::string(key) + " " + std::to_string(value));
        Patch& clear = clearToBackground();
        Patch& sprite = make("Sprite");
        set(sprite, "width", Value::number(2));
        set(sprite, key, Value::number(value));
        EXPECT_TRUE(near(pixelAt(draw({&clear, &sprite}), 100, 50), background));
    }
}

TEST(ShaderPorts, UniformDeclarationsBecomePorts) {
    PatchRegistry registry;
    registerRenderPatches(registry);
    // The expected ports show how each declaration is treated. Uniforms inside comments and macros
    // are ignored without a log line. One declaration list gives gain and bias even with an
    // initializer. A vec2 splits into .x and .y. A vec3 or vec4 becomes a colour. An int becomes a
    // number, a bool a Boolean, and a sampler2D an image. Arrays, matrices, blocks and a float
    // named enable each get one log line and no port. time, resolution and mouse get no port and
    // no log line.
    const char* source = R"(
// uniform float commented;
/* uniform float
   blockComment; */
uniform lowp float gain, offsets[3], bias = max(0.5, 1.0);
uniform vec2 center;
uniform highp vec3 tint;
uniform vec4 overlay;
uniform int steps;
uniform bool invert;
uniform sampler2D photo;
uniform mat3 warp;
uniform Light { vec3 position; } light;
uniform float time;
uniform vec2 resolution, mouse;
uniform float enable;
#define HIDE uniform float hidden; \
    uniform float hiddenToo;
out vec4 fragColor;
void main() { fragColor = vec4(gain); }
)";
    ::testing::internal::CaptureStderr();
    // Only instantiation is captured, so these warnings come from scanning the source, with
    // nothing drawn yet.
    auto patch = registry.instantiate({"Shader", "s", shaderState(source)});
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(patch);

    // The ports are compared as an ordered list, so enable and blending must come first, followed
    // by uniforms in source order.
    std::vector<std::pair<std::string, PortType>> ports;
    for (const auto& input : patch->inputs()) {
        ports.emplace_back(input->key(), input->type());
    }
    const std::vector<std::pair<std::string, PortType>> expected = {
        {"enable", PortType::Boolean},  {"blending", PortType::Index},
        {"gain", PortType::Number},     {"bias", PortType::Number},
        {"center.x", PortType::Number}, {"center.y", PortType::Number},
        {"tint", PortType::Color},      {"overlay", PortType::Color},
        {"steps", PortType::Number},    {"invert", PortType::Boolean},
        {"photo", PortType::Image}};
    EXPECT_EQ(ports, expected);
    for (const char* name : {"offsets", "warp", "Light", "enable"}) {
        EXPECT_EQ(countLines(log, std::string("uniform ") + name + " "), 1) << name << "\n" << log;
    }
    EXPECT_EQ(countLines(log, "hidden"), 0) << log;
}

TEST(ShaderPorts, ScannerSurvivesUnfinishedSource) {
    // Every source stops partway through a declaration, comment or macro; the scanner must return
    // and find at most one declaration.
    for (const char* source : {"uniform", "uniform float", "uniform float a[", "uniform B {",
                               "uniform float a = (", "/* uniform float a;", "#define X \\"}) {
        SCOPED_TRACE(source);
        const auto found = scanUniformDeclarations(source);
        EXPECT_LE(found.size(), 1u);
    }
}

TEST_F(RenderPatches, ShaderDrawsWithItsUniforms) {
    Patch& shader = make("Shader", shaderState(R"(
uniform float scale;
uniform vec3 tint;
in vec2 texCoord;
out vec4 fragColor;
void main() { fragColor = vec4(texCoord.x * scale, tint.g, tint.b, 1.0); }
)"));
    set(shader, "scale", Value::number(1));
    set(shader, "tint", color(0, 0.5, 1));
    gl::PixelBuffer pixels = draw({&shader});
    for (int x : {0, 50, 100, 199}) {
        // texCoord.x is sampled at pixel centres, so red is (x + 0.5) / 200 * 255. For pixel 199
        // that is 254.4, or 254. A tolerance of 1 absorbs rounding.
        const int red = static_cast<int>(std::lround((x + 0.5) / 200 * 255));
        EXPECT_TRUE(near(pixelAt(pixels, x, 50), {red, 128, 255, 255}, 1)) << x;
    }
    set(shader, "scale", Value::number(0.5));
    // Drawing again after changing scale shows the uniform is read each frame: 254.4 * 0.5 is
    // about 127.
    pixels = draw({&shader});
    EXPECT_TRUE(near(pixelAt(pixels, 199, 50), {127, 128, 255, 255}, 1));
}

TEST_F(RenderPatches, ShaderGetsTimeResolutionMouseAndImages) {
    Patch& shader = make("Shader", shaderState(R"(#version 330 core
uniform float time;
uniform vec2 resolution;
uniform vec2 mouse;
uniform sampler2D photo;
in vec2 texCoord;
out vec4 fragColor;
void main() {
    if (texCoord.x < 0.5) {
        fragColor = vec4(time / 10.0, mouse / resolution, resolution == vec2(200.0, 100.0) ? 1.0 : 0.5);
    } else {
        fragColor = texture(photo, vec2((texCoord.x - 0.5) * 2.0, texCoord.y));
    }
}
)"));
    set(shader, "photo", Value::image(quadrantImage()));
    ExecutionContext frame;
    frame.time = 2.5;
    frame.mouseLocation = {0.25, 0.75};
    const gl::PixelBuffer pixels = draw({&shader}, frame);
    // The right half maps the whole photo upright, so probes near its corners expect the four
    // quadrant colours.
    expectPixels(pixelsOf(pixels), {
                                       {10, 50, {64, 64, 191, 255}},
                                       {101, 1, {255, 0, 0, 255}},
                                       {198, 1, {0, 255, 0, 255}},
                                       {101, 98, {0, 0, 255, 255}},
                                       {198, 98, {255, 255, 255, 255}},
                                   });
}

// A broken shader is reported in one line, once, and the rest of the frame still draws.
TEST_F(RenderPatches, ShaderCompileErrorIsLoggedOnceAndTheRestDraws) {
    Patch& clear = clearToBackground();
    Patch& shader = make("Shader", shaderState("out vec4 c;\nvoid main() {\n  c = vec4(1)\n}\n"));
    Patch& sprite = make("Sprite");
    set(sprite, "width", Value::number(0.5));
    set(sprite, "height", Value::number(0.5));
    set(sprite, "color", color(1, 0, 0));

    ::testing::internal::CaptureStderr();
    gl::PixelBuffer pixels;
    for (int frame = 0; frame < 3; ++frame) {
        pixels = draw({&clear, &shader, &sprite});
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(log, "Shader \"Shader\": fragment shader does not compile: "), 1) << log;
    // An empty substring counts every line, so the whole log must be that single report.
    EXPECT_EQ(countLines(log, ""), 1) << log;
    EXPECT_NE(log.find("0:4("), std::string::npos) << "the line number is the source's own\n"
                                                   << log;
    EXPECT_TRUE(near(pixelAt(pixels, 5, 5), background));
    EXPECT_TRUE(near(pixelAt(pixels, 100, 50), {255, 0, 0, 255}));
}

// A shader that adds 1 `terms` times in one expression (two tokens a term), so the compiler's
// expression tree is `terms` deep.
std::string longExpressionShader(std::size_t terms) {
    // For example, 3 terms give "0+1+1+1", and c's red is 3 / 3.0 = 1. A compiled shader therefore
    // always draws opaque red.
    std::string sum = "0";
    for (std::size_t i = 0; i < terms; ++i) {
        sum += "+1";
    }
    return "out vec4 c;\nvoid main() { int n = " + sum + "; c = vec4(float(n) / " +
           std::to_string(terms) + ".0, 0.0, 0.0, 1.0); }\n";
}

// Sources that would crash the driver or take it past gigabytes: refused with a log line before
// the driver sees them, and the rest of the frame draws.
TEST_F(RenderPatches, ShaderSourcesPastTheirBoundsNeverReachTheDriver) {
    // Each macro uses the previous one twice, so A30 expands to 2^30 copies of 1.0 from a source
    // only a few lines long.
    std::string doubling = "#define A0 1.0\n";
    for (int i = 1; i <= 30; ++i) {
        doubling += "#define A" + std::to_string(i) + " (A" + std::to_string(i - 1) + "+A" +
                    std::to_string(i - 1) + ")\n";
    }
    doubling += "out vec4 c;\nvoid main() { c = vec4(A30); }\n";
    struct Case {
        const char* name;
        std::string source;
        const char* reason;
    };
    // 60000 terms of two characters each make about 120000 characters in a single expression.
    const Case cases[] = {
        {"a 120 KB expression", longExpressionShader(60000), "an expression of more than 2048"},
        {"thirty doubling macros", doubling, "more than 262144 tokens"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        // Capture starts before make, so a refusal logged at instantiation is counted as well as
        // one logged at draw.
        Patch& clear = clearToBackground();
        Patch& shader = make("Shader", shaderState(c.source));
        const gl::PixelBuffer pixels = draw({&clear, &shader});
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(countLines(log, "fragment shader is not compiled: "), 1) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        // A refused shader draws nothing, so the Clear's colour stays visible at the centre.
        EXPECT_TRUE(near(pixelAt(pixels, 100, 50), background));
    }
    // Just within the bound (2048 tokens in the statement), the driver compiles and draws it.
    ::testing::internal::CaptureStderr();
    // The driver compiles the shader and nothing is logged; 1022 / 1022.0 = 1 gives red.
    Patch& shader = make("Shader", shaderState(longExpressionShader(1022)));
    const gl::PixelBuffer pixels = draw({&shader});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(near(pixelAt(pixels, 100, 50), {255, 0, 0, 255}));
}

TEST_F(RenderPatches, ShaderReportsWhatItCannotFeedOnce) {
    ::testing::internal::CaptureStderr();
    Patch& noSource = make("Shader");
    // The U macro hides hidden from the scanner, so it gets no port, and time is declared as a
    // vec2 rather than a float. Together with the missing source, each problem must produce
    // exactly one of the three log lines over three frames.
    Patch& shader = make("Shader", shaderState(R"(
#define U uniform
U float hidden;
uniform vec2 time;
out vec4 c;
void main() { c = vec4(hidden, time, 1.0); }
)"));
    for (int frame = 0; frame < 3; ++frame) {
        draw({&noSource, &shader});
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(log, "no \"fragmentShader\""), 1) << log;
    EXPECT_EQ(countLines(log, "uniform hidden has no input port"), 1) << log;
    EXPECT_EQ(countLines(log, "uniform time is not a float"), 1) << log;
    EXPECT_EQ(countLines(log, ""), 3) << log;
}

// Textures and programs belong to the context they were made in; a patch drawn into another
// context makes its own there.
TEST_F(RenderPatches, ResourcesAreMadeAgainInAnotherContext) {
    // With width 2 and the default height, the sprite fills the frame with the quadrant image. The
    // shader then blends transparent black over the left half, leaving the image, and opaque white
    // over the right half.
    Patch& sprite = make("Sprite");
    set(sprite, "width", Value::number(2));
    set(sprite, "image", Value::image(quadrantImage()));
    Patch& shader = make(
        "Shader",
        shaderState(
            "out vec4 c; void main() { c = gl_FragCoord.x < 100.0 ? vec4(0.0) : vec4(1.0); }"));
    set(shader, "blending", Value::index(0));

    std::string error;
    auto other = gl::OffscreenContext::create({}, width, height, &error);
    ASSERT_TRUE(other) << error;
    // Going back to the first context checks that its own resources still work after the other
    // context made its own.
    for (gl::OffscreenContext* context : {context_.get(), other.get(), context_.get()}) {
        const gl::PixelBuffer pixels = draw({&sprite, &shader}, {}, context);
        EXPECT_TRUE(near(pixelAt(pixels, 2, 2), {255, 0, 0, 255}));
        EXPECT_TRUE(near(pixelAt(pixels, 2, 97), {0, 0, 255, 255}));
        EXPECT_TRUE(near(pixelAt(pixels, 150, 50), {255, 255, 255, 255}));
    }
    // TearDown only releases in the fixture's context, so what the patches made in other is
    // released here while other is current and before it is destroyed.
    gl::CGLCurrentScope scope(other.get());
    RenderContext frame{other.get(), width, height};
    sprite.releaseRenderResources(frame);
    shader.releaseRenderResources(frame);
}

class ImagePatchTest : public RenderFixture {
protected:
    static std::vector<std::uint8_t> png(const ImageRef& image) {
        return *encodePNG(image->width(), image->height(), image->pixels());
    }
    // Runs the patch alone, without drawing. A composition URL lets relative paths resolve against
    // the composition's folder.
    static void run(Patch& patch, const std::string& compositionURL = {}) {
        ExecutionContext frame;
        frame.compositionURL = compositionURL;
        patch.execute(frame);
    }
};

TEST_F(ImagePatchTest, DecodesEmbeddedDataAndFeedsASprite) {
    Patch& image = make("Image");
    set(image, "data", Value::object(Object::data(png(quadrantImage()))));
    set(image, "path", Value::string("ignored-when-data-is-given.png"));
    run(image);
    const ImageRef decoded = image.output("image")->imageValue();
    ASSERT_TRUE(decoded);
    // PNG is lossless, so the decoded bytes must equal the source bytes exactly.
    EXPECT_EQ(decoded->pixels(), quadrantImage()->pixels());
    EXPECT_EQ(image.output("width")->numberValue(), 2);
    EXPECT_EQ(image.output("height")->numberValue(), 2);

    Patch& sprite = make("Sprite");
    set(sprite, "image", image.output("image")->value());
    EXPECT_TRUE(near(pixelAt(draw({&sprite}), 147, 2), {0, 255, 0, 255}));
}

TEST_F(ImagePatchTest, ReadsAFileBesideTheComposition) {
    // The process id keeps concurrently running test processes out of each other's folders.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("glimra-image-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "pictures");
    {
        const auto bytes = png(solidImage(3, 5, 10, 20, 30));
        std::ofstream(folder / "pictures" / "p.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    Patch& image = make("Image");
    set(image, "path", Value::string("pictures/p.png"));
    // The relative path resolves against the folder of the composition URL; comp.qtz itself never
    // needs to exist.
    run(image, "file://" + (folder / "comp.qtz").string());
    const ImageRef decoded = image.output("image")->imageValue();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 3);
    EXPECT_EQ(decoded->height(), 5);
    // Byte 1 is the green of the first pixel, which was written as 20.
    EXPECT_EQ(decoded->pixels()[1], 20);
    std::filesystem::remove_all(folder);
}

TEST_F(ImagePatchTest, ImagesShareTheCompositionsPixelBudget) {
    // Six Image patches sharing one file, in a composition whose budget holds two of its images.
    const auto file = Object::data(png(solidImage(20, 10, 1, 2, 3)));
    ExecutionContext frame;
    // Each image is 20 * 10 = 200 pixels. A budget of 450 admits two, leaving 450 - 400 = 50, and
    // refuses the other four with one log line each.
    frame.pixelBudget = std::make_shared<PixelBudget>(450);
    std::vector<Patch*> images;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 6; ++i) {
        Patch& image = make("Image");
        set(image, "data", Value::object(file));
        image.execute(frame);
        images.push_back(&image);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(images[0]->output("image")->imageValue());
    EXPECT_TRUE(images[1]->output("image")->imageValue());
    for (std::size_t i = 2; i < 6; ++i) {
        EXPECT_FALSE(images[i]->output("image")->imageValue());
        EXPECT_EQ(images[i]->output("width")->numberValue(), 0);
    }
    EXPECT_EQ(countLines(log, "image of 20x10 pixels is not decoded: only 50 pixels are left of "
                              "the composition's budget for decoded images"),
              4)
        << log;
    EXPECT_EQ(frame.pixelBudget->available(), 50u);

    // An image given up returns its pixels: another patch can have them.
    set(*images[0], "data", Value::object(Object::data({1, 2, 3})));
    ::testing::internal::CaptureStderr();
    // Undecodable data makes images[0] give up its 200 pixels, leaving 250. images[2] then fits
    // its 200, leaving 50 again.
    images[0]->execute(frame);
    set(*images[2], "data", Value::object(Object::data(png(solidImage(20, 10, 4, 5, 6)))));
    images[2]->execute(frame);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(images[2]->output("image")->imageValue());
    EXPECT_EQ(frame.pixelBudget->available(), 50u);
    // A default ExecutionContext comes with its own budget of Image::maxPixels.
    EXPECT_EQ(ExecutionContext().pixelBudget->total(), Image::maxPixels);
}

TEST_F(ImagePatchTest, ProblemsAreLoggedOnceAndGiveNoImage) {
    struct Case {
        const char* name;
        Value data;
        const char* path;
        const char* composition;
        const char* reason;
    };
    // Each case must log one line containing its reason and give no image, with a width of 0.
    const Case cases[] = {
        {"missing file", {}, "no-such-image.png", "file:///tmp/glimra-none/c.qtz", "cannot read"},
        {"relative path without a composition location", {}, "a.png", "", "no location"},
        {"a directory", {}, "/", "", "cannot read"},
        {"data that is text", Value::string("not bytes"), "", "", "not image data"},
        {"data that is no image", Value::object(Object::data({1, 2, 3})), "", "",
         "neither PNG nor JPEG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Patch& image = make("Image");
        set(image, "data", c.data);
        set(image, "path", Value::string(c.path));
        ::testing::internal::CaptureStderr();
        // Three runs show the problem is logged once in all, not once per frame.
        for (int frame = 0; frame < 3; ++frame) {
            run(image, c.composition);
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(countLines(log, c.reason), 1) << log;
        EXPECT_EQ(countLines(log, ""), 1) << log;
        EXPECT_FALSE(image.output("image")->imageValue());
        EXPECT_EQ(image.output("width")->numberValue(), 0);
    }
}

} // namespace
} // namespace glimra::engine::render::testing
