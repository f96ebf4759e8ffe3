#pragma once

#include "platform/foundation/event.h"
#include "platform/foundation/geometry.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The object model shared by property lists, user defaults, the engine and the application
// protocol. An Object is a handle to an immutable value: copying it copies a reference, and a
// built value never changes, so objects can be handed between threads freely. A default-constructed
// Object is nil: every reading of it answers false, 0 or absent.
//
// Reading rules follow the platform's: numbers read as their value (intValue saturating into
// 32 bits), strings are parsed the way NSString parses them, anything else reads as false / 0.

namespace glimra::foundation {

class Object;
class Dictionary;

using Bytes = std::vector<std::uint8_t>;

enum class ColorSpace : std::uint8_t { DeviceRGB, SRGB, GenericRGB };

// A colour: red, green, blue and alpha from 0 to 1 in a named colour space.
struct NSColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    ColorSpace colorSpace = ColorSpace::SRGB;
    friend bool operator==(const NSColor&, const NSColor&) = default;
};

// A point in time: seconds since 2001-01-01 00:00:00 UTC, as property lists store it.
struct NSDate {
    double timeIntervalSinceReferenceDate = 0;
    friend bool operator==(const NSDate&, const NSDate&) = default;
};

enum class Kind : std::uint8_t {
    Nil,
    Boolean,
    Integer, // signed 64-bit, or unsigned 64-bit (see Object::isUnsigned)
    Real,
    String,
    Data,
    Date,
    Array,
    Dictionary,
    Point,
    Color,
    Event,
};

class Object {
public:
    Object() = default; // nil

    static Object boolean(bool value);
    static Object integer(std::int64_t value);
    static Object unsignedInteger(std::uint64_t value); // stays unsigned only above INT64_MAX
    static Object real(double value);
    static Object string(std::string value);
    static Object data(Bytes value);
    static Object date(NSDate value);
    static Object array(std::vector<Object> value);
    static Object dictionary(Dictionary value);
    static Object point(NSPoint value);
    static Object color(NSColor value);
    static Object event(NSEvent value);

    Kind kind() const;
    bool isNil() const { return !value_; }
    explicit operator bool() const { return static_cast<bool>(value_); }
    bool isNumber() const;   // boolean, integer or real
    bool isUnsigned() const; // an integer held as unsigned 64-bit (above INT64_MAX)

    // The platform's readings. Never undefined behaviour, whatever the value.
    bool boolValue() const;
    std::int32_t intValue() const;               // truncates toward zero, saturates, NaN gives 0
    std::int64_t longLongValue() const;          // likewise, into 64 bits
    std::uint64_t unsignedLongLongValue() const; // exact above INT64_MAX, else two's complement
    float floatValue() const;                    // out-of-range values become infinities
    double doubleValue() const;

    // Typed access: nullptr unless the object is of that kind.
    const std::string* stringValue() const;
    const Bytes* dataValue() const;
    const NSDate* dateValue() const;
    const std::vector<Object>* arrayValue() const;
    const Dictionary* dictionaryValue() const;
    const NSPoint* pointValue() const;
    const NSColor* colorValue() const;
    const NSEvent* eventValue() const;

    // Shorthand for the dictionary case: the value under key, or nil when absent or when this
    // object is no dictionary.
    Object objectForKey(std::string_view key) const;

    // Value equality as isEqual: numbers and booleans by numeric value across kinds, strings by
    // content, data by bytes, dates by time, arrays and dictionaries deeply. Nil equals only nil.
    // Arrays and dictionaries may share members, so a structure can describe far more members
    // than it holds: each pair of containers is compared once, and a comparison that would look at
    // more than maxComparedContainers pairs answers false (for a port: "changed").
    bool isEqual(const Object& other) const;
    static constexpr std::size_t maxComparedContainers = std::size_t{1} << 18;
    friend bool operator==(const Object& a, const Object& b) { return a.isEqual(b); }

    // Identity: both handles refer to the same stored value.
    bool isSameObject(const Object& other) const { return value_ == other.value_; }

    // A human-readable description, for logs, formatted text and test failures, cut after
    // maxLength bytes (ending in "...") however deep or widely shared the members are.
    std::string description(std::size_t maxLength = defaultDescriptionLength) const;
    static constexpr std::size_t defaultDescriptionLength = std::size_t{64} << 10;

    // How deeply arrays and dictionaries nest in this object: 0 for anything else, 1 for a
    // container of plain values. Known without walking the members.
    std::size_t depth() const;

    struct Value;

private:
    template <class T> static Object wrap(T&& value);
    explicit Object(std::shared_ptr<const Value> value)
        : value_(std::move(value)) {}
    std::shared_ptr<const Value> value_;
};

// A dictionary with string keys that keeps insertion order. A plain mutable value: the controller
// keeps its protocol input dictionaries as Dictionary values, and Object::dictionary freezes a copy
// of one into an immutable object.
class Dictionary {
public:
    using Entry = std::pair<std::string, Object>;

    Dictionary() = default;
    explicit Dictionary(std::size_t capacity) { entries_.reserve(capacity); }

    std::size_t count() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // The value for key, or nil.
    Object objectForKey(std::string_view key) const;
    bool containsKey(std::string_view key) const { return find(key) != npos; }

    // Replaces the value of an existing key in place (order unchanged) or appends a new entry.
    // Setting nil removes the key.
    void setObject(Object object, std::string_view forKey);
    void removeObjectForKey(std::string_view key);
    void removeAllObjects() {
        entries_.clear();
        index_.clear();
    }

    std::vector<std::string> allKeys() const;

    const std::vector<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool isEqual(const Dictionary& other) const;
    friend bool operator==(const Dictionary& a, const Dictionary& b) { return a.isEqual(b); }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // Small dictionaries are searched linearly; past this many entries an index keeps lookups
    // logarithmic, so a hostile file with many keys cannot make loading quadratic.
    static constexpr std::size_t indexThreshold = 16;
    std::size_t find(std::string_view key) const;
    void rebuildIndex();

    std::vector<Entry> entries_;
    std::map<std::string, std::size_t, std::less<>> index_;
};

// The string reading rules on their own, for callers that hold text rather than objects.
bool stringBoolValue(std::string_view text);
std::int32_t stringIntValue(std::string_view text);
double stringDoubleValue(std::string_view text);

// Number conversions with the platform's saturating semantics.
std::int32_t saturatingInt32(double value);
std::int64_t saturatingInt64(double value);
float clampToFloat(double value);

} // namespace glimra::foundation
