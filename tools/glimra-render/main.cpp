// glimra-render: renders a composition off-screen, with no display, into PNG images.

#include "composition/attributes.h"
#include "composition/conformance.h"
#include "composition/package.h"
#include "composition/protocol.h"
#include "engine/composition.h"
#include "engine/renderer.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/object.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/url.h"
#include "platform/gl/offscreen_context.h"
#include "tools/glimra-render/events.h"
#include "tools/glimra-render/frame_writer.h"
#include "tools/glimra-render/options.h"
#include "tools/glimra-render/outputs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using glimra::foundation::Dictionary;
using glimra::foundation::Object;
namespace render_tool = glimra::render_tool;
namespace protocol = glimra::composition::protocol;

// Exit status 1 is for rendering or writing that fails. Status 2 is for a request that cannot be
// met as given, such as a bad option, an unknown input or a size too large.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// Prints the message to standard error under the tool's name and returns the status, so callers
// can return fail(...) at once.
int fail(const std::string& message, int status = exitFailure) {
    std::fprintf(stderr, "glimra-render: %s\n", message.c_str());
    return status;
}

// Refuses a folder, or a file over maxBytes, before reading anything. The buffer is sized from the
// size found, so a file that shrinks in the meantime fails the read.
bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::error_code failure;
    if (std::filesystem::is_directory(path, failure)) {
        error = "it is a folder";
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, failure);
    if (failure) {
        error = failure.message();
        return false;
    }
    if (size > glimra::engine::QCComposition::maxBytes) {
        error = "it is larger than " + std::to_string(glimra::engine::QCComposition::maxBytes) +
                " bytes";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        error = "reading failed";
        return false;
    }
    return true;
}

// {"a", "b"} gives "a, b"; an empty list gives "none", so the message about published inputs never
// ends empty.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : ", ") + word;
    }
    return text.empty() ? "none" : text;
}

// Collects every published output under its key and formats them. The text goes to standard output
// when no file is named, else to that file; the answer is 0 or the failure status.
int writeOutputs(const glimra::engine::QCRenderer& renderer,
                 const render_tool::OutputsRequest& request) {
    render_tool::PublishedOutputs outputs;
    for (const std::string& key : renderer.outputKeys()) {
        outputs.emplace_back(key, renderer.valueForOutputKey(key));
    }
    std::string error;
    const auto text = render_tool::formatOutputs(outputs, request.format, &error);
    if (!text) {
        return fail("cannot write the published outputs: " + error);
    }
    if (request.file.empty()) {
        std::fwrite(text->data(), 1, text->size(), stdout);
        // fwrite to stdout may be buffered; the flush result is what shows a failed write.
        return std::fflush(stdout) == 0 ? 0 : fail("cannot write the published outputs");
    }
    if (!render_tool::writeFile(request.file, std::vector<std::uint8_t>(text->begin(), text->end()),
                                error)) {
        return fail("cannot write " + request.file + ": " + error);
    }
    return 0;
}

// The preferences --protocol names: a property-list file holding a dictionary, or none for an
// empty path.
std::optional<Object> readPreferences(const std::string& path, std::string& error) {
    // With an empty path the composition still gets a preferences dictionary, an empty one.
    if (path.empty()) {
        return Object::dictionary(Dictionary());
    }
    std::vector<std::uint8_t> bytes;
    if (!readFile(path, bytes, error)) {
        error = "cannot read " + path + ": " + error;
        return std::nullopt;
    }
    glimra::foundation::PropertyListReadResult read =
        glimra::foundation::propertyListFromData(bytes);
    if (!read.ok()) {
        error = path + " is no property list: " + read.error;
        return std::nullopt;
    }
    // A property list whose top object is not a dictionary is refused as well.
    if (!read.object.dictionaryValue()) {
        error = path + " holds no dictionary of preferences";
        return std::nullopt;
    }
    return std::move(read.object);
}

