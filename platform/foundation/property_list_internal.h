#pragma once

// Private to the property-list code: the two encodings' readers and writers, and the text helpers
// they share. The readers and writers report a failure by throwing PropertyListError; the public
// functions in property_list.cpp turn it, and any other exception, into an error value.

#include "platform/foundation/property_list.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace glimra::foundation::plist {

class PropertyListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& message) {
    throw PropertyListError(message);
}

Object readXml(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits);
Object readBinary(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits);
Bytes writeXml(const Object& object, const PropertyListLimits& limits);
Bytes writeBinary(const Object& object, const PropertyListLimits& limits);

// "nesting deeper than N levels", the same words for both encodings and both directions.
std::string depthMessage(const PropertyListLimits& limits);

// --- Unicode (property_list_unicode.cpp) ---------------------------------------------------------
// Strings built by the readers are always valid UTF-8: whatever cannot be decoded becomes
// U+FFFD, the replacement character, one for each maximal ill-formed subsequence (as Unicode
// recommends), so the same bytes always give the same string.

inline constexpr char32_t replacementCharacter = 0xFFFD;

// Decodes the code point that starts at text[i] (i < text.size()) and moves i past it.
char32_t decodeUtf8(std::string_view text, std::size_t& i);
void appendUtf8(std::string& out, char32_t codePoint);
std::string validUtf8(std::string_view text);
std::string utf8FromUtf16(std::span<const std::uint8_t> bigEndianUnits);

} // namespace glimra::foundation::plist
