// A plug-in whose registration calls back into the node manager, as a plug-in that brings a
// companion along or tries out what it registered would: it registers CallbackProbe, asks what is
// loaded, asks for its own bundle again (GLIMRA_TEST_SELF), loads a companion bundle
// (GLIMRA_TEST_COMPANION) and builds a composition that uses CallbackProbe. The engine calls reach
// the host program's engine, which exports its symbols. What each call answered is kept in
// glimraCallbackResults for the test to read.
#include "engine/composition.h"
#include "engine/patch.h"
#include "engine/patch_registry.h"
#include "engine/plugin_interface.h"
#include "engine/plugins.h"
#include "tests/engine/plugins/callback_results.h"

#include <cstdlib>
#include <string_view>

extern "C" {
__attribute__((visibility("default"))) CallbackResults glimraCallbackResults;
}

namespace {

using namespace glimra::engine;

class CallbackProbe final : public Patch {
public:
    explicit CallbackProbe(const PatchSetup&) { out_ = &addOutput("out", PortType::Number); }
    void execute(ExecutionContext&) override { out_->setNumber(1); }

private:
    OutputPort* out_;
};

bool load(const char* variable) {
    const char* path = std::getenv(variable);
    return path != nullptr && GFNodeManager::sharedNodeManager()->loadPlugInAtPath(path);
}

void registerPatches(PatchRegistry& registry) {
    CallbackResults& results = glimraCallbackResults;
    results.registered =
        registry.registerPatchClass("CallbackProbe", patchFactory<CallbackProbe>(), "answers one");
    for (const std::string& loaded : GFNodeManager::sharedNodeManager()->loadedPlugIns()) {
        results.sawItselfLoaded =
            results.sawItselfLoaded || loaded.ends_with("/TestCallbackPlugIn.so");
    }
    results.selfLoadedAgain = load("GLIMRA_TEST_SELF");
    results.companionLoaded = load("GLIMRA_TEST_COMPANION");
    constexpr std::string_view composition = R"(<plist version="1.0"><dict>
      <key>rootPatch</key><dict><key>class</key><string>QCPatch</string><key>state</key><dict>
        <key>nodes</key><array><dict><key>key</key><string>probe</string>
          <key>class</key><string>CallbackProbe</string></dict></array></dict></dict>
    </dict></plist>)";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(composition.data());
    results.compositionBuilt =
        QCComposition::compositionWithData({bytes, composition.size()}) != nullptr;
}

} // namespace

GLIMRA_PLUGIN(registerPatches);
