#pragma once

#include <string_view>

namespace glimra::engine {

// Writes one line to the platform log. Every message the engine reports goes through here.
void logMessage(std::string_view message);

} // namespace glimra::engine
