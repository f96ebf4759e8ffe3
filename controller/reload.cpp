/*
 * Replaces the playing composition with the one now in the bundle's resource, keeping the window,
 * OpenGL context and display link. Each failure before a renderer exists is logged and returns
 * false, leaving the previous composition, renderer and protocol flag untouched.
 */
#include "composition/conformance.h"
#include "composition/package.h"
#include "controller/runner_controller.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"

#include <exception>
#include <optional>
#include <string>

namespace glimra::controller {

bool RunnerController::reloadComposition() {
    const auto bundle = foundation::NSBundle::mainBundle();
    const std::optional<std::string> path =
        bundle ? composition::locateCompositionResource(*bundle) : std::nullopt;
    if (!path) {
        foundation::NSLog("Glimra: the application bundle holds no composition any more; the "
                          "one playing goes on");
        return false;
    }
    // The load goes into locals, so a throw or a null result leaves the controller's members as
    // they were.
    std::shared_ptr<engine::QCComposition> next;
    foundation::Object nextDict;
    try {
        composition::loadComposition(*path, composition::CompositionFactory::resolve(), next,
                                     nextDict);
    } catch (const std::exception& failure) {
        foundation::NSLog("Glimra: the new composition could not be loaded (%s); the one playing "
                          "goes on",
                          failure.what());
        return false;
    }
    if (!next) {
        foundation::NSLog("Glimra: the new composition could not be loaded; the one playing goes "
                          "on");
        return false;
    }

    // No frame may be under way while the renderer changes.
    const bool linkWasRunning = appkit::CVDisplayLinkIsRunning(_displayLink);
    // Stopping the link keeps renderAtTime, on the link's thread, off _renderer while it is
    // swapped. A link that was stopped stays stopped.
    if (linkWasRunning) {
        appkit::CVDisplayLinkStop(_displayLink);
    }
    std::unique_ptr<engine::QCRenderer> renderer = makeRenderer(next, *path);
    const bool replaced = renderer != nullptr;
    if (replaced) {
        _renderer = std::move(renderer); // the previous one lets go of its OpenGL objects
        composition = std::move(next);
        compositionDict = std::move(nextDict);
        compositionObeysProtocol = composition::obeysApplicationProtocol(composition->protocols());
        // A negative start makes the next frame fix its own time as the start, so the new
        // composition begins at time zero.
        _startTime = -1.0;
    }
    if (linkWasRunning) {
        appkit::CVDisplayLinkStart(_displayLink);
    }
    return replaced;
}

} // namespace glimra::controller
