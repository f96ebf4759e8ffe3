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

// Registers the classes QCPlugIn, GFNodeManager and QCComposition with the methods above. Runs
// once; later calls do nothing. Any program that uses the renderer has it done before main; a
// program that only installs replacements (or a test) calls it first.
void registerEngineClasses();

} // namespace glimra::engine
