// Binary property lists ("bplist00"). A file is an 8-byte header, the objects, a table of their
// offsets and a 32-byte trailer: five unused bytes, a sort version, the width of an offset and of
// an object reference (1, 2, 4 or 8 bytes), then three big-endian 64-bit numbers: how many
// objects, which one is the root, and where the offset table starts. Containers refer to their
// items by index into the offset table, so one object may be referred to many times.
//
// Each object starts with a marker byte: the high four bits give its type, the low four a size
// or a count (15 means the count follows as an integer object).

#include "platform/foundation/property_list_internal.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <unordered_map>

namespace glimra::foundation::plist {

namespace {

constexpr std::string_view magic = "bplist00";
constexpr std::size_t headerSize = 8;
constexpr std::size_t trailerSize = 32;

enum Type : std::uint8_t {
    Simple = 0x0, // null 0x00, false 0x08, true 0x09, fill 0x0F
    IntegerType = 0x1,
    RealType = 0x2,
    DateType = 0x3,
    DataType = 0x4,
    AsciiString = 0x5,
    Utf16String = 0x6,
    Uid = 0x8,
    ArrayType = 0xA,
    Set = 0xC,
    DictionaryType = 0xD,
};

constexpr std::uint8_t markerFalse = 0x08;
constexpr std::uint8_t markerTrue = 0x09;
constexpr std::uint8_t countFollows = 0xF;

bool isWidth(std::uint64_t width) {
    return width == 1 || width == 2 || width == 4 || width == 8;
}

std::uint64_t bigEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) {
        value = value << 8 | byte;
    }
    return value;
}

// True when `more` bytes can be added to `used` without passing `limit`.
bool fits(std::size_t used, std::size_t more, std::size_t limit) {
    return more <= limit && used <= limit - more;
}

std::string sizeMessage(const PropertyListLimits& limits) {
    return "the output would pass the limit of " + std::to_string(limits.maxBytes) + " bytes";
}

std::string objectsMessage(const PropertyListLimits& limits) {
    return "more than " + std::to_string(limits.maxObjects) + " objects";
}

// --- Reading ------------------------------------------------------------------------------------
// Each object is parsed at most once and kept by index, so an object referred to many times
// becomes one shared Object and memory stays linear in the file's size. The objects on the
// path from the root are marked, so a container that contains itself is refused.

class BinaryReader {
public:
    BinaryReader(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits)
        : bytes_(bytes)
        , limits_(limits) {}

    Object read() {
        if (bytes_.size() < headerSize + 2 + trailerSize) {
            fail("too short to hold a header, an object and a trailer");
        }
        const std::span<const std::uint8_t> trailer = bytes_.last(trailerSize);
        const std::uint8_t offsetWidth = trailer[6];
        referenceWidth_ = trailer[7];
        const std::uint64_t count = bigEndian(trailer.subspan(8, 8));
        const std::uint64_t root = bigEndian(trailer.subspan(16, 8));
        const std::uint64_t tableStart = bigEndian(trailer.subspan(24, 8));
        const std::size_t tableLimit = bytes_.size() - trailerSize;
        if (!isWidth(offsetWidth) || !isWidth(referenceWidth_)) {
            fail("the trailer gives offsets of " + std::to_string(offsetWidth) +
                 " bytes and references of " + std::to_string(referenceWidth_) +
                 " bytes; each must be 1, 2, 4 or 8");
        }
        if (tableStart <= headerSize || tableStart > tableLimit) {
            fail("the offset table starts at " + std::to_string(tableStart) + ", outside the file");
        }
        objectsEnd_ = static_cast<std::size_t>(tableStart);
        if (count == 0 || count > (tableLimit - objectsEnd_) / offsetWidth) {
            fail("an offset table of " + std::to_string(count) +
                 " entries does not fit between its start and the trailer");
        }
        if (count > limits_.maxObjects) {
            fail(std::to_string(count) + " objects, more than the limit of " +
                 std::to_string(limits_.maxObjects));
        }
        if (root >= count) {
            fail("the root object " + std::to_string(root) + " is not in the offset table");
        }
        offsets_ = bytes_.subspan(objectsEnd_, static_cast<std::size_t>(count) * offsetWidth);
        offsetWidth_ = offsetWidth;
        entries_.resize(static_cast<std::size_t>(count));
        return object(root, 0).object;
    }

private:
    enum class Visit : std::uint8_t { Unseen, OnPath, Done };

    struct Entry {
        Object object;
        std::size_t height = 0; // 0 for a scalar, 1 + the highest item's for a container
        Visit visit = Visit::Unseen;
    };

