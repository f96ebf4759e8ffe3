// A plug-in for the start-up and the packed applications' tests. It registers one patch class named
// after the bundle it was loaded from ("Probe " and the bundle folder's name), so one library,
// copied into bundles of several names, tells which of them were loaded; a program run from
// outside tells it through the empty file, named after the bundle, that it leaves in the folder
// GLIMRA_TEST_PLUGIN_MARKERS names.
#include "engine/patch.h"
#include "engine/patch_registry.h"
#include "engine/plugin_interface.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace glimra::engine;

class Probe final : public Patch {
public:
    explicit Probe(const PatchSetup&) {}
    void execute(ExecutionContext&) override {}
};

// The library sits in <bundle>/Contents/Linux/.
std::string bundleName() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&bundleName), &info) == 0 || info.dli_fname == nullptr) {
        return "?";
    }
    return std::filesystem::path(info.dli_fname)
        .parent_path()
        .parent_path()
        .parent_path()
        .filename()
        .string();
}

void registerPatches(PatchRegistry& registry) {
    const std::string name = bundleName();
    if (const char* folder = std::getenv("GLIMRA_TEST_PLUGIN_MARKERS"); folder != nullptr) {
        std::ofstream(std::filesystem::path(folder) / name) << "loaded\n";
    }
    registry.registerPatchClass("Probe " + name, patchFactory<Probe>(),
                                "marks its bundle as loaded");
}

} // namespace

GLIMRA_PLUGIN(registerPatches);
