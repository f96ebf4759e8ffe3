/*
 * Drives loading of the bundled composition. A temporary app is made the main bundle, and a
 * property-list composition is scrambled with applyKeystream into its resources as .stub.qtz.
 * locateCompositionResource, loadComposition and the name, width and height readers are then
 * checked on it. loadComposition takes a CompositionFactory resolved from QCComposition's
 * compositionWithData: class method; tests that swap that method's implementation show which
 * implementation the factory keeps, and RestoreEngineFactory reinstalls the engine's at scope end.
 * Empty, unreadable and unscrambled files must leave the composition null, the dictionary nil and
 * the readers on their defaults.
 */
#include "composition/attributes.h"
#include "composition/conformance.h"
#include "composition/keystream.h"
#include "composition/package.h"
#include "engine/method_implementations.h"
#include "engine/renderer.h"
#include "engine/runtime_classes.h"
#include "platform/foundation/bundle.h"
#include "startup/plugin_loading.h"
#include "tests/startup/app_fixture.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace glimra;
using namespace glimra::composition;
using foundation::Object;
using glimra::test::plist;
using glimra::test::TempApp;

namespace {

// A composition file with an empty graph.
foundation::Bytes compositionFile(Object protocols, Object name) {
    // Builds a root dictionary holding the name, a width of 800, the protocols and a QCPatch root
    // with an empty node list, then serialises it as an XML property list. No height key is
    // written, so the height reader falls back to 384.
    foundation::Dictionary state;
    state.setObject(Object::array({}), "nodes");
    foundation::Dictionary root;
    root.setObject(name, "name");
    root.setObject(Object::integer(800), "velorn.mt.width");
    root.setObject(protocols, "protocols");
    root.setObject(plist({{"class", Object::string("QCPatch")},
                          {"state", Object::dictionary(std::move(state))}}),
                   "rootPatch");
    return foundation::dataFromPropertyList(Object::dictionary(std::move(root)),
                                            foundation::PropertyListFormat::XML)
        .data;
}

std::string writeScrambled(const TempApp& app, foundation::Bytes bytes) {
    // bytes is taken by value, so scrambling in place leaves the caller's copy plain.
    applyKeystream(bytes);
    // Uses the file name locateCompositionResource finds in the resources folder, as the first
    // test shows.
    const std::string path = app.resources() + "/.stub.qtz";
    test::writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

class CompositionPackage : public ::testing::Test {
protected:
    // Runs once for the suite: engine classes and the plug-in policy must exist before any
    // composition is made or any plug-in loaded.
    static void SetUpTestSuite() {
        engine::registerEngineClasses();
        startup::installPlugInPolicy();
    }
    // Points the main bundle at this test's temporary app, and tear-down clears it again
    // afterwards.
    void SetUp() override { foundation::NSBundle::setMainBundlePath(app.path()); }
    void TearDown() override { foundation::NSBundle::setMainBundlePath(""); }

    TempApp app;
    // Both members are out-parameters that loadComposition fills.
    std::shared_ptr<engine::QCComposition> composition;
    Object compositionDict;
};

// Looks up the class-method slot whose implementation the tests replace and restore.
runtime::Method* compositionWithData() {
    return runtime::class_getClassMethod(engine::engineClass("QCComposition"),
                                         runtime::sel_registerName("compositionWithData:"));
}

// Puts the engine's own compositionWithData: back when the scope ends.
struct RestoreEngineFactory {
    // Runs in a destructor, so the engine's implementation comes back even when an ASSERT leaves
    // the test early.
    ~RestoreEngineFactory() {
        runtime::method_setImplementation(
            compositionWithData(),
            runtime::makeImplementation(&engine::implementation::compositionWithData));
    }
};

} // namespace

TEST_F(CompositionPackage, LocatesTheResource) {
    const auto bundle = foundation::NSBundle::mainBundle();
    ASSERT_TRUE(bundle);
    // Before any file is written there is no resource; afterwards the same path the helper wrote
    // is found.
    EXPECT_FALSE(locateCompositionResource(*bundle).has_value());
    const std::string path = writeScrambled(app, {1, 2, 3});
    EXPECT_EQ(locateCompositionResource(*foundation::NSBundle::mainBundle()), path);
}

TEST_F(CompositionPackage, LoadsTheCompositionAndItsRootDictionary) {
    // The protocol list carries an extra entry, so obeysApplicationProtocol must accept the
    // application protocol among others.
    const std::string path = writeScrambled(
        app, compositionFile(Object::array({Object::string("other"),
                                            Object::string("velorn.MoirantApplication")}),
                             Object::string("Aurora")));
    loadComposition(path, CompositionFactory::resolve(), composition, compositionDict);
    ASSERT_TRUE(composition);
    EXPECT_TRUE(obeysApplicationProtocol(composition->protocols()));
    // The stored name wins over the fallback from the path; the width is the 800 written, and the
    // height the 384 default.
    EXPECT_EQ(compositionName(compositionDict, "/x/Demo"), "Aurora");
    EXPECT_EQ(compositionWidth(compositionDict), 800.0f);
    EXPECT_EQ(compositionHeight(compositionDict), 384.0f);
}

TEST_F(CompositionPackage, EmptyOrUnreadableResourceGivesDefaults) {
    const std::string empty = writeScrambled(app, {});
    const std::string folder = app.resources() + "/folder.qtz";
    std::filesystem::create_directories(folder);
    // Three unreadable cases: an empty file, a folder with a .qtz name and a missing file. Stale
    // values are set before each load, so the checks show that loading itself clears them.
    for (const std::string& path : {empty, folder, app.resources() + "/missing.qtz"}) {
        composition = nullptr;
        compositionDict = Object::string("stale");
        loadComposition(path, CompositionFactory::resolve(), composition, compositionDict);
        EXPECT_FALSE(composition) << path; // the engine makes nothing of no bytes
        EXPECT_TRUE(compositionDict.isNil()) << path;
        // With no dictionary, the name falls back to the path's last component ("/x/Demo" gives
        // "Demo") and the width to 512.
        EXPECT_EQ(compositionName(compositionDict, "/x/Demo"), "Demo");
        EXPECT_EQ(compositionWidth(compositionDict), 512.0f);
    }
}

TEST_F(CompositionPackage, BytesThatAreNoPropertyListLeaveTheDictionaryAbsent) {
    // Stored unscrambled, a composition file descrambles into noise.
    foundation::Bytes plain = compositionFile(Object::array({}), Object::string("Aurora"));
    const std::string path = app.resources() + "/.stub.qtz";
    test::writeFile(path, std::string(plain.begin(), plain.end()));
    loadComposition(path, CompositionFactory::resolve(), composition, compositionDict);
    EXPECT_FALSE(composition);
    EXPECT_TRUE(compositionDict.isNil());
    EXPECT_EQ(compositionHeight(compositionDict), 384.0f);
}

TEST_F(CompositionPackage, TheFactorySlotOutlivesAReplacementByAPlugIn) {
    const auto plain = compositionFile(Object::array({Object::string("velorn.MoirantApplication")}),
                                       Object::string("Aurora"));
    const std::string path = writeScrambled(app, plain);
    // This plug-in's load code swaps compositionWithData: for an implementation that returns no
    // composition.
    const std::string bundle =
        TempApp::addPlugIn(app.plugIns(), "Replacer.plugin", GLIMRA_REPLACING_PLUGIN, true);
    const RestoreEngineFactory restore;

    // Set-up's order: resolve the factory, then load the bundle's plug-ins.
    const CompositionFactory factory = CompositionFactory::resolve();
    // Plug-ins load only after the factory was resolved, so the factory still holds the engine's
    // implementation.
    engine::QCPatch::loadPlugInsInFolder(foundation::NSBundle::mainBundle()->builtInPlugInsPath());
    ASSERT_TRUE(test::libraryLoaded(bundle));
    // A direct call goes through the replaced method and yields nothing, which proves the swap
    // took effect.
    EXPECT_FALSE(engine::QCComposition::compositionWithData(plain)) << "replacement in force";

    loadComposition(path, factory, composition, compositionDict);
    ASSERT_TRUE(composition) << "the slot calls the implementation it resolved";
    EXPECT_TRUE(obeysApplicationProtocol(composition->protocols()));
}

namespace {

// Matches the factory's signature and throws on every call.
std::shared_ptr<engine::QCComposition> throwingFactory(runtime::Class*, runtime::SEL,
                                                       std::span<const std::uint8_t>) {
    throw std::runtime_error("factory failed");
}

} // namespace

TEST_F(CompositionPackage, AnExceptionWhileLoadingAsksToTerminate) {
    // An Object() name writes a nil value into the composition file.
    const std::string path = writeScrambled(app, compositionFile(Object::array({}), Object()));
    CompositionFactory factory;
    {
        const RestoreEngineFactory restore;
        // The factory resolved inside this scope keeps the throwing implementation, though restore
        // reinstalls the engine's when the scope ends.
        runtime::method_setImplementation(compositionWithData(),
                                          runtime::makeImplementation(&throwingFactory));
        factory = CompositionFactory::resolve();
    }

    int terminations = 0;
    compositionDict = Object::string("before");
    // The factory's exception is turned into one call of the termination handler, with the
    // composition left null.
    loadCompositionOrTerminate(path, factory, composition, compositionDict,
                               [&] { ++terminations; });
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(composition);
    EXPECT_EQ(compositionDict, Object::string("before")) << "the parse never ran";

    // An exception from the handler itself reaches the caller.
    EXPECT_THROW(loadCompositionOrTerminate(path, factory, composition, compositionDict,
                                            [] { throw std::logic_error("terminate failed"); }),
                 std::logic_error);
}
