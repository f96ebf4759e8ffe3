/*
 * Tests loading plug-in bundles. Built bundles are copied into temporary folders under fresh
 * names, loaded through QCPatch, QCPlugIn and the shared GFNodeManager, and checked against the
 * registry, the node manager's list of loaded libraries and the lines logged to stderr.
 * Replacement swaps the implementation of one runtime method for a scope. With it,
 * recordNodeManager, recordPlugIn and noComposition stand in for the engine's own methods and
 * write the paths and sizes they receive into nodeManagerCalls and plugInCalls. The tests then
 * check which calls the folder scan and loadAndRegisterAllPlugIns made, and in what order. The
 * node manager is shared by the whole process, so whatever one test loads stays registered for the
 * tests after it.
 */
#include "engine/composition.h"
#include "engine/plugins.h"
#include "engine/renderer.h"
#include "engine/runtime_classes.h"
#include "platform/foundation/property_list.h"
#include "tests/engine/composition_builder.h"
#include "tests/foundation/test_support.h"
#include "tests/gl/unavailable_context.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

using namespace glimra;
using namespace glimra::engine;
using namespace glimra::engine::test;
using glimra::test::StderrCapture;
using glimra::test::TempDir;
using glimra::test::writeFile;

namespace fs = std::filesystem;

