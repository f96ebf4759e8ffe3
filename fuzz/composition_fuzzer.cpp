// Fuzzes composition loading (compositionWithData: on any bytes) and a few frames of whatever
// loads, with the mouse and an event, through a context that cannot draw.

#include "engine/composition.h"
#include "engine/renderer.h"

#include <cstddef>
#include <cstdint>

namespace {

class NoDrawingContext final : public glimra::gl::CGLContext {
public:
    bool makeCurrent() override { return false; }
    void doneCurrent() override {}
    std::uint32_t drawFramebuffer() const override { return 0; }
    int pixelWidth() const override { return 640; }
    int pixelHeight() const override { return 480; }
    void viewport(int, int, int, int) override {}
    void flushBuffer() override {}
    const glimra::gl::CGLPixelFormat& pixelFormat() const override { return format_; }

private:
    glimra::gl::CGLPixelFormat format_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace glimra;
    auto composition = engine::QCComposition::compositionWithData({data, size});
    if (!composition) {
        return 0;
    }
    NoDrawingContext context;
    auto renderer = engine::QCRenderer::initWithCGLContext(&context, nullptr, nullptr, composition);
    if (!renderer) {
        return 0;
    }
    foundation::NSEvent key;
    key.type = foundation::NSEventType::KeyDown;
    key.keyCode = 0;
    key.characters = key.charactersIgnoringModifiers = "a";
    for (int frame = 0; frame < 3; ++frame) {
        foundation::Dictionary arguments;
        arguments.setObject(foundation::Object::point({0.25 * frame, 0.5}),
                            engine::QCRenderer::mouseLocationKey);
        if (frame == 1) {
            arguments.setObject(foundation::Object::event(key), engine::QCRenderer::eventKey);
        }
        for (const std::string& input : renderer->inputKeys()) {
            renderer->setValue(foundation::Object::real(frame), input);
        }
        renderer->renderAtTime(frame / 60.0, arguments);
        for (const std::string& output : renderer->outputKeys()) {
            (void)renderer->valueForOutputKey(output).description();
        }
    }
    return 0;
}
