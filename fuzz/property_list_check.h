#pragma once

// What the property-list fuzzers check on every input: reading never crashes and answers either
// an object or an error; whatever reads must write in binary, and what either encoding writes
// must read back as the same object, which writes the same bytes again.

#include "platform/foundation/property_list.h"

#include <cstdio>
#include <cstdlib>
#include <span>

namespace glimra::fuzz {

[[noreturn]] inline void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "property-list invariant broken: %s: %s\n", what, detail.c_str());
    std::abort();
}

inline void checkPropertyList(std::span<const std::uint8_t> bytes) {
    using namespace glimra::foundation;
    // Small enough that an input which expands stops quickly, large enough for what fits in
    // -max_len.
    constexpr PropertyListLimits limits{
        .maxBytes = std::size_t{1} << 20, .maxDepth = 256, .maxObjects = std::size_t{1} << 16};
    const PropertyListReadResult read = propertyListFromData(bytes, limits);
    if (read.ok() == read.object.isNil()) {
        broken("a read answers an object exactly when it succeeds", read.error);
    }
    if (!read.ok()) {
        return;
    }
    for (PropertyListFormat format : {PropertyListFormat::Binary, PropertyListFormat::XML}) {
        const PropertyListWriteResult written = dataFromPropertyList(read.object, format, limits);
        if (!written.ok()) {
            // XML cannot carry a NUL character or a date outside the years 1 to 9999, and
            // writes a shared object once per reference, which may pass the size limit.
            if (format == PropertyListFormat::Binary) {
                broken("what reads writes in binary", written.error);
            }
            continue;
        }
        const PropertyListReadResult again = propertyListFromData(written.data, limits);
        if (!again.ok() || again.format != format) {
            broken("what is written reads back", again.error);
        }
        // Comparing the bytes written again, rather than the objects, stays linear however
        // much the objects share, and holds for NaN too.
        const PropertyListWriteResult rewritten =
            dataFromPropertyList(again.object, format, limits);
        if (rewritten.data != written.data) {
            broken("what reads back writes the same bytes", rewritten.error);
        }
    }
}

} // namespace glimra::fuzz