    // Reads the bytes of one object, none past the end of the object area.
    class Cursor {
    public:
        Cursor(std::span<const std::uint8_t> bytes, std::size_t index, std::size_t start,
               std::size_t end)
            : bytes_(bytes)
            , index_(index)
            , position_(start)
            , end_(end) {}

        std::size_t position() const { return position_; }

        std::span<const std::uint8_t> take(std::size_t count) {
            if (count > end_ - position_) {
                failAt("runs past the end of the objects");
            }
            const std::span<const std::uint8_t> taken = bytes_.subspan(position_, count);
            position_ += count;
            return taken;
        }

        // count units of unitWidth bytes each, checked without overflowing.
        std::span<const std::uint8_t> take(std::size_t count, std::size_t unitWidth) {
            if (count > (end_ - position_) / unitWidth) {
                failAt("runs past the end of the objects");
            }
            return take(count * unitWidth);
        }

        [[noreturn]] void failAt(const std::string& message) const {
            fail("object " + std::to_string(index_) + " " + message);
        }

    private:
        std::span<const std::uint8_t> bytes_;
        std::size_t index_;
        std::size_t position_;
        std::size_t end_;
    };

    const Entry& object(std::uint64_t reference, std::size_t level) {
        if (reference >= entries_.size()) {
            fail("a reference to object " + std::to_string(reference) + ", past the " +
                 std::to_string(entries_.size()) + " in the offset table");
        }
        const auto index = static_cast<std::size_t>(reference);
        Entry& entry = entries_[index];
        switch (entry.visit) {
        case Visit::OnPath:
            fail("object " + std::to_string(index) + " contains itself");
        case Visit::Done:
            // Already read: shared, as long as its nesting still fits below this level.
            if (entry.height > limits_.maxDepth - level) {
                fail(depthMessage(limits_));
            }
            return entry;
        case Visit::Unseen:
            break;
        }
        entry.visit = Visit::OnPath;
        entry.object = parse(index, level, entry.height);
        entry.visit = Visit::Done;
        return entry;
    }

    Object parse(std::size_t index, std::size_t level, std::size_t& height) {
        const std::uint64_t offset =
            bigEndian(offsets_.subspan(index * offsetWidth_, offsetWidth_));
        if (offset < headerSize || offset >= objectsEnd_) {
            fail("object " + std::to_string(index) + " starts at " + std::to_string(offset) +
                 ", outside the objects");
        }
        Cursor cursor(bytes_, index, static_cast<std::size_t>(offset), objectsEnd_);
        const std::uint8_t marker = cursor.take(1)[0];
        const std::uint8_t info = marker & 0xF;
        switch (marker >> 4) {
        case Simple:
            if (marker == markerTrue || marker == markerFalse) {
                claim(cursor, offset);
                return Object::boolean(marker == markerTrue);
            }
            cursor.failAt("is a null or fill marker, which is no property-list value");
        case IntegerType:
            return integer(cursor, info, offset);
        case RealType:
            if (info == 2) {
                const auto bits = static_cast<std::uint32_t>(bigEndian(cursor.take(4)));
                claim(cursor, offset);
                return Object::real(static_cast<double>(std::bit_cast<float>(bits)));
            }
            if (info == 3) {
                const std::uint64_t bits = bigEndian(cursor.take(8));
                claim(cursor, offset);
                return Object::real(std::bit_cast<double>(bits));
            }
            cursor.failAt("is a real of an unknown width");
        case DateType:
            if (info == 3) {
                const std::uint64_t bits = bigEndian(cursor.take(8));
                claim(cursor, offset);
                return Object::date(NSDate{std::bit_cast<double>(bits)});
            }
            cursor.failAt("is a date of an unknown width");
        case DataType: {
            const std::span<const std::uint8_t> bytes = cursor.take(count(cursor, info));
            claim(cursor, offset);
            return Object::data(Bytes(bytes.begin(), bytes.end()));
        }
        case AsciiString: {
            const std::span<const std::uint8_t> bytes = cursor.take(count(cursor, info));
            claim(cursor, offset);
            std::string text;
            text.reserve(bytes.size());
            for (std::uint8_t byte : bytes) {
                appendUtf8(text, byte < 0x80 ? byte : replacementCharacter);
            }
            return Object::string(std::move(text));
        }
        case Utf16String: {
            const std::span<const std::uint8_t> units = cursor.take(count(cursor, info), 2);
            claim(cursor, offset);
            return Object::string(utf8FromUtf16(units));
        }
        case ArrayType:
        case DictionaryType: {
            if (level >= limits_.maxDepth) {
                fail(depthMessage(limits_));
            }
            const std::size_t items = count(cursor, info);
            const bool isArray = marker >> 4 == ArrayType;
            const std::span<const std::uint8_t> references =
                cursor.take(items, isArray ? referenceWidth_ : 2 * referenceWidth_);
            claim(cursor, offset);
            return isArray ? array(references, level + 1, height)
                           : dictionary(cursor, references, level + 1, height);
        }
        case Uid:
            cursor.failAt("is a keyed-archive UID, which is no property-list value");
        case Set:
            cursor.failAt("is a set, which is no property-list value");
        default:
            cursor.failAt("has the unknown marker " + std::to_string(marker));
        }
    }

