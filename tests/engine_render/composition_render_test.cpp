// Compositions played by the renderer into off-screen contexts: the rendering patches as a
// composition file reaches them, frame after frame.

#include "engine/composition.h"
#include "engine/render/image_codec.h"
#include "engine/renderer.h"
#include "platform/foundation/property_list.h"
#include "render_fixture.h"
#include "tests/engine/composition_builder.h"

namespace glimra::engine::render::testing {
namespace {

using engine::test::CompositionBuilder;
using engine::test::dict;
using engine::test::num;
using engine::test::str;
using foundation::Object;

// The composition as a file (XML property list) and read back, as the player gets it.
std::shared_ptr<QCComposition> load(const Object& root) {
    // Serialising to an XML property list and reading it back sends the composition through the
    // same reader a file would. A failed serialisation is only recorded with EXPECT, so every
    // caller asserts on the returned pointer itself.
    const auto file = foundation::dataFromPropertyList(root, foundation::PropertyListFormat::XML);
    EXPECT_TRUE(file.ok()) << file.error;
    return QCComposition::compositionWithData(file.data);
}

std::unique_ptr<gl::OffscreenContext> makeContext(int w, int h) {
    gl::CGLPixelFormat format;
    // The context is double-buffered, and renderFrame flushes the buffer before it reads the
    // pixels back.
    format.doubleBuffer = true;
    std::string error;
    auto context = gl::OffscreenContext::create(format, w, h, &error);
    EXPECT_TRUE(context) << error;
    return context;
}

// Renders one frame at the given time with no arguments, flushes, and reads back the whole buffer.
// A failed render is recorded as a test failure, but the pixels are still read and returned, so
// the checks that follow still run.
gl::PixelBuffer renderFrame(QCRenderer& renderer, gl::OffscreenContext& context, double time) {
    EXPECT_TRUE(renderer.renderAtTime(time, {}));
    context.flushBuffer();
    return context.readPixels();
}

// The node settings carry only the fragmentShader key; every other setting of the Shader node is
// left to its defaults.
Object shaderNode(const char* source) {
    return dict({{"fragmentShader", str(source)}});
}

TEST(CompositionRendering, EmbeddedPngReachesABillboard) {
    // 2 x 1 pixels: red, then green.
    const auto png = encodePNG(2, 1, std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255});
    ASSERT_TRUE(png);
    CompositionBuilder graph;
    // The Clear node's defaults are what give the opaque black background checked below.
    graph.node("clear", "Clear")
        .node("picture", "Image", dict({{"inputs", dict({{"data", Object::data(*png)}})}}))
        .node("board", "Billboard", dict({{"inputs", dict({{"width", num(1)}})}}))
        .connect("picture", "image", "board", "image");
    const auto composition = load(graph.composition());
    ASSERT_TRUE(composition);
    auto context = makeContext(80, 40);
    ASSERT_TRUE(context);
    auto renderer = QCRenderer::initWithCGLContext(context.get(), &context->pixelFormat(), nullptr,
                                                   composition);
    ASSERT_TRUE(renderer);

