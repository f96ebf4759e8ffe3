/*
 * Runs the startup plug-in policy against the engine classes with real bundles on disk. The suite
 * registers the engine classes and installs the policy once. Each test then points the main bundle
 * at its own TempApp and adds bundles copied from the probe library. These are loaded through
 * QCPlugIn's class method or the node manager's instance method. Results are seen in the node
 * manager's registry and through the dynamic loader. Libraries and registry entries stay in the
 * process after each test, so every test names its bundles differently.
 */
#include "engine/method_implementations.h"
#include "engine/plugins.h"
#include "engine/renderer.h"
#include "engine/runtime_classes.h"
#include "platform/foundation/bundle.h"
#include "startup/plugin_loading.h"
#include "tests/startup/app_fixture.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

using namespace glimra;
using namespace glimra::startup;
using glimra::test::libraryLoaded;
using glimra::test::TempApp;
using glimra::test::TempDir;

namespace {

// Path of the built probe library, set at build time through the macro.
const std::string probe = GLIMRA_PROBE_PLUGIN;

// The probe registers under "Probe " plus its bundle name, e.g. "Probe Blur.plugin".
bool registered(const std::string& bundleName) {
    return engine::GFNodeManager::sharedNodeManager()->registry().contains("Probe " + bundleName);
}

// Looks the selector up in the engine class's class or instance table and returns the
// implementation installed there now.
runtime::IMP currentImplementation(const char* className, const char* selector, bool classMethod) {
    runtime::Class* cls = engine::engineClass(className);
    runtime::SEL sel = runtime::sel_registerName(selector);
    return runtime::method_getImplementation(classMethod
                                                 ? runtime::class_getClassMethod(cls, sel)
                                                 : runtime::class_getInstanceMethod(cls, sel));
}

// One process-wide policy: installed once, before any test, as main does before the
// application exists.
class PlugInLoading : public ::testing::Test {
protected:
    // Runs once, before the suite's first test. The classes are registered first, because the
    // policy replaces methods on them.
    static void SetUpTestSuite() {
        engine::registerEngineClasses();
        installPlugInPolicy();
    }
    // Each test gets a fresh app folder from the member; the main bundle path is cleared
    // afterwards so no test sees another's folder.
    void SetUp() override { foundation::NSBundle::setMainBundlePath(app.path()); }
    void TearDown() override { foundation::NSBundle::setMainBundlePath(""); }

    TempApp app;
};

} // namespace

TEST_F(PlugInLoading, SavesTheEngineImplementationBeforeReplacing) {
    EXPECT_EQ(savedLoadPlugInAtPath(),
              runtime::makeImplementation(&engine::implementation::nodeManagerLoadPlugInAtPath));
    EXPECT_EQ(currentImplementation("GFNodeManager", "loadPlugInAtPath:", false),
              runtime::makeImplementation(&RunnerLoadPlugInAtPath));
    EXPECT_EQ(currentImplementation("QCPlugIn", "loadAndRegisterAllPlugIns", true),
              runtime::makeImplementation(&RunnerLoadAndRegisterAllPlugIns));
    // Installing again changes nothing: the saved implementation never becomes the replacement.
    installPlugInPolicy();
    EXPECT_EQ(savedLoadPlugInAtPath(),
              runtime::makeImplementation(&engine::implementation::nodeManagerLoadPlugInAtPath));
}