    // Every object read adds its length to a running total. Objects in a well-formed file do not
    // share bytes, so the total never passes the size of the object area; if it does, some
    // objects overlap, and reading on could make a small file build a great many copies.
    void claim(const Cursor& cursor, std::uint64_t offset) {
        claimed_ += cursor.position() - static_cast<std::size_t>(offset);
        if (claimed_ > objectsEnd_ - headerSize) {
            cursor.failAt("overlaps others: the objects span more bytes than the file holds");
        }
    }

    Object integer(Cursor& cursor, std::uint8_t info, std::uint64_t offset) {
        if (info > 4) {
            cursor.failAt("is an integer of an unknown width");
        }
        const std::span<const std::uint8_t> bytes = cursor.take(std::size_t{1} << info);
        claim(cursor, offset);
        if (info < 3) {
            return Object::integer(static_cast<std::int64_t>(bigEndian(bytes))); // unsigned
        }
        if (info == 3) {
            return Object::integer(static_cast<std::int64_t>(bigEndian(bytes))); // signed
        }
        // 128 bits, signed: kept when the value fits 64 bits, signed or unsigned.
        const std::uint64_t high = bigEndian(bytes.first(8));
        const std::uint64_t low = bigEndian(bytes.last(8));
        if (high == 0) {
            return Object::unsignedInteger(low);
        }
        if (high == ~std::uint64_t{0} && (low >> 63) != 0) {
            return Object::integer(static_cast<std::int64_t>(low));
        }
        cursor.failAt("is an integer beyond 64 bits");
    }

    // The count in a marker's low bits, or the integer object that follows it.
    std::size_t count(Cursor& cursor, std::uint8_t info) {
        if (info != countFollows) {
            return info;
        }
        const std::uint8_t marker = cursor.take(1)[0];
        if (marker >> 4 != IntegerType || (marker & 0xF) > 3) {
            cursor.failAt("has a count that is not an integer of 1, 2, 4 or 8 bytes");
        }
        const std::uint64_t value = bigEndian(cursor.take(std::size_t{1} << (marker & 0xF)));
        if (value > bytes_.size()) {
            cursor.failAt("has a count of " + std::to_string(value) +
                          ", more than the file's size");
        }
        return static_cast<std::size_t>(value);
    }

    std::uint64_t reference(std::span<const std::uint8_t> references, std::size_t i) const {
        return bigEndian(references.subspan(i * referenceWidth_, referenceWidth_));
    }

    Object array(std::span<const std::uint8_t> references, std::size_t level, std::size_t& height) {
        const std::size_t count = references.size() / referenceWidth_;
        std::vector<Object> items;
        items.reserve(count);
        height = 1;
        for (std::size_t i = 0; i < count; ++i) {
            const Entry& item = object(reference(references, i), level);
            height = std::max(height, item.height + 1);
            items.push_back(item.object);
        }
        return Object::array(std::move(items));
    }

    // Keys come first, then the values in the same order.
    Object dictionary(const Cursor& cursor, std::span<const std::uint8_t> references,
                      std::size_t level, std::size_t& height) {
        const std::size_t count = references.size() / (2 * referenceWidth_);
        Dictionary dictionary(count);
        height = 1;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string* key = object(reference(references, i), level).object.stringValue();
            if (!key) {
                cursor.failAt("is a dictionary with a key that is not a string");
            }
            // Each dictionary holds its own copy of its keys: a long key shared by many
            // dictionaries is counted each time, so it cannot multiply without bound.
            if (!fits(keyBytes_, key->size(), limits_.maxBytes)) {
                cursor.failAt("takes the dictionary keys past the limit of " +
                              std::to_string(limits_.maxBytes) + " bytes");
            }
            keyBytes_ += key->size();
            const Entry& item = object(reference(references, count + i), level);
            height = std::max(height, item.height + 1);
            dictionary.setObject(item.object, *key); // a repeated key: the last wins
        }
        return Object::dictionary(std::move(dictionary));
    }

    std::span<const std::uint8_t> bytes_;
    const PropertyListLimits& limits_;
    std::span<const std::uint8_t> offsets_;
    std::size_t offsetWidth_ = 1;
    std::size_t referenceWidth_ = 1;
    std::size_t objectsEnd_ = 0; // where the offset table starts
    std::vector<Entry> entries_;
    std::size_t claimed_ = 0;
    std::size_t keyBytes_ = 0;
};

