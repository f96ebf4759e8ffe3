#include "engine/log.h"

#include <cstdio>
#include <string>

namespace glimra::engine {

void logMessage(std::string_view message) {
    std::string line = "Glimra engine: ";
    line.append(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace glimra::engine
