#pragma once

#include <span>
#include <string>
#include <string_view>

// Whether a composition speaks the application protocol: it declares the protocol identifier
// among its protocols, compared exactly, letter case included.

namespace glimra::composition {

inline constexpr std::string_view applicationProtocol = "velorn.MoirantApplication";

bool obeysApplicationProtocol(std::span<const std::string> protocols);

} // namespace glimra::composition