// --- Writing ------------------------------------------------------------------------------------
// Objects are numbered first, depth first from the root; equal scalars share one number, and so
// do the containers that are the same object (shared structure is written once, however often
// it is referred to). Then the objects are written in number order, once the reference width is
// known, followed by the offset table and the trailer.

void appendBigEndian(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

std::size_t widthFor(std::uint64_t value) {
    return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFF ? 4 : 8;
}

void appendMarker(std::string& out, Type type, std::uint8_t info) {
    out.push_back(static_cast<char>(type << 4 | info));
}

// Integers of 1, 2 and 4 bytes are unsigned, of 8 bytes signed; values past INT64_MAX take the
// 16-byte form.
void appendUnsigned(std::string& out, std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(INT64_MAX)) {
        appendMarker(out, IntegerType, 4);
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, value, 8);
        return;
    }
    const std::size_t width = value > 0xFFFFFFFF ? 8 : widthFor(value);
    appendMarker(out, IntegerType, static_cast<std::uint8_t>(std::countr_zero(width)));
    appendBigEndian(out, value, width);
}

void appendCount(std::string& out, Type type, std::size_t count) {
    if (count < countFollows) {
        appendMarker(out, type, static_cast<std::uint8_t>(count));
    } else {
        appendMarker(out, type, countFollows);
        appendUnsigned(out, count);
    }
}

std::string encodedString(std::string_view text) {
    std::string out;
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        appendCount(out, AsciiString, text.size());
        out += text;
        return out;
    }
    std::string units;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = decodeUtf8(text, i);
        if (c >= 0x10000) {
            appendBigEndian(units, 0xD800 + ((c - 0x10000) >> 10), 2);
            appendBigEndian(units, 0xDC00 + ((c - 0x10000) & 0x3FF), 2);
        } else {
            appendBigEndian(units, c, 2);
        }
    }
    appendCount(out, Utf16String, units.size() / 2);
    return out + units;
}

std::string encodedScalar(const Object& object) {
    std::string out;
    switch (object.kind()) {
    case Kind::Boolean:
        out.push_back(static_cast<char>(object.boolValue() ? markerTrue : markerFalse));
        return out;
    case Kind::Integer:
        if (object.isUnsigned() || object.longLongValue() >= 0) {
            appendUnsigned(out, object.unsignedLongLongValue());
        } else {
            appendMarker(out, IntegerType, 3);
            appendBigEndian(out, object.unsignedLongLongValue(), 8);
        }
        return out;
    case Kind::Real:
        appendMarker(out, RealType, 3);
        appendBigEndian(out, std::bit_cast<std::uint64_t>(object.doubleValue()), 8);
        return out;
    case Kind::Date:
        appendMarker(out, DateType, 3);
        appendBigEndian(
            out, std::bit_cast<std::uint64_t>(object.dateValue()->timeIntervalSinceReferenceDate),
            8);
        return out;
    case Kind::String:
        return encodedString(*object.stringValue());
    case Kind::Data: {
        const Bytes& bytes = *object.dataValue();
        appendCount(out, DataType, bytes.size());
        out.append(bytes.begin(), bytes.end());
        return out;
    }
    case Kind::Nil:
        fail("nil cannot be written");
    case Kind::Point:
        fail("a point cannot be written");
    case Kind::Color:
        fail("a colour cannot be written");
    case Kind::Event:
        fail("an event cannot be written");
    case Kind::Array:
    case Kind::Dictionary:
        break;
    }
    fail("a container is no scalar");
}

class BinaryWriter {
public:
    explicit BinaryWriter(const PropertyListLimits& limits)
        : limits_(limits) {}

