#pragma once

#include "platform/foundation/object.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Property lists in the platform's two encodings: XML ("<plist version="1.0">") and binary
// ("bplist00"). The bytes are untrusted: every failure is an error value with a message, and the
// limits below bound the memory and stack a file can make us use.

namespace glimra::foundation {

enum class PropertyListFormat : std::uint8_t { XML, Binary };

struct PropertyListLimits {
    std::size_t maxBytes = std::size_t{256} << 20; // input size, and output size when writing
    std::size_t maxDepth = 512;                    // nesting of arrays and dictionaries
    std::size_t maxObjects = std::size_t{1} << 24; // objects in one file
};

struct PropertyListReadResult {
    Object object; // nil on failure
    PropertyListFormat format = PropertyListFormat::XML;
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};

struct PropertyListWriteResult {
    Bytes data;
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};

// Reads either encoding, recognised by its first bytes.
PropertyListReadResult propertyListFromData(std::span<const std::uint8_t> bytes,
                                            const PropertyListLimits& limits = {});

// Writes booleans, integers, reals, strings, data, dates, arrays and dictionaries. Other kinds
// (points, colours, events, nil) are refused with an error, as is output past limits.maxBytes.
PropertyListWriteResult dataFromPropertyList(const Object& object, PropertyListFormat format,
                                             const PropertyListLimits& limits = {});

} // namespace glimra::foundation