    // Width 1 of 2 units: pixels 20..59 across; height 0.5 of 1 unit: rows 10..29.
    const gl::PixelBuffer pixels = renderFrame(*renderer, *context, 0);
    const Rgba red = {255, 0, 0, 255};
    const Rgba green = {0, 255, 0, 255};
    const Rgba background = {0, 0, 0, 255};
    // Columns 21 and 58 sit one pixel inside the board's left and right edges, so each falls in a
    // different half of the two-pixel image. Column 19 and rows 9 and 30 sit one pixel outside the
    // board, showing that nothing spills past its edges.
    expectPixels(pixelsOf(pixels), {{21, 20, red},
                                    {58, 20, green},
                                    {19, 20, background},
                                    {40, 9, background},
                                    {40, 30, background}});
}

// Uniforms are uploaded when their inputs change; in frames where nothing changed the program
// keeps the values it has. A broken shader beside it is reported once and the rest draws.
TEST(CompositionRendering, ShaderInputsAcrossFramesBesideABrokenShader) {
    CompositionBuilder graph;
    graph.node("clear", "Clear")
        .node("level", "Shader",
              shaderNode("uniform float level;\nout vec4 c;\n"
                         "void main() { c = vec4(level, 0.0, 0.0, 1.0); }"))
        .node("broken", "Shader", shaderNode("out vec4 c;\nvoid main() { c = nonsense; }"))
        .node(
            "box", "Sprite",
            dict({{"inputs",
                   dict({{"width", num(0.5)}, {"height", num(0.5)}, {"color", str("#00ff00")}})}}))
        .publishInput("level", "level", "level");
    const auto composition = load(graph.composition());
    ASSERT_TRUE(composition);
    auto context = makeContext(40, 40);
    ASSERT_TRUE(context);
    auto renderer = QCRenderer::initWithCGLContext(context.get(), &context->pixelFormat(), nullptr,
                                                   composition);
    ASSERT_TRUE(renderer);

    ::testing::internal::CaptureStderr();
    // Each entry is an optional new level and the red expected at the corner. For example, 0.25 ×
    // 255 = 63.75, which rounds to 64; 1.0 gives 255. The frames without a value must keep showing
    // the last uploaded level.
    const std::pair<std::optional<double>, int> frames[] = {
        {0.25, 64}, {std::nullopt, 64}, {std::nullopt, 64}, {1.0, 255}, {std::nullopt, 255}};
    double time = 0;
    for (const auto& [level, red] : frames) {
        SCOPED_TRACE(time);
        if (level) {
            // The level reaches the shader through the composition input published under the name
            // "level".
            EXPECT_TRUE(renderer->setValue(Object::real(*level), "level"));
        }
        // Time grows by 0.1 each frame, so every frame renders at a new time even when no input
        // changed.
        const gl::PixelBuffer pixels = renderFrame(*renderer, *context, time += 0.1);
        // The corner (1, 1) lies outside the half-size sprite, so it shows the level shader. The
        // centre (20, 20) lies inside the sprite and must stay green, whatever the broken shader
        // does.
        EXPECT_TRUE(near(pixelAt(pixels, 1, 1), {red, 0, 0, 255}));
        EXPECT_TRUE(near(pixelAt(pixels, 20, 20), {0, 255, 0, 255}));
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::size_t reports = 0;
    // Restarting each search one character past the last match counts every occurrence exactly
    // once.
    for (std::size_t at = log.find("does not compile"); at != std::string::npos;
         at = log.find("does not compile", at + 1)) {
        ++reports;
    }
    // Exactly one report across all five frames: the broken shader must not be reported again on
    // each frame.
    EXPECT_EQ(reports, 1u) << log;
    EXPECT_NE(log.find("broken"), std::string::npos) << log;
}

// Two renderers of one composition in two contexts keep their own OpenGL objects: either may go
// away while the other draws on.
TEST(CompositionRendering, RenderersInTwoContextsKeepTheirOwnResources) {
    CompositionBuilder graph;
    graph
        .node("shade", "Shader",
              shaderNode("uniform vec2 resolution;\nout vec4 c;\n"
                         "void main() { c = vec4(gl_FragCoord.x / resolution.x, 0.0, 0.0, 1.0); }"))
        .node("box", "Sprite",
              dict({{"inputs", dict({{"width", num(0.2)}, {"height", num(0.2)}})}}));
    const auto composition = load(graph.composition());
    ASSERT_TRUE(composition);
    auto first = makeContext(50, 50);
    auto second = makeContext(50, 50);
    ASSERT_TRUE(first && second);
    auto one =
        QCRenderer::initWithCGLContext(first.get(), &first->pixelFormat(), nullptr, composition);
    auto two =
        QCRenderer::initWithCGLContext(second.get(), &second->pixelFormat(), nullptr, composition);
    ASSERT_TRUE(one && two);

    // The shader's red is gl_FragCoord.x / resolution.x. At pixel 45 the fragment centre is 45.5,
    // and 45.5 / 50 × 255 ≈ 232; the tolerance of 3 allows for rounding. The centre lies inside
    // the 0.2 sprite, which has no colour input and is expected to be white.
    auto check = [](const gl::PixelBuffer& pixels) {
        EXPECT_TRUE(near(pixelAt(pixels, 45, 45), {232, 0, 0, 255}, 3));
        EXPECT_TRUE(near(pixelAt(pixels, 25, 25), {255, 255, 255, 255}));
    };
    check(renderFrame(*one, *first, 0));
    check(renderFrame(*two, *second, 0));
    // Destroying the first renderer must leave the second renderer's programs and buffers
    // untouched, so the later frames must match frame 0.
    one.reset();
    check(renderFrame(*two, *second, 1));
    check(renderFrame(*two, *second, 2));
}

} // namespace
} // namespace glimra::engine::render::testing
