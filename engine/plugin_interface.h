#pragma once

#include "engine/patch_registry.h"

#include <cstdint>

// The plug-in interface (see docs/plugins.md). A plug-in is a shared library that defines its
// patch classes with the patch API (engine/patch.h) and registers them through one entry point:
//
//     static void registerPatches(glimra::engine::PatchRegistry& registry) {
//         registry.registerPatchClass("Wobble", glimra::engine::patchFactory<Wobble>(), "...");
//     }
//     GLIMRA_PLUGIN(registerPatches);
//
// The entry point carries the interface version the plug-in was built against; the engine loads a
// plug-in only when that version equals its own.

// Bumped whenever the patch API changes in a way that breaks plug-ins already built.
#define GLIMRA_PLUGIN_INTERFACE_VERSION 1u

extern "C" {

// What a plug-in exports under the name GlimraPlugIn. The version comes first and stays first in
// every future version, so any engine can read it.
struct GlimraPlugInEntry {
    std::uint32_t interfaceVersion;
    void (*registerPatches)(glimra::engine::PatchRegistry& registry);
};

} // extern "C"

// The symbol the engine looks up in a plug-in's library.
#define GLIMRA_PLUGIN_ENTRY_SYMBOL "GlimraPlugIn"

// Defines the entry point of a plug-in; `function` registers its patch classes.
#define GLIMRA_PLUGIN(function)                                                                    \
    extern "C" __attribute__((visibility("default")))                                              \
    const GlimraPlugInEntry GlimraPlugIn = {GLIMRA_PLUGIN_INTERFACE_VERSION, (function)}