namespace {

// GLIMRA_BINARY_DIR and GLIMRA_TEST_PLUGINS must be defined when this file is compiled; both name
// folders of built bundles.
const std::string examplePlugIn = std::string(GLIMRA_BINARY_DIR) + "/plugins/Lissajous.plugin";
const std::string testPlugIns = GLIMRA_TEST_PLUGINS;

// A copy of a built bundle under a new name, so each test loads a library of its own.
std::string copyBundle(const std::string& bundle, const std::string& folder,
                       const std::string& name) {
    const std::string target = folder + "/" + name;
    // The folder may not exist yet, for example the nested glimra/plugins folders that the XDG
    // test builds under a temporary directory.
    fs::create_directories(folder);
    fs::copy(bundle, target, fs::copy_options::recursive);
    return target;
}

// Installs an implementation for the life of the scope, then puts the previous one back.
class Replacement {
public:
    // With classMethod set, the selector is looked up among the class methods, otherwise among the
    // instance methods. method_setImplementation hands back the implementation it replaced, and
    // the destructor puts that one back.
    Replacement(const char* className, const char* selector, runtime::IMP imp, bool classMethod) {
        runtime::Class* cls = engineClass(className);
        runtime::SEL sel = runtime::sel_registerName(selector);
        method_ = classMethod ? runtime::class_getClassMethod(cls, sel)
                              : runtime::class_getInstanceMethod(cls, sel);
        previous_ = runtime::method_setImplementation(method_, imp);
        // A null previous implementation means the selector named no method on that class.
        EXPECT_NE(previous_, nullptr);
    }
    ~Replacement() { runtime::method_setImplementation(method_, previous_); }
    // Copying is deleted so that only one object ever restores a given method.
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

private:
    runtime::Method* method_;
    runtime::IMP previous_;
};

std::vector<std::string> nodeManagerCalls;
std::vector<std::string> plugInCalls;

// The parameters follow the method's calling form: receiver, selector, then the argument.
// Returning false reports the bundle as not loaded, so nothing is loaded while this stands in.
bool recordNodeManager(GFNodeManager*, runtime::SEL, std::string_view path) {
    nodeManagerCalls.emplace_back(path);
    return false;
}
bool recordPlugIn(runtime::Class*, runtime::SEL, std::string_view path) {
    plugInCalls.emplace_back(path);
    return false;
}
std::shared_ptr<QCComposition> noComposition(runtime::Class*, runtime::SEL,
                                             std::span<const std::uint8_t> data) {
    // Only the size of the data is recorded, and the null result makes the call fail as if the
    // data could not be read.
    plugInCalls.push_back("compositionWithData: " + std::to_string(data.size()));
    return nullptr;
}

// Builds one node "p" of the given class, publishes its "in" and "out" ports under those same
// names, and encodes the result as an XML property list.
foundation::Bytes compositionUsing(const std::string& className) {
    CompositionBuilder graph;
    graph.node("p", className).publishInput("in", "p", "in").publishOutput("out", "p", "out");
    return foundation::dataFromPropertyList(graph.composition(),
                                            foundation::PropertyListFormat::XML)
        .data;
}

TEST(PlugIns, TheExamplePlugInLoadsAndItsPatchPlays) {
    TempDir folder;
    copyBundle(examplePlugIn, folder.path(), "Lissajous.plugin");
    EXPECT_TRUE(QCPatch::loadPlugInsInFolder(folder.path()));
    ASSERT_TRUE(GFNodeManager::sharedNodeManager()->registry().contains("Lissajous"));

    CompositionBuilder graph;
    graph.node("figure", "Lissajous", dict({{"inputs", dict({{"radius", num(2)}})}}))
        .publishOutput("x", "figure", "x")
        .publishOutput("y", "figure", "y");
    auto composition = QCComposition::compositionWithData(
        foundation::dataFromPropertyList(graph.composition(), foundation::PropertyListFormat::XML)
            .data);
    // A 1 by 1 context that cannot be made current is enough here, because the test reads only the
    // published outputs.
    glimra::test::UnavailableContext context(1, 1);
    auto renderer = QCRenderer::initWithCGLContext(&context, nullptr, nullptr, composition);
    ASSERT_TRUE(renderer);
    renderer->renderAtTime(0.125, {});
    // x = 2 sin(2π (3 · 0.125 + 0.25)), y = 2 sin(2π · 2 · 0.125)
    EXPECT_NEAR(renderer->valueForOutputKey("x").doubleValue(),
                2 * std::sin(2 * std::numbers::pi * 0.625), 1e-12);
    // At t = 0.125, y = 2 sin(2π · 0.25) = 2 sin(π/2) = 2, so no tolerance beyond rounding is
    // needed.
    EXPECT_NEAR(renderer->valueForOutputKey("y").doubleValue(), 2.0, 1e-12);
}

TEST(PlugIns, ALoadedBundleIsNotLoadedAgain) {
    TempDir folder;
    const std::string bundle = copyBundle(examplePlugIn, folder.path(), "Again.plugin");
    GFNodeManager* manager = GFNodeManager::sharedNodeManager();
    EXPECT_TRUE(manager->loadPlugInAtPath(bundle));
    // The alias is a symbolic link to the bundle that is already loaded. Refusing it shows that
    // loaded bundles are compared by the path they resolve to, not by the path they were asked
    // for.
    fs::create_directory_symlink(bundle, folder / "Alias.plugin");
    StderrCapture log;
    EXPECT_FALSE(manager->loadPlugInAtPath(bundle));
    EXPECT_FALSE(QCPlugIn::loadPlugInAtPath(folder / "Alias.plugin"));
    EXPECT_NE(log.text().find("is loaded already"), std::string::npos) << log.text();
    const auto loaded = manager->loadedPlugIns();
    // The loaded list holds the canonical path of the library inside the bundle, exactly once
    // after three load attempts.
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(),
                         fs::canonical(bundle + "/Contents/Linux/Lissajous.so").string()),
              1);
}

