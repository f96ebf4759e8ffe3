#include "engine/log.h"

#include "platform/foundation/log.h"

namespace glimra::engine {

void logMessage(std::string_view message) {
    foundation::NSLog(message);
}

} // namespace glimra::engine
