// A process in which the policy is installed while the engine's classes do not exist yet, so the
// node manager's implementation cannot be saved. Kept in its own test program: nothing here may
// register the engine's classes.
#include "platform/foundation/bundle.h"
#include "platform/runtime/runtime.h"
#include "startup/plugin_loading.h"
#include "tests/startup/app_fixture.h"

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::TempApp;

TEST(PlugInPolicyWithoutEngine, AnAdmittedBundleAnswersNoWhenNothingWasSaved) {
    ASSERT_EQ(runtime::objc_getClass("GFNodeManager"), nullptr);
    startup::installPlugInPolicy();
    EXPECT_EQ(startup::savedLoadPlugInAtPath(), nullptr);

    TempApp app;
    foundation::NSBundle::setMainBundlePath(app.path());
    const std::string node =
        TempApp::addPlugIn(app.plugIns(), "Node.plugin", GLIMRA_PROBE_PLUGIN, true);
    EXPECT_FALSE(startup::RunnerLoadPlugInAtPath(
        nullptr, runtime::sel_registerName("loadPlugInAtPath:"), node));
    EXPECT_FALSE(glimra::test::libraryLoaded(node));
    foundation::NSBundle::setMainBundlePath("");
}
