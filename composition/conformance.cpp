/*
 * Checks whether the composition's protocol list holds the application protocol identifier, by
 * exact string comparison.
 */
#include "composition/conformance.h"

#include <algorithm>

namespace glimra::composition {

bool obeysApplicationProtocol(std::span<const std::string> protocols) {
    return std::ranges::find(protocols, applicationProtocol) != protocols.end();
}

} // namespace glimra::composition
