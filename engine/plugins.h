#pragma once

#include "engine/patch_registry.h"
#include "platform/runtime/runtime.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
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

    // The registry compositions are built with. The first call sends loadAndRegisterAllPlugIns to
    // QCPlugIn, so the user's and the system's plug-ins are registered before the first
    // composition needs them.
    PatchRegistry& patchRegistry();

    // The registry itself, as plug-ins register into it; no plug-ins are loaded on its account.
    PatchRegistry& registry() { return registry_; }

    // Loads one bundle: what the engine's own loadPlugInAtPath: implementations do. Refuses
    // (logged) a path that is no bundle, has no executable, was loaded before, fails to load, has
    // no entry point or was built for another plug-in interface version.
    bool loadBundle(std::string_view path);

    // The executables loaded so far, as absolute paths.
    std::vector<std::string> loadedPlugIns() const;

private:
    explicit GFNodeManager(runtime::Class* cls);

    PatchRegistry registry_;
    mutable std::mutex mutex_;
    std::set<std::string> loadedExecutables_;
    std::set<void*> loadedHandles_;
    bool plugInsRequested_ = false;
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

// The *.plugin bundles directly inside a folder, sorted by name; none for a missing folder.
std::vector<std::string> plugInBundlesInFolder(std::string_view folder);

} // namespace glimra::engine
