/*
 * Builds a QCRenderer from a composition's graph and an OpenGL context, then plays it one frame
 * per renderAtTime call. Each frame, under the mutex shared with the published-port accessors,
 * updates frame_ with time, frame index, mouse position, event, composition URL and pixel size,
 * makes the context current, binds its framebuffer and evaluates the graph. The destructor
 * releases the patches' GL objects only if some frame was drawn. QCPatch carries the user-info
 * options the renderer reads.
 */
#include "engine/renderer.h"

#include "engine/log.h"
#include "engine/plugins.h"

#include <cmath>
#include <epoxy/gl.h>
#include <filesystem>

namespace glimra::engine {

using foundation::Object;

namespace {

// Keeps a NaN or infinite mouse coordinate out of the frame.
double finiteOrZero(double value) {
    return std::isfinite(value) ? value : 0.0;
}

} // namespace

QCPatch::QCPatch() {
    // Starts ".options" as an empty dictionary, so renderAtTime's lookup of "compositionURL" finds
    // a dictionary before the host sets any options.
    userInfo_.setObject(Object::dictionary({}), ".options");
}

bool QCPatch::loadPlugInsInFolder(std::string_view path) {
    std::error_code error;
    // The error_code overload makes an unreadable path return false instead of throwing.
    if (!std::filesystem::is_directory(std::filesystem::path(path), error)) {
        return false;
    }
    bool allLoaded = true;
    GFNodeManager* manager = GFNodeManager::sharedNodeManager();
    for (const std::string& bundle : plugInBundlesInFolder(path)) {
        // The load is written first so every bundle is still tried after one fails; with allLoaded
        // first, && would skip the rest.
        allLoaded = manager->loadPlugInAtPath(bundle) && allLoaded;
    }
    return allLoaded;
}

std::unique_ptr<QCRenderer>
QCRenderer::initWithCGLContext(gl::CGLContextObj context, gl::CGLPixelFormatObj,
                               std::shared_ptr<const appkit::CGColorSpace> colorSpace,
                               std::shared_ptr<const QCComposition> composition) {
    // With both missing, the message names the OpenGL context.
    if (!context || !composition) {
        logMessage(std::string("renderer not created: no ") +
                   (context ? "composition" : "OpenGL context"));
        return nullptr;
    }
    std::unique_ptr<Graph> graph = composition->instantiateGraph();
    if (!graph) {
        logMessage("renderer not created: the composition's graph could not be built");
        return nullptr;
    }
    // new rather than make_unique, since the constructor is private.
    std::unique_ptr<QCRenderer> renderer(new QCRenderer());
    renderer->context_ = context;
    renderer->colorSpace_ = std::move(colorSpace);
    renderer->composition_ = std::move(composition);
    renderer->graph_ = std::move(graph);
    return renderer;
}

QCRenderer::~QCRenderer() {
    // A renderer that never drew made no GL objects, so the context is not made current at all.
    if (!drawnBefore_) {
        return;
    }
    // If the context cannot be made current here, the patches' GL objects are left unreleased.
    gl::CGLCurrentScope current(context_);
    if (current.isCurrent()) {
        RenderContext render{context_, context_->pixelWidth(), context_->pixelHeight()};
        graph_->releaseRenderResources(render);
    }
}

bool QCRenderer::setValue(const Object& value, std::string_view forInputKey) {
    std::lock_guard lock(mutex_);
    return graph_->setPublishedInput(forInputKey, Value::object(value));
}

Object QCRenderer::valueForOutputKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Value* value = graph_->publishedOutput(key);
    return value ? value->toObject() : Object();
}

std::vector<std::string> QCRenderer::inputKeys() const {
    std::lock_guard lock(mutex_);
    return graph_->publishedInputKeys();
}

std::vector<std::string> QCRenderer::outputKeys() const {
    std::lock_guard lock(mutex_);
    return graph_->publishedOutputKeys();
}

bool QCRenderer::renderAtTime(double time, const foundation::Dictionary& arguments) {
    // A frame's repeated complaints (a thousand patches failing alike) take a few lines.
    LogSummary summary;
    std::lock_guard lock(mutex_);
    // A negative, NaN or infinite time counts as 0.
    const double now = std::isfinite(time) && time > 0 ? time : 0.0;
    // The first frame has delta 0 and index 0; later a time that goes backwards gives delta 0,
    // e.g. previous 2.0, now 1.5.
    frame_.deltaTime = renderedBefore_ ? std::max(0.0, now - frame_.time) : 0.0;
    frame_.frameIndex = renderedBefore_ ? frame_.frameIndex + 1 : 0;
    frame_.time = now;
    renderedBefore_ = true;

    const Object location = arguments.objectForKey(mouseLocationKey);
    // Without a point in the arguments, the previous mouse location is kept.
    if (const foundation::NSPoint* point = location.pointValue()) {
        frame_.mouseLocation = {finiteOrZero(point->x), finiteOrZero(point->y)};
    }
    const Object event = arguments.objectForKey(eventKey);
    if (const foundation::NSEvent* delivered = event.eventValue()) {
        // The event is copied into event_ so frame_.event points at storage the renderer owns; it
        // is cleared again after evaluation.
        event_ = *delivered;
        frame_.event = &*event_;
    } else {
        frame_.event = nullptr;
    }

    const Object options = rootPatch_.userInfo_.objectForKey(".options");
    const std::string* url = options.objectForKey("compositionURL").stringValue();
    if (!url) {
        frame_.compositionURL.clear();
    } else if (frame_.compositionURL != *url) {
        frame_.compositionURL = *url;
    }

    // Negative pixel sizes count as 0.
    const int width = std::max(0, context_->pixelWidth());
    const int height = std::max(0, context_->pixelHeight());
    frame_.pixelWidth = width;
    frame_.pixelHeight = height;

    gl::CGLCurrentScope current(context_);
    // render lives on this stack frame; frame_.render is reset after evaluate so no pointer to it
    // outlives the call.
    RenderContext render{context_, width, height};
    if (current.isCurrent()) {
        glBindFramebuffer(GL_FRAMEBUFFER, context_->drawFramebuffer());
        glViewport(0, 0, width, height);
        frame_.render = &render;
        // Marks that GL objects may now exist, for the destructor.
        drawnBefore_ = true;
    } else {
        frame_.render = nullptr;
        if (!reportedNotCurrent_) {
            logMessage("renderer: the OpenGL context cannot be made current; frames are "
                       "evaluated without drawing");
            // Reported once per renderer, not once per frame.
            reportedNotCurrent_ = true;
        }
    }
    graph_->evaluate(frame_);
    frame_.render = nullptr;
    frame_.event = nullptr;
    return current.isCurrent();
}

} // namespace glimra::engine
