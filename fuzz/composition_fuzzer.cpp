// Fuzzes composition loading (compositionWithData: on any bytes) and a few frames of whatever
// loads, with the mouse and an event, through a context that cannot draw.

#include "engine/composition.h"
#include "engine/renderer.h"
#include "tests/gl/unavailable_context.h"

#include <cstddef>
#include <cstdint>

// Every input returns 0, including those that fail to load or get no renderer, so only crashes and
// sanitizer reports mark a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace glimra;
    auto composition = engine::QCComposition::compositionWithData({data, size});
    if (!composition) {
        return 0;
    }
    glimra::test::UnavailableContext context(640, 480);
    // If the renderer refuses this context, the input ends here.
    auto renderer = engine::QCRenderer::initWithCGLContext(&context, nullptr, nullptr, composition);
    if (!renderer) {
        return 0;
    }
    foundation::NSEvent key;
    key.type = foundation::NSEventType::KeyDown;
    key.keyCode = 0;
    key.characters = key.charactersIgnoringModifiers = "a";
    // Three frames run 1/60 s apart. The mouse x goes 0, 0.25, 0.5 at y 0.5, and the key event is
    // sent only on frame 1.
    for (int frame = 0; frame < 3; ++frame) {
        foundation::Dictionary arguments;
        arguments.setObject(foundation::Object::point({0.25 * frame, 0.5}),
                            engine::QCRenderer::mouseLocationKey);
        if (frame == 1) {
            arguments.setObject(foundation::Object::event(key), engine::QCRenderer::eventKey);
        }
        for (const std::string& input : renderer->inputKeys()) {
            // Every published input receives the frame number as a real, so inputs of every type
            // go through conversion from a number.
            renderer->setValue(foundation::Object::real(frame), input);
        }
        renderer->renderAtTime(frame / 60.0, arguments);
        for (const std::string& output : renderer->outputKeys()) {
            (void)renderer->valueForOutputKey(output).description();
        }
    }
    return 0;
}
