#pragma once

#include "engine/composition.h"
#include "engine/graph.h"
#include "platform/foundation/event.h"
#include "platform/foundation/object.h"
#include "platform/gl/cgl.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glimra::appkit {
struct CGColorSpace;
}

// The renderer: plays one composition into one OpenGL context, a frame at a time.

namespace glimra::engine {

// The renderer's root patch, as the player reaches it.
class QCPatch {
public:
    // The patch's user info. Its ".options" entry is a dictionary of options; the renderer reads
    // "compositionURL" from it (a file URL or a path), which locates files a composition names
    // relative to itself.
    foundation::Dictionary& userInfo() { return userInfo_; }

    // Hands every *.plugin bundle directly inside the folder to the node manager's
    // loadPlugInAtPath:, in name order. True when the folder could be listed and every bundle in
    // it loaded.
    static bool loadPlugInsInFolder(std::string_view path);

private:
    friend class QCRenderer;
    QCPatch();
    foundation::Dictionary userInfo_;
};

class QCRenderer {
public:
    // The argument keys renderAtTime reads.
    static constexpr std::string_view mouseLocationKey = "QCRuntimeMouseLocationKey";
    static constexpr std::string_view eventKey = "QCRuntimeEventKey";

    // A renderer for the composition in the context, or nullptr (logged) without a context or a
    // composition. The colour space is kept as given; frames are drawn in sRGB into the context's
    // own pixel format, so the pixel format given is not consulted.
    static std::unique_ptr<QCRenderer>
    initWithCGLContext(gl::CGLContextObj context, gl::CGLPixelFormatObj pixelFormat,
                       std::shared_ptr<const appkit::CGColorSpace> colorSpace,
                       std::shared_ptr<const QCComposition> composition);

    // Gives the rendering patches their chance to release OpenGL objects, with the context
    // current. The context must still exist.
    ~QCRenderer();
    QCRenderer(const QCRenderer&) = delete;
    QCRenderer& operator=(const QCRenderer&) = delete;

    // Sets a published input of the root patch; false for a key the composition does not publish.
    bool setValue(const foundation::Object& value, std::string_view forInputKey);

    // Renders one frame at a time in seconds (a negative or non-finite time counts as 0). Reads
    // the pointer position, a point 0..1 across the window, under "QCRuntimeMouseLocationKey" and
    // at most one event under "QCRuntimeEventKey". Makes the context current on the calling
    // thread, binds its framebuffer, evaluates the graph and releases the context. A context that
    // cannot be made current is reported once; such frames still evaluate everything but the
    // drawing, so published outputs stay live. True when the frame was drawn.
    bool renderAtTime(double time, const foundation::Dictionary& arguments);

    // The current value of a published output of the root patch; nil for an unknown key.
    foundation::Object valueForOutputKey(std::string_view key) const;

    QCPatch* patch() { return &rootPatch_; }
    const std::shared_ptr<const QCComposition>& composition() const { return composition_; }
    const std::shared_ptr<const appkit::CGColorSpace>& colorSpace() const { return colorSpace_; }

    std::vector<std::string> inputKeys() const;
    std::vector<std::string> outputKeys() const;

    // The graph being played, for tools and tests.
    const Graph& graph() const { return *graph_; }

private:
    QCRenderer() = default;

    mutable std::mutex mutex_;
    gl::CGLContextObj context_ = nullptr;
    std::shared_ptr<const appkit::CGColorSpace> colorSpace_;
    std::shared_ptr<const QCComposition> composition_;
    std::unique_ptr<Graph> graph_;
    QCPatch rootPatch_;
    ExecutionContext frame_;
    std::optional<foundation::NSEvent> event_;
    bool drawnBefore_ = false;
    bool renderedBefore_ = false;
    bool reportedNotCurrent_ = false;
};

} // namespace glimra::engine