// The composition file's bytes, and the path that locates the files it names: the file itself;
// for an application bundle, its composition resource, descrambled, whose folder holds the images
// the bundle carries.
bool readComposition(const std::string& path, std::vector<std::uint8_t>& bytes,
                     std::string& location, std::string& error) {
    std::error_code failure;
    // A path that is not a folder, or whose status cannot be learned, is read as a composition
    // file, and readFile reports any error.
    if (!std::filesystem::is_directory(path, failure)) {
        location = path;
        if (!readFile(path, bytes, error)) {
            error = "cannot read " + path + ": " + error;
            return false;
        }
        return true;
    }
    const auto bundle = glimra::foundation::NSBundle::bundleWithPath(path);
    const std::optional<std::string> resource =
        bundle ? glimra::composition::locateCompositionResource(*bundle) : std::nullopt;
    if (!resource) {
        error = "cannot read " + path +
                ": it is a folder, and no application bundle holding a composition "
                "(Contents/Resources/.stub.qtz)";
        return false;
    }
    bool tooLarge = false;
    std::optional<glimra::foundation::Bytes> plain =
        glimra::composition::readCompositionResource(*resource, &tooLarge);
    if (!plain) {
        error = "cannot read " + *resource +
                (tooLarge ? ": it is larger than " +
                                std::to_string(glimra::engine::QCComposition::maxBytes) + " bytes"
                          : std::string());
        return false;
    }
    bytes = std::move(*plain);
    // location names the resource inside the bundle, so the file URL given to the renderer points
    // there, beside the bundle's images.
    location = *resource;
    return true;
}

