#pragma once

#include "engine/runtime_classes.h"

// The engine's own implementations of the methods it registers in the runtime (see
// runtime_classes.h). Nothing calls them directly: every call goes through the runtime's tables.

namespace glimra::engine::implementation {

void plugInLoadAndRegisterAllPlugIns(runtime::Class* cls, runtime::SEL sel);
bool plugInLoadPlugInAtPath(runtime::Class* cls, runtime::SEL sel, std::string_view path);
bool nodeManagerLoadPlugInAtPath(GFNodeManager* self, runtime::SEL sel, std::string_view path);
std::shared_ptr<QCComposition> compositionWithData(runtime::Class* cls, runtime::SEL sel,
                                                   std::span<const std::uint8_t> data);

} // namespace glimra::engine::implementation
