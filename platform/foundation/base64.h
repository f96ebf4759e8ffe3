#pragma once

#include "platform/foundation/object.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Base64 (RFC 4648, standard alphabet) as XML property lists carry data.

namespace glimra::foundation {

// One line, padded with '='.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Skips white space anywhere; accepts the text with or without its '=' padding. Nothing when a
// character is outside the alphabet, padding is followed by more data, or the length is impossible.
std::optional<Bytes> base64Decode(std::string_view text);

} // namespace glimra::foundation