TEST(PlugIns, BundlesThatCannotLoadAreRefusedWithALogLine) {
    TempDir folder;
    // A bare folder with a .plugin name but no Info.plist.
    fs::create_directories(folder / "Empty.plugin");
    writeFile(
        folder / "Missing.plugin/Contents/Info.plist",
        R"(<plist version="1.0"><dict><key>CFBundleExecutable</key><string>gone.so</string></dict></plist>)");
    writeFile(
        folder / "Garbage.plugin/Contents/Info.plist",
        R"(<plist version="1.0"><dict><key>CFBundleExecutable</key><string>bad.so</string></dict></plist>)");
    writeFile(folder / "Garbage.plugin/Contents/Linux/bad.so", "this is not a shared library");
    // This executable name climbs out of its own bundle to a file that does exist. It is refused
    // with the same log line as a bundle that names none.
    writeFile(
        folder / "Escape.plugin/Contents/Info.plist",
        R"(<plist version="1.0"><dict><key>CFBundleExecutable</key><string>../../../Garbage.plugin/Contents/Linux/bad.so</string></dict></plist>)");
    copyBundle(testPlugIns + "/TestNoEntry.plugin", folder.path(), "NoEntry.plugin");
    copyBundle(testPlugIns + "/TestWrongVersion.plugin", folder.path(), "WrongVersion.plugin");

    struct Case {
        std::string bundle;
        const char* logged;
    };
    const Case cases[] = {
        {folder / "Nowhere.plugin", "it is not a bundle"},
        {folder / "Empty.plugin", "names no executable"},
        {folder / "Missing.plugin", "names no executable"},
        {folder / "Escape.plugin", "names no executable"},
        {folder / "Garbage.plugin", "bad.so"},
        {folder / "NoEntry.plugin", "no entry point GlimraPlugIn"},
        {folder / "WrongVersion.plugin",
         "built for plug-in interface version 2, this engine has version 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        StderrCapture log;
        EXPECT_FALSE(QCPlugIn::loadPlugInAtPath(c.bundle));
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }

    // A folder of them, with one good bundle among them: the good one loads, the rest are skipped.
    copyBundle(testPlugIns + "/TestNodeManagerPlugIn.plugin", folder.path(), "Good.plugin");
    StderrCapture log;
    // The call answers false when any bundle in the folder fails, even though the good bundle
    // among them still loads and registers its class.
    EXPECT_FALSE(QCPatch::loadPlugInsInFolder(folder.path()));
    EXPECT_TRUE(GFNodeManager::sharedNodeManager()->registry().contains("NodeManagerProbe"));
    // A folder that does not exist also gives false.
    EXPECT_FALSE(QCPatch::loadPlugInsInFolder(folder / "Nowhere"));
}

TEST(PlugIns, LoadingGoesThroughTheRuntimesTables) {
    TempDir folder;
    copyBundle(testPlugIns + "/TestNodeManagerPlugIn.plugin", folder.path(), "A.plugin");
    copyBundle(testPlugIns + "/TestNodeManagerPlugIn.plugin", folder.path(), "B.plugin");
    // C.plugin lies one level down and notes.txt is not a bundle. Neither shows up in the recorded
    // calls, and A and B are reached in that order.
    writeFile(folder / "Nested/C.plugin/Contents/Info.plist", "<plist/>");
    writeFile(folder / "notes.txt", "not a bundle");

    nodeManagerCalls.clear();
    {
        // The instance method loadPlugInAtPath: is replaced, so the folder scan's calls for each
        // bundle land in recordNodeManager.
        Replacement replacement("GFNodeManager", "loadPlugInAtPath:",
                                runtime::makeImplementation(&recordNodeManager), false);
        EXPECT_FALSE(QCPatch::loadPlugInsInFolder(folder.path()));
    }
    EXPECT_EQ(nodeManagerCalls,
              (std::vector<std::string>{folder / "A.plugin", folder / "B.plugin"}));
    // The replacement answered for the engine: nothing was loaded.
    for (const std::string& loaded : GFNodeManager::sharedNodeManager()->loadedPlugIns()) {
        EXPECT_EQ(loaded.find(folder.path()), std::string::npos) << loaded;
    }
    // With the engine's own implementation back, they load.
    EXPECT_TRUE(QCPatch::loadPlugInsInFolder(folder.path()));

    plugInCalls.clear();
    {
        // Here it is the class method compositionWithData: that is replaced.
        Replacement replacement("QCComposition",
                                "compositionWithData:", runtime::makeImplementation(&noComposition),
                                true);
        EXPECT_EQ(QCComposition::compositionWithData(compositionUsing("Splitter")), nullptr);
    }
    ASSERT_EQ(plugInCalls.size(), 1u);
    // rfind with a start position of 0 only matches at the beginning, so this checks that the
    // recorded text begins with the prefix.
    EXPECT_EQ(plugInCalls[0].rfind("compositionWithData: ", 0), 0u);
    EXPECT_NE(QCComposition::compositionWithData(compositionUsing("Splitter")), nullptr);
}

// The engine's loadAndRegisterAllPlugIns: the user's folder, then the system's; bundles marked
// GFPlugIn go to the node manager, the others to QCPlugIn.
TEST(PlugIns, LoadAndRegisterAllPlugInsSearchesTheXdgFolders) {
    TempDir user;
    TempDir system;
    const std::string userPlugIns = user / "glimra/plugins";
    const std::string systemPlugIns = system / "glimra/plugins";
    copyBundle(testPlugIns + "/TestNodeManagerPlugIn.plugin", userPlugIns, "Marked.plugin");
    copyBundle(examplePlugIn, userPlugIns, "Plain.plugin");
    copyBundle(examplePlugIn, systemPlugIns, "System.plugin");

    // getenv's pointers may be invalidated by a later setenv, so their values are copied into
    // strings before the variables are changed.
    const char* savedHome = std::getenv("XDG_DATA_HOME");
    const char* savedDirs = std::getenv("XDG_DATA_DIRS");
    const std::string restoreHome = savedHome ? savedHome : "";
    const std::string restoreDirs = savedDirs ? savedDirs : "";
    setenv("XDG_DATA_HOME", user.path().c_str(), 1);
    // The relative entry is dropped, and only the absolute system folder is searched after the
    // user's folder.
    setenv("XDG_DATA_DIRS", ("relative/ignored:" + system.path()).c_str(), 1);
    EXPECT_EQ(QCPlugIn::plugInFolders(), (std::vector<std::string>{userPlugIns, systemPlugIns}));

    nodeManagerCalls.clear();
    plugInCalls.clear();
    {
        Replacement manager("GFNodeManager",
                            "loadPlugInAtPath:", runtime::makeImplementation(&recordNodeManager),
                            false);
        Replacement plugIn("QCPlugIn",
                           "loadPlugInAtPath:", runtime::makeImplementation(&recordPlugIn), true);
        // Both loaders are replaced and answer false, so this only records where each bundle was
        // sent. The marked copy of the node-manager plug-in goes to GFNodeManager. The two
        // Lissajous copies go to QCPlugIn, the user's copy before the system's.
        QCPlugIn::loadAndRegisterAllPlugIns();
    }
    EXPECT_EQ(nodeManagerCalls, std::vector<std::string>{userPlugIns + "/Marked.plugin"});
    EXPECT_EQ(plugInCalls, (std::vector<std::string>{userPlugIns + "/Plain.plugin",
                                                     systemPlugIns + "/System.plugin"}));

    // A relative XDG_DATA_HOME is ignored. With XDG_DATA_DIRS unset, the folders fall back to
    // HOME/.local/share and then to /usr/local/share and /usr/share.
    setenv("XDG_DATA_HOME", "not/absolute", 1);
    unsetenv("XDG_DATA_DIRS");
    const char* home = std::getenv("HOME");
    // The fallback is checked only when HOME is an absolute path.
    if (home && home[0] == '/') {
        EXPECT_EQ(QCPlugIn::plugInFolders(),
                  (std::vector<std::string>{std::string(home) + "/.local/share/glimra/plugins",
                                            "/usr/local/share/glimra/plugins",
                                            "/usr/share/glimra/plugins"}));
    }
    // Each variable is put back if it was set and removed if it was not. The conditional
    // expression is used only for its side effects.
    savedHome ? setenv("XDG_DATA_HOME", restoreHome.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    savedDirs ? setenv("XDG_DATA_DIRS", restoreDirs.c_str(), 1) : unsetenv("XDG_DATA_DIRS");
}

} // namespace
