// Plug-ins for the loading tests, one per compile definition:
//   PROBE_PATCH=name        registers a patch class of that name (a number passed through)
//   WRONG_VERSION           exports an entry point for the next interface version
//   NO_ENTRY                exports no entry point at all

#include "engine/patch.h"
#include "engine/patch_registry.h"
#include "engine/plugin_interface.h"

namespace {

using namespace glimra::engine;

[[maybe_unused]] void registerPatches(PatchRegistry& registry) {
#ifdef PROBE_PATCH
    class Probe final : public Patch {
    public:
        explicit Probe(const PatchSetup&) {
            in_ = &addInput("in", PortType::Number);
            out_ = &addOutput("out", PortType::Number);
        }
        void execute(ExecutionContext&) override { out_->setNumber(in_->numberValue() + 1); }

    private:
        InputPort* in_;
        OutputPort* out_;
    };
    registry.registerPatchClass(PROBE_PATCH, patchFactory<Probe>(), "adds one");
#else
    (void)registry;
#endif
}

} // namespace

#if defined(WRONG_VERSION)
extern "C" __attribute__((visibility("default")))
const GlimraPlugInEntry GlimraPlugIn = {GLIMRA_PLUGIN_INTERFACE_VERSION + 1, &registerPatches};
#elif defined(NO_ENTRY)
extern "C" __attribute__((visibility("default"))) int somethingElse() {
    return 0;
}
#else
GLIMRA_PLUGIN(registerPatches);
#endif