    Bytes write(const Object& root) {
        const std::size_t top = add(root, 0);
        const std::size_t referenceWidth = widthFor(nodes_.size() - 1);
        std::string out(magic);
        std::vector<std::uint64_t> offsets;
        offsets.reserve(nodes_.size());
        for (const Node& node : nodes_) {
            offsets.push_back(out.size());
            if (node.encoded) {
                room(out, node.encoded->size());
                out += *node.encoded;
                continue;
            }
            const std::size_t count =
                node.type == ArrayType ? node.references.size() : node.references.size() / 2;
            room(out, 9 + node.references.size() * referenceWidth); // marker, count, refs
            appendCount(out, node.type, count);
            for (std::size_t reference : node.references) {
                appendBigEndian(out, reference, referenceWidth);
            }
        }
        const std::size_t offsetWidth = widthFor(offsets.back());
        const std::size_t tableStart = out.size();
        room(out, offsets.size() * offsetWidth + trailerSize);
        for (std::uint64_t offset : offsets) {
            appendBigEndian(out, offset, offsetWidth);
        }
        out.append(6, '\0'); // unused, and the sort version
        out.push_back(static_cast<char>(offsetWidth));
        out.push_back(static_cast<char>(referenceWidth));
        appendBigEndian(out, nodes_.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, tableStart, 8);
        return Bytes(out.begin(), out.end());
    }

private:
    struct Node {
        const std::string* encoded = nullptr; // a scalar's bytes, kept in scalars_
        Type type = ArrayType;                // a container's type
        std::vector<std::size_t> references;  // its items, or its keys then its values
        std::size_t height = 0;
    };

    void room(const std::string& out, std::size_t size) const {
        if (!fits(out.size(), size, limits_.maxBytes)) {
            fail(sizeMessage(limits_));
        }
    }

    // A new node, counted against the limits: at least `size` bytes and an offset-table entry.
    std::size_t node(std::size_t size) {
        if (nodes_.size() >= limits_.maxObjects) {
            fail(objectsMessage(limits_));
        }
        if (!fits(estimate_, size + 1, limits_.maxBytes)) {
            fail(sizeMessage(limits_));
        }
        estimate_ += size + 1;
        nodes_.emplace_back();
        return nodes_.size() - 1;
    }

    std::size_t scalar(std::string encoded) {
        const std::size_t next = nodes_.size();
        auto [found, inserted] = scalars_.try_emplace(std::move(encoded), next);
        if (!inserted) {
            return found->second;
        }
        node(found->first.size());
        nodes_.back().encoded = &found->first;
        return next;
    }

    // A container seen before is the same node, when its nesting still fits at this level.
    std::optional<std::size_t> seen(const void* container, std::size_t level) const {
        const auto found = containers_.find(container);
        if (found == containers_.end()) {
            return std::nullopt;
        }
        if (nodes_[found->second].height > limits_.maxDepth - level) {
            fail(depthMessage(limits_));
        }
        return found->second;
    }

    std::size_t container(const void* identity, Type type, std::size_t references,
                          std::size_t level) {
        if (level >= limits_.maxDepth) {
            fail(depthMessage(limits_));
        }
        const std::size_t index = node(1 + references);
        nodes_[index].type = type;
        nodes_[index].height = 1;
        containers_.emplace(identity, index);
        return index;
    }

    // Adds a reference from container `parent` to `child`.
    void refer(std::size_t parent, std::size_t child) {
        nodes_[parent].references.push_back(child);
        nodes_[parent].height = std::max(nodes_[parent].height, nodes_[child].height + 1);
    }

    std::size_t add(const Object& object, std::size_t level) {
        if (const std::vector<Object>* items = object.arrayValue()) {
            if (auto index = seen(items, level)) {
                return *index;
            }
            const std::size_t index = container(items, ArrayType, items->size(), level);
            for (const Object& item : *items) {
                refer(index, add(item, level + 1));
            }
            return index;
        }
        if (const Dictionary* dictionary = object.dictionaryValue()) {
            if (auto index = seen(dictionary, level)) {
                return *index;
            }
            const std::size_t index =
                container(dictionary, DictionaryType, 2 * dictionary->count(), level);
            for (const auto& entry : *dictionary) {
                refer(index, scalar(encodedString(entry.first)));
            }
            for (const auto& entry : *dictionary) {
                refer(index, add(entry.second, level + 1));
            }
            return index;
        }
        return scalar(encodedScalar(object));
    }

    const PropertyListLimits& limits_;
    std::vector<Node> nodes_;
    std::unordered_map<std::string, std::size_t> scalars_;
    std::unordered_map<const void*, std::size_t> containers_;
    std::size_t estimate_ = headerSize + trailerSize; // a lower bound of the output's size
};

} // namespace

Object readBinary(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits) {
    return BinaryReader(bytes, limits).read();
}

Bytes writeBinary(const Object& object, const PropertyListLimits& limits) {
    return BinaryWriter(limits).write(object);
}

} // namespace glimra::foundation::plist