int run(const render_tool::Options& options) {
    std::vector<std::uint8_t> bytes;
    std::string location;
    std::string error;
    if (!readComposition(options.composition, bytes, location, error)) {
        return fail(error);
    }
    const auto composition = glimra::engine::QCComposition::compositionWithData(bytes);
    if (!composition) {
        return fail(options.composition + " is not a composition that can be played");
    }
    // Without --size, the size the player gives the composition's window, in whole pixels.
    const render_tool::Options::Size size = options.size.value_or(render_tool::Options::Size{
        static_cast<int>(glimra::composition::compositionWidth(composition->attributes())),
        static_cast<int>(glimra::composition::compositionHeight(composition->attributes()))});
    // Width and height are multiplied as long long so the product cannot overflow int first:
    // 50000×50000 is 2,500,000,000, past the int range.
    if (static_cast<long long>(size.width) * size.height > render_tool::maxPixels) {
        return fail(options.composition + " asks for " + std::to_string(size.width) + "x" +
                        std::to_string(size.height) + " pixels, more than " +
                        std::to_string(render_tool::maxPixels) + " in all; give a --size",
                    exitUsage);
    }
    Dictionary applicationInput;
    if (options.protocolPreferences) {
        // The declaration is checked before any preferences file is read, so a composition without
        // the protocol fails the same way whatever file is named.
        if (!glimra::composition::obeysApplicationProtocol(composition->protocols())) {
            return fail("--protocol: " + options.composition + " does not declare the protocol " +
                            std::string(glimra::composition::applicationProtocol),
                        exitUsage);
        }
        auto preferences = readPreferences(*options.protocolPreferences, error);
        if (!preferences) {
            return fail("--protocol: " + error, exitUsage);
        }
        // applicationInput is built once here and sent before every frame below.
        applicationInput.setObject(std::move(*preferences), protocol::applicationPreferences);
    }

    glimra::gl::CGLPixelFormat format;
    format.doubleBuffer = true;
    format.depthSize = 24;
    // A context of one pixel first, to learn how large a frame this GPU draws.
    const auto context = glimra::gl::OffscreenContext::create(format, 1, 1, &error);
    if (!context) {
        return fail("no off-screen OpenGL context: " + error);
    }
    // maximumSize bounds each side on its own. The message names --size when it was given, else
    // the composition's own size.
    if (size.width > context->maximumSize() || size.height > context->maximumSize()) {
        return fail((options.size ? "--size " : options.composition + " asks for ") +
                        std::to_string(size.width) + "x" + std::to_string(size.height) +
                        ", larger than this GPU renders: at most " +
                        std::to_string(context->maximumSize()) + " pixels each way",
                    exitUsage);
    }
    // The one-pixel context grows to the frame's size only after the check above.
    if (!context->resize(size.width, size.height)) {
        return fail("no off-screen framebuffer of " + std::to_string(size.width) + "x" +
                    std::to_string(size.height) + " pixels");
    }
    const auto renderer = glimra::engine::QCRenderer::initWithCGLContext(
        context.get(), &context->pixelFormat(), nullptr, composition);
    if (!renderer) {
        return fail("cannot make a renderer for " + options.composition);
    }
    Dictionary renderOptions;
    // The composition's location, as a file URL, goes under ".options" in the user info of the
    // renderer's patch.
    renderOptions.setObject(
        Object::string(glimra::foundation::NSURL::fileURLWithPath(location).absoluteString()),
        "compositionURL");
    renderer->patch()->userInfo().setObject(Object::dictionary(std::move(renderOptions)),
                                            ".options");
    for (const auto& [key, value] : options.inputs) {
        // Every --input value is passed as a string. A key the composition does not publish stops
        // the run as a usage error that lists the keys it does publish.
        if (!renderer->setValue(Object::string(value), key)) {
            return fail("the composition has no published input \"" + key +
                            "\" (it publishes: " + joined(renderer->inputKeys()) + ")",
                        exitUsage);
        }
    }

    render_tool::EventQueue events(options.events, size.width, size.height,
                                   {options.mouseX, options.mouseY});
    const int frames = options.frames.value_or(1);
    // The number of workers and of frames in flight follows the frame's pixel count and the cores
    // available, as sizingFor decides.
    const auto sizing = render_tool::FrameWriter::sizingFor(static_cast<std::size_t>(size.width) *
                                                            static_cast<std::size_t>(size.height));
    render_tool::FrameWriter writer(options.compression, sizing.workers, sizing.maxInFlight);
    // Stays empty while all goes well; holds the exit status once something has failed.
    std::optional<int> status;
    for (int frame = 0; frame < frames; ++frame) {
        const double time = render_tool::frameTime(options, frame);
        Dictionary arguments(2);
        // next runs before the pointer is read, so a click delivered on this frame already moves
        // the mouse location sent with it.
        std::optional<glimra::foundation::NSEvent> event = events.next(time);
        arguments.setObject(Object::point(events.pointer()),
                            glimra::engine::QCRenderer::mouseLocationKey);
        if (event) {
            arguments.setObject(Object::event(std::move(*event)),
                                glimra::engine::QCRenderer::eventKey);
        }
        if (options.protocolPreferences) {
            // The window as the player would describe it: no screen, so at the origin, with the
            // frame's size as its content. Set before every frame, as the player does.
            Dictionary windowInput;
            windowInput.setObject(Object::real(0), protocol::windowXPosition);
            windowInput.setObject(Object::real(0), protocol::windowYPosition);
            windowInput.setObject(Object::real(size.width), protocol::windowWidth);
            windowInput.setObject(Object::real(size.height), protocol::windowHeight);
            renderer->setValue(Object::dictionary(std::move(windowInput)),
                               protocol::windowInputPort);
            // applicationInput is not moved from, so it is whole again for the next frame.
            renderer->setValue(Object::dictionary(applicationInput),
                               protocol::applicationInputPort);
        }
        if (!renderer->renderAtTime(time, arguments)) {
            // Drawing stops at the first frame that fails; the frames already handed over are
            // still written by finish below.
            status = fail("the frame at " + std::to_string(time) + " s could not be drawn");
            break;
        }
        context->flushBuffer();
        glimra::gl::PixelBuffer pixels = context->readPixels();
        // A failed write stops rendering; the frames already handed over are still written.
        if (!writer.write({render_tool::frameFileName(options, frame), pixels.width, pixels.height,
                           std::move(pixels.rgba)})) {
            // write answers false once a frame has failed; that failure's message comes from
            // finish.
            break;
        }
    }
    // finish runs whatever ended the loop, and each failure it reports is printed; status then
    // holds exitFailure.
    const std::vector<std::string> failures = writer.finish();
    for (const std::string& failure : failures) {
        status = fail(failure);
    }
    if (status) {
        return *status;
    }
    // Events left undelivered only bring a warning; they do not change the exit status.
    if (events.pending() > 0) {
        std::fprintf(stderr,
                     "glimra-render: %zu event(s) were still queued after the last frame; "
                     "render more --frames to deliver them\n",
                     events.pending());
    }
    // Published outputs are read only after every frame was drawn and written, so they hold the
    // values after the last frame.
    if (options.outputs) {
        return writeOutputs(*renderer, *options.outputs);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // argv[0], the program's name, is skipped; with argc 0 the list is empty.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string error;
    const auto options = render_tool::parseOptions(arguments, &error);
    if (!options) {
        return fail(error, exitUsage);
    }
    // --help prints the usage and exits with 0 without reading a composition.
    if (options->help) {
        std::fputs(render_tool::usage().c_str(), stdout);
        return 0;
    }
    return run(*options);
}