TEST_F(PlugInLoading, LoadingAllTakesOnlyTheBundlesOwnFolder) {
    const std::string folder = app.plugIns();
    // Of these bundles, only Blur (no key) and Blurplugin (key false) are loaded. Flagged is left
    // to the node manager. Caps has the wrong letter case, Deep is not a direct child, and User
    // sits in the user folder.
    const std::string blur = TempApp::addPlugIn(folder, "Blur.plugin", probe, std::nullopt);
    const std::string flagged = TempApp::addPlugIn(folder, "Flagged.plugin", probe, true);
    const std::string noDot = TempApp::addPlugIn(folder, "Blurplugin", probe, false);
    const std::string caps = TempApp::addPlugIn(folder, "Caps.PLUGIN", probe, std::nullopt);
    const std::string deep = TempApp::addPlugIn(folder + "/Extra", "Deep.plugin", probe, false);
    // A plug-in in the user's plug-in folder, where the engine's own implementation would look.
    TempDir userData;
    const std::string user =
        TempApp::addPlugIn(userData / "glimra/plugins", "User.plugin", probe, std::nullopt);
    // Points the user data folder at the temporary folder holding User.plugin, so the test can
    // show the replacement never loads it.
    setenv("XDG_DATA_HOME", userData.path().c_str(), 1);

    engine::QCPlugIn::loadAndRegisterAllPlugIns();

    EXPECT_TRUE(registered("Blur.plugin"));
    EXPECT_TRUE(registered("Blurplugin"));
    EXPECT_FALSE(registered("Flagged.plugin")) << "left to the node manager";
    EXPECT_FALSE(libraryLoaded(flagged));
    EXPECT_FALSE(libraryLoaded(caps));
    EXPECT_FALSE(libraryLoaded(deep));
    EXPECT_FALSE(libraryLoaded(user));
    EXPECT_TRUE(libraryLoaded(blur));
    EXPECT_TRUE(libraryLoaded(noDot));
    unsetenv("XDG_DATA_HOME");
}

TEST_F(PlugInLoading, NodeManagerAdmitsFlaggedBundlesOfItsFolder) {
    const std::string folder = app.plugIns();
    const std::string node = TempApp::addPlugIn(folder, "Node.plugin", probe, true);
    const std::string plain = TempApp::addPlugIn(folder, "Plain.plugin", probe, std::nullopt);
    const std::string unflagged = TempApp::addPlugIn(folder, "Unflagged.plugin", probe, false);

    // What set-up does: the engine hands every bundle of the folder to the node manager.
    engine::QCPatch::loadPlugInsInFolder(folder);

    EXPECT_TRUE(registered("Node.plugin"));
    EXPECT_FALSE(libraryLoaded(plain));
    EXPECT_FALSE(libraryLoaded(unflagged));

    // The policy admits the bundle a second time and hands it on; the saved implementation's
    // refusal (it is loaded already) is the answer that comes back.
    auto* manager = engine::GFNodeManager::sharedNodeManager();
    // Captures stderr while alive, so the saved implementation's message can be searched.
    glimra::test::StderrCapture log;
    EXPECT_FALSE(manager->loadPlugInAtPath(node));
    EXPECT_NE(log.text().find("is loaded already"), std::string::npos) << log.text();
}

TEST_F(PlugInLoading, NodeManagerRefusesEverythingElse) {
    TempDir elsewhere;
    const std::string outside = TempApp::addPlugIn(elsewhere.path(), "Outside.plugin", probe, true);
    // With no slash before "Extra", this makes a folder beside PlugIns whose name begins with it.
    const std::string sibling =
        TempApp::addPlugIn(app.plugIns() + "Extra", "Sibling.plugin", probe, true);
    // The path starts with the plug-ins folder but climbs out through ".." segments, and the
    // policy refuses it.
    const std::string escaping = app.plugIns() + "/../../../" +
                                 std::filesystem::path(elsewhere.path()).filename().string() +
                                 "/Outside.plugin";
    auto* manager = engine::GFNodeManager::sharedNodeManager();

    EXPECT_FALSE(manager->loadPlugInAtPath(outside));
    EXPECT_FALSE(manager->loadPlugInAtPath(escaping));
    EXPECT_FALSE(libraryLoaded(outside));
    // A sibling folder whose name extends the plug-ins folder's passes the plain prefix test.
    EXPECT_TRUE(manager->loadPlugInAtPath(sibling));
    EXPECT_TRUE(registered("Sibling.plugin"));
}
