#pragma once

#include "platform/foundation/object.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The values that travel between patch ports, the eight port types and the conversions between
// them.

namespace glimra::engine {

enum class PortType : std::uint8_t { Boolean, Index, Number, String, Color, Image, Structure, Any };

// "boolean", "index", "number", "string", "color", "image", "structure", "any".
std::string_view portTypeName(PortType type);
// The inverse of portTypeName; "colour" is accepted as well. Absent for anything else.
std::optional<PortType> portTypeFromName(std::string_view name);

// Whether a connection from an output of type `from` to an input of type `to` is allowed: equal
// types, anything to or from Any, and any pair among boolean, index, number and string.
bool portTypesConvert(PortType from, PortType to);

// An image as it crosses ports: straight (not premultiplied) 8-bit RGBA pixels, rows from the top
// row down, shared read-only by every port that holds it. Rendering patches make their own textures
// from it.
class Image {
public:
    // Largest width or height accepted, and the largest pixel count.
    static constexpr int maxDimension = 16384;
    static constexpr std::size_t maxPixels = std::size_t{64} << 20;

    // nullptr unless 0 < width, height <= maxDimension, width * height <= maxPixels and rgba holds
    // exactly width * height * 4 bytes.
    static std::shared_ptr<const Image> make(int width, int height, std::vector<std::uint8_t> rgba);

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

private:
    Image(int width, int height, std::vector<std::uint8_t> rgba)
        : width_(width)
        , height_(height)
        , pixels_(std::move(rgba)) {}
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
};
using ImageRef = std::shared_ptr<const Image>;

// The decoded pixels one composition may hold at once, shared by all its images: an image patch
// takes its image's pixels from the budget before it decodes, and gives them back when its image
// is replaced or the patch goes. The default is as much as the largest single image, so one image
// of any allowed size still plays, and a composition whose images together would pass it shows
// those that fit, with a log line for the others.
class PixelBudget {
public:
    static constexpr std::size_t defaultPixels = Image::maxPixels;

    explicit PixelBudget(std::size_t pixels = defaultPixels)
        : total_(pixels)
        , available_(pixels) {}

    std::size_t total() const { return total_; }
    std::size_t available() const { return available_.load(); }

    // Pixels taken from the budget until the reservation goes.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();
        std::size_t pixels() const { return pixels_; }

    private:
        friend class PixelBudget;
        std::shared_ptr<PixelBudget> budget_;
        std::size_t pixels_ = 0;
    };
    // Absent when the budget has fewer pixels left.
    static std::optional<Reservation> reserve(const std::shared_ptr<PixelBudget>& budget,
                                              std::size_t pixels);

private:
    const std::size_t total_;
    std::atomic<std::size_t> available_;
};

// One port value. Cheap to copy apart from strings; images and objects are shared. A value of
// kind None is what an Any port holds before anything reached it.
class Value {
public:
    enum class Kind : std::uint8_t { None, Boolean, Index, Number, String, Color, Image, Object };

    Value() = default;
    static Value boolean(bool value) { return Value(value); }
    // Indices are whole numbers from 0 to indexMax; others are clamped into that range.
    static Value index(std::int64_t value);
    static Value number(double value) { return Value(value); }
    static Value string(std::string value) { return Value(std::move(value)); }
    static Value color(foundation::NSColor value) { return Value(value); }
    static Value image(ImageRef value) { return Value(std::move(value)); }
    // Any object of the object model: structures (dictionaries, arrays) and everything a property
    // list or an input event carries. Numbers, booleans, strings and colours become values of their
    // own kind, so they convert as users expect.
    static Value object(foundation::Object value);

    static constexpr std::int64_t indexMax = 0x7fffffff;

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNone() const { return kind() == Kind::None; }

    // Readings in every port type. They never fail: what does not convert reads as false, 0, the
    // empty string, transparent black, no image or nil. Colours are also read from "#rrggbb" or
    // "#rrggbbaa" strings, arrays of 3 or 4 numbers and dictionaries with "red", "green", "blue"
    // and "alpha" (each 0..1), so a property list can hold them.
    bool toBoolean() const;
    std::int64_t toIndex() const;
    double toNumber() const;
    std::string toString() const;
    foundation::NSColor toColor() const;
    ImageRef toImage() const;
    // A dictionary or an array; nil for anything else.
    foundation::Object toStructure() const;
    // The value in the object model, for published outputs and structures: booleans, integers,
    // reals, strings and colours as themselves, objects unchanged, images and None as nil.
    foundation::Object toObject() const;

    // This value as a port of the given type holds it. Any keeps the value as it is.
    Value convertedTo(PortType type) const;
    // The value an unset port of the given type holds.
    static Value defaultFor(PortType type);

    // Whether a port holding `a` and receiving `b` sees no change: equal kinds and equal contents
    // (NaN equals NaN, images by identity, objects by identity or isEqual).
    static bool same(const Value& a, const Value& b);

    // Direct access for code that knows the kind; nullptr for another kind.
    const std::string* stringIf() const { return std::get_if<std::string>(&storage_); }
    const foundation::Object* objectIf() const {
        return std::get_if<foundation::Object>(&storage_);
    }

    // A short description, for logs and tests; structures are cut after maxLength bytes.
    std::string
    description(std::size_t maxLength = foundation::Object::defaultDescriptionLength) const;

private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string,
                                 foundation::NSColor, ImageRef, foundation::Object>;
    template <class T>
    explicit Value(T value)
        : storage_(std::move(value)) {}
    Storage storage_;
};

// Formats a number the way ports turn numbers into text: the shortest decimal form that reads back
// as the same double ("3", "0.1", "1e+21", "-0", "nan", "inf").
std::string formatNumber(double value);

} // namespace glimra::engine
