#pragma once

// Assembles binary property lists byte by byte, so a test states exactly what a file holds,
// including what no writer would produce: cycles, overlapping objects, broken trailers.

#include "platform/foundation/object.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace glimra::foundation::test {

class BplistBuilder {
public:
    explicit BplistBuilder(std::size_t referenceWidth = 1)
        : referenceWidth_(referenceWidth) {}

    // Appends one object's bytes and answers its index.
    std::size_t add(Bytes object) {
        objects_.push_back(std::move(object));
        return objects_.size() - 1;
    }

    std::size_t ascii(std::string_view text) {
        Bytes object = marker(0x5, text.size());
        object.insert(object.end(), text.begin(), text.end());
        return add(std::move(object));
    }

    std::size_t utf16(std::u16string_view units) {
        Bytes object = marker(0x6, units.size());
        for (char16_t unit : units) {
            object.push_back(static_cast<std::uint8_t>(unit >> 8));
            object.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        }
        return add(std::move(object));
    }

    std::size_t array(const std::vector<std::uint64_t>& items) {
        Bytes object = marker(0xA, items.size());
        for (std::uint64_t item : items) {
            appendBigEndian(object, item, referenceWidth_);
        }
        return add(std::move(object));
    }

    std::size_t dictionary(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries) {
        Bytes object = marker(0xD, entries.size());
        for (const auto& entry : entries) {
            appendBigEndian(object, entry.first, referenceWidth_);
        }
        for (const auto& entry : entries) {
            appendBigEndian(object, entry.second, referenceWidth_);
        }
        return add(std::move(object));
    }

    std::size_t count() const { return objects_.size(); }

    // The whole file, objects in the order added, offsets as narrow as they can be.
    Bytes build(std::uint64_t root = 0) const {
        Bytes file{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        for (const Bytes& object : objects_) {
            offsets.push_back(file.size());
            file.insert(file.end(), object.begin(), object.end());
        }
        const std::uint64_t tableStart = file.size();
        const std::size_t offsetWidth = tableStart <= 0xFF ? 1 : tableStart <= 0xFFFF ? 2 : 4;
        for (std::uint64_t offset : offsets) {
            appendBigEndian(file, offset, offsetWidth);
        }
        file.insert(file.end(), 6, 0);
        file.push_back(static_cast<std::uint8_t>(offsetWidth));
        file.push_back(static_cast<std::uint8_t>(referenceWidth_));
        appendBigEndian(file, objects_.size(), 8);
        appendBigEndian(file, root, 8);
        appendBigEndian(file, tableStart, 8);
        return file;
    }

    // A marker with its count: in the low four bits, or as a following integer from 15 up.
    static Bytes marker(std::uint8_t type, std::size_t count) {
        if (count < 15) {
            return {static_cast<std::uint8_t>(std::size_t{type} << 4 | count)};
        }
        Bytes bytes{static_cast<std::uint8_t>(type << 4 | 0xF), 0x13};
        appendBigEndian(bytes, count, 8);
        return bytes;
    }

    static void appendBigEndian(Bytes& out, std::uint64_t value, std::size_t width) {
        for (std::size_t i = width; i-- > 0;) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }

private:
    std::size_t referenceWidth_;
    std::vector<Bytes> objects_;
};

// The trailer's fields, at their places in the last 32 bytes of a file.
enum class TrailerField : std::size_t {
    OffsetWidth = 6,
    ReferenceWidth = 7,
    ObjectCount = 8,
    RootObject = 16,
    TableStart = 24
};

inline void setTrailerField(Bytes& file, TrailerField field, std::uint64_t value) {
    const std::size_t at = file.size() - 32 + static_cast<std::size_t>(field);
    const std::size_t width =
        field == TrailerField::OffsetWidth || field == TrailerField::ReferenceWidth ? 1 : 8;
    for (std::size_t i = 0; i < width; ++i) {
        file[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

// Points entry `index` of a file's offset table (1-byte offsets) at `offset`.
inline void setOffset(Bytes& file, std::size_t index, std::uint8_t offset) {
    std::size_t tableStart = 0;
    for (std::size_t i = file.size() - 8; i < file.size(); ++i) {
        tableStart = tableStart << 8 | file[i];
    }
    file[tableStart + index] = offset;
}

} // namespace glimra::foundation::test
