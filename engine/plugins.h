#pragma once

#include "engine/method_implementations.h"
#include "engine/patch_registry.h"
#include "engine/plugin_interface.h"
#include "platform/runtime/runtime.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Plug-in loading: QCPlugIn and the node manager, GFNodeManager, which keeps the patch registry.
// Every public operation here sends its message through the runtime's tables (see
// runtime_classes.h), so installed replacements govern what is loaded.

namespace glimra::engine {

class GFNodeManager final : public runtime::RuntimeObject {
public:
    // The one node manager of the process. Its registry holds the built-in patches from the start.
    static GFNodeManager* sharedNodeManager();

    // Sends loadPlugInAtPath: to this node manager: loads the plug-in bundle at path unless a
    // replacement decides otherwise. True when it was loaded.
    bool loadPlugInAtPath(std::string_view path);

    // The registry compositions are built with, once every plug-in is registered. The first call
    // sends loadAndRegisterAllPlugIns to QCPlugIn; a call from another thread while that runs
    // waits for it to finish. A call made by the loading itself (a plug-in whose registration
    // builds a composition) answers the registry as it stands.
    PatchRegistry& registryWithAllPlugInsLoaded();

    // The registry itself, as plug-ins register into it; no plug-ins are loaded on its account.
    PatchRegistry& registry() { return registry_; }

    // The executables loaded so far, as absolute paths.
    std::vector<std::string> loadedPlugIns() const;

private:
    friend bool implementation::nodeManagerLoadPlugInAtPath(GFNodeManager*, runtime::SEL,
                                                            std::string_view);
    friend bool implementation::plugInLoadPlugInAtPath(runtime::Class*, runtime::SEL,
                                                       std::string_view);

    explicit GFNodeManager(runtime::Class* cls);

    // Loads one bundle: what the engine's own loadPlugInAtPath: implementations do. Refuses
    // (logged) a path that is no bundle, has no executable, was loaded before (or is being loaded
    // by the registration that asks), fails to load, has no entry point or was built for another
    // plug-in interface version. No lock is held while the library loads and registers, so its
    // registration may call back into the node manager; another thread asking for the same library
    // meanwhile waits for that load to end.
    bool loadBundle(std::string_view path);

    // Opens the library and checks its entry point; the entry point, or nullptr after a log line.
    const GlimraPlugInEntry* openLibrary(const std::string& who, const std::string& library);

    enum class PlugInsState { NotRequested, Loading, Loaded };

    PatchRegistry registry_;
    mutable std::mutex mutex_;
    std::condition_variable changed_; // a load ended
    std::set<std::string> loadedExecutables_;
    std::set<void*> loadedHandles_;
    std::map<std::string, std::thread::id> loading_; // libraries being loaded, by thread
    PlugInsState plugIns_ = PlugInsState::NotRequested;
    std::thread::id plugInsLoader_;
};

class QCPlugIn {
public:
    // Sends loadAndRegisterAllPlugIns. The engine's own implementation loads every *.plugin
    // bundle of plugInFolders(): bundles whose information dictionary sets "GFPlugIn" go to the
    // node manager's loadPlugInAtPath:, the others to QCPlugIn's loadPlugInAtPath:.
    static void loadAndRegisterAllPlugIns();

    // Sends loadPlugInAtPath: to QCPlugIn: loads the bundle at path. True when it was loaded.
    static bool loadPlugInAtPath(std::string_view path);

    // The plug-in folders, the user's first: $XDG_DATA_HOME/glimra/plugins (XDG_DATA_HOME
    // defaulting to ~/.local/share), then dir/glimra/plugins for each dir of $XDG_DATA_DIRS
    // (defaulting to /usr/local/share:/usr/share). Relative entries are ignored.
    static std::vector<std::string> plugInFolders();
};

// The "GFPlugIn" flag of the bundle at path: its information dictionary's "GFPlugIn" value read as
// a boolean; false when the path opens as no bundle or the key is absent. Flagged bundles are the
// node manager's to load.
bool gfPlugInFlag(const std::string& path);

// The *.plugin bundles directly inside a folder, sorted by name; none for a missing folder.
std::vector<std::string> plugInBundlesInFolder(std::string_view folder);

} // namespace glimra::engine
