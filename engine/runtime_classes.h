#pragma once

#include "platform/runtime/runtime.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

// The engine's classes in the runtime's tables. Four methods are registered there, and the engine
// reaches each of them only through the table, so an implementation installed with
// method_setImplementation takes effect for the engine's own calls too:
//
//   QCPlugIn       class method    loadAndRegisterAllPlugIns    LoadAndRegisterAllPlugInsSignature
//   QCPlugIn       class method    loadPlugInAtPath:            PlugInLoadPlugInAtPathSignature
//   GFNodeManager  instance method loadPlugInAtPath: NodeManagerLoadPlugInAtPathSignature
//   QCComposition  class method    compositionWithData:         CompositionWithDataSignature
//
// A replacement must have exactly the signature given here (the runtime refuses a call through an
// implementation of another signature).

namespace glimra::engine {

class GFNodeManager;
class QCComposition;

using LoadAndRegisterAllPlugInsSignature = void(runtime::Class*, runtime::SEL);
using PlugInLoadPlugInAtPathSignature = bool(runtime::Class*, runtime::SEL, std::string_view);
using NodeManagerLoadPlugInAtPathSignature = bool(GFNodeManager*, runtime::SEL, std::string_view);
using CompositionWithDataSignature = std::shared_ptr<QCComposition>(runtime::Class*, runtime::SEL,
                                                                    std::span<const std::uint8_t>);

// The one initialisation point of the engine's classes: registers QCPlugIn, GFNodeManager and
// QCComposition with the methods above, once per process (later calls do nothing). The engine's
// own calls reach their classes through engineClass, which calls it, so nothing needs to have run
// before them. A program that looks the classes up by name before the engine runs - the player's
// main installing its plug-in policy, as it would find a loaded framework's classes - calls it
// first, and only then.
void registerEngineClasses();

// The engine's class of that name ("QCPlugIn", "GFNodeManager" or "QCComposition"), the classes
// registered first; nullptr for any other name.
runtime::Class* engineClass(std::string_view name);

} // namespace glimra::engine
