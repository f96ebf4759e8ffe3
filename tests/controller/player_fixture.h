#pragma once

#include "controller/runner_controller.h"
#include "platform/appkit/headless/headless_backend.h"
#include "platform/foundation/object.h"
#include "tests/appkit/support/headless_app.h"
#include "tests/appkit/support/manual_clock.h"
#include "tests/startup/app_fixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

// A player in a test: an application bundle in a scratch folder holding a composition, a headless
// application, and the controller made and set up as the main interface does it. The display link
// that set-up starts paces itself on a clock that only the test moves, so frames are rendered by
// hand, at the times the test chooses.

namespace glimra::controller::test {

using foundation::Object;

// A composition that shows what the player hands it. Published outputs: "time" (the composition's
// time), "mouseX" and "mouseY" (the pointer, 0..1 across the window), "typed" (text typed so far),
// "windowInput" and "applicationInput" (the two protocol input dictionaries as received),
// "closeFrames" (how many frames saw "windowWillClose").
// Published inputs "windowRequests" and "applicationRequests" become the two protocol outputs.
// protocols lists the declared protocols (the application protocol by default); extra root keys
// (window attributes) are added from attributes.
Object probeComposition(bool declaresProtocol = true, Object attributes = {});

// The composition file's bytes as the bundle stores them: XML, scrambled.
foundation::Bytes scrambled(const Object& composition);

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void TearDown() override;

    // Writes the composition into the bundle (nil: none) and starts the player on screens.
    void start(const Object& composition = probeComposition(),
               appkit::headless::Configuration configuration = {});
    // Makes the controller and sends it awakeFromNib; for tests that set the stage first.
    void makeController();

    // Renders one frame for a video time in seconds (as the display link would), then runs what
    // the frame queued on the main thread.
    void frameAt(double seconds);
    // Renders one frame, leaving what it queued on the main thread unrun.
    void renderAt(double seconds);
    // A time stamp for the video time, valid or not.
    static appkit::CVTimeStamp stampAt(double seconds, bool valid = true);

    // The value of a published output after the latest frame.
    Object output(std::string_view key) const;
    // Sets the composition's window and application outputs for the next frames.
    void requestWindow(Object requests);
    void requestApplication(Object requests);

    appkit::headless::HeadlessWindow& platformWindow() const;

    glimra::test::TempApp bundle;
    // The display link's clock, at 10 s: frames the link renders (the notification frames of
    // set-up among them) come at video times from 10 s on.
    static constexpr std::int64_t clockStart = 10'000'000'000;
    std::shared_ptr<appkit::test::ManualClock> clock =
        std::make_shared<appkit::test::ManualClock>(clockStart);
    std::unique_ptr<appkit::test::HeadlessApp> app;
    std::shared_ptr<RunnerController> controller;
};

} // namespace glimra::controller::test
