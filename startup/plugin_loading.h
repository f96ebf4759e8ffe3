#pragma once

#include "engine/plugins.h"
#include "platform/runtime/runtime.h"

#include <string_view>

// The plug-in loading policy as installed into the composition engine's classes: plug-ins load
// from the application bundle's own plug-ins folder and the two system patch bundles only.
// The rules themselves are in plugin_policy.h.

namespace glimra::startup {

// Installs the policy, once per process (later calls do nothing):
//   1. QCPlugIn's class method loadAndRegisterAllPlugIns becomes RunnerLoadAndRegisterAllPlugIns;
//      the engine's own implementation is discarded.
//   2. GFNodeManager's instance method loadPlugInAtPath: is saved as savedLoadPlugInAtPath...
//   3. ...and then becomes RunnerLoadPlugInAtPath.
// A class or method that is missing leaves that part uninstalled (and the saved slot empty).
void installPlugInPolicy();

// The node manager's loadPlugInAtPath: as it was before the policy replaced it; empty until the
// policy is installed, or when the class or method was not found.
runtime::IMP savedLoadPlugInAtPath();

// Loads every direct child of the main bundle's plug-ins folder whose name ends in "plugin" and
// whose "GFPlugIn" flag is false, sending loadPlugInAtPath: with its full path to cls (QCPlugIn).
// Bundles flagged "GFPlugIn" are left to the node manager.
void RunnerLoadAndRegisterAllPlugIns(runtime::Class* cls, runtime::SEL sel);

// Admits a bundle from the two system patch bundles or the main bundle's plug-ins folder, flagged
// "GFPlugIn", and hands it to the saved implementation with the same receiver, selector and path;
// answers its result. Anything else, and any bundle while the saved implementation is empty,
// answers false without loading.
bool RunnerLoadPlugInAtPath(engine::GFNodeManager* self, runtime::SEL sel, std::string_view path);

} // namespace glimra::startup
