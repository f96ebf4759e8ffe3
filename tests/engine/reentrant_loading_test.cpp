// Loading plug-ins while plug-ins call back into the node manager, and while other threads want
// the registry. In a process of its own: the first use of the registry happens here, and the
// program exports its symbols so the plug-in reaches this engine.
#include "engine/composition.h"
#include "engine/method_implementations.h"
#include "engine/plugins.h"
#include "engine/runtime_classes.h"
#include "tests/engine/plugins/callback_results.h"
#include "tests/foundation/test_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <thread>

using namespace glimra;
using namespace glimra::engine;
using glimra::test::TempDir;

namespace fs = std::filesystem;

namespace {

const std::string testPlugIns = GLIMRA_TEST_PLUGINS;
constexpr auto patience = std::chrono::seconds(30);

std::promise<void> loadingStarted;

// The engine's loadAndRegisterAllPlugIns, slowed down so other threads arrive while it runs.
void slowLoadAll(runtime::Class* cls, runtime::SEL sel) {
    loadingStarted.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    implementation::plugInLoadAndRegisterAllPlugIns(cls, sel);
}

foundation::Bytes compositionUsing(std::string_view className) {
    const std::string xml = R"(<plist version="1.0"><dict>
      <key>rootPatch</key><dict><key>class</key><string>QCPatch</string><key>state</key><dict>
        <key>nodes</key><array><dict><key>key</key><string>p</string>
          <key>class</key><string>)" +
                            std::string(className) +
                            R"(</string></dict></array></dict></dict></dict></plist>)";
    return foundation::Bytes(xml.begin(), xml.end());
}

// Starts work on a thread of its own. A thread that hangs is left behind, so that the test reports
// the hang instead of hanging itself.
template <class Work> std::future<bool> startThread(Work work) {
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = promise->get_future();
    std::thread([promise, work] { promise->set_value(work()); }).detach();
    return answer;
}

} // namespace

TEST(ReentrantLoading, PlugInsThatCallBackLoadAndOtherThreadsWaitForTheLoading) {
    TempDir user;
    TempDir system;
    const std::string folder = user / "glimra/plugins";
    fs::create_directories(folder);
    const std::string self = folder + "/Callback.plugin";
    fs::copy(testPlugIns + "/TestCallbackPlugIn.plugin", self, fs::copy_options::recursive);
    const std::string companion = user / "Companion.plugin";
    fs::copy(testPlugIns + "/TestNodeManagerPlugIn.plugin", companion, fs::copy_options::recursive);
    setenv("XDG_DATA_HOME", user.path().c_str(), 1);
    setenv("XDG_DATA_DIRS", system.path().c_str(), 1);
    setenv("GLIMRA_TEST_SELF", self.c_str(), 1);
    setenv("GLIMRA_TEST_COMPANION", companion.c_str(), 1);
    runtime::method_setImplementation(
        runtime::class_getClassMethod(engineClass("QCPlugIn"),
                                      runtime::sel_registerName("loadAndRegisterAllPlugIns")),
        runtime::makeImplementation(&slowLoadAll));

    // The first composition loads every plug-in; the callback plug-in's registration runs on this
    // thread, in the middle of the loading.
    std::future<void> started = loadingStarted.get_future();
    std::future<bool> built = startThread([] {
        return QCComposition::compositionWithData(compositionUsing("CallbackProbe")) != nullptr;
    });
    ASSERT_EQ(started.wait_for(patience), std::future_status::ready);
    // Another thread asking for the registry meanwhile gets it once the loading is done.
    std::future<bool> registered = startThread([] {
        return GFNodeManager::sharedNodeManager()->registryWithAllPlugInsLoaded().contains(
            "CallbackProbe");
    });
    if (built.wait_for(patience) != std::future_status::ready ||
        registered.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "loading plug-ins hung";
        std::fflush(nullptr);
        std::_Exit(1); // the hung threads cannot be joined
    }
    EXPECT_TRUE(built.get());
    EXPECT_TRUE(registered.get())
        << "the registry was handed out before the plug-ins were registered";

    void* library = dlopen((fs::canonical(self) / "Contents/Linux/TestCallbackPlugIn.so").c_str(),
                           RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const auto* results =
        static_cast<const CallbackResults*>(dlsym(library, "glimraCallbackResults"));
    ASSERT_NE(results, nullptr);
    EXPECT_TRUE(results->registered);
    EXPECT_TRUE(results->sawItselfLoaded);
    EXPECT_FALSE(results->selfLoadedAgain) << "a bundle being loaded is refused, not loaded twice";
    EXPECT_TRUE(results->companionLoaded);
    EXPECT_TRUE(results->compositionBuilt);
    EXPECT_TRUE(GFNodeManager::sharedNodeManager()->registry().contains("NodeManagerProbe"));
    dlclose(library);
}
