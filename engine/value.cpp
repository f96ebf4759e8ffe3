/*
 * Implements the port types and their names, the checks on which port types may be connected,
 * bounded image construction, the shared pixel budget, and every conversion between port values. A
 * Value holds one variant alternative, and kind() is that alternative's index. Each toX reading
 * switches on the kind, convertedTo builds a value of the target port's kind from those readings,
 * and defaultFor runs convertedTo on an empty Value. Value::object turns object-model scalars and
 * colours into values of their own kinds. PixelBudget takes pixels with an atomic compare-exchange
 * loop, and each Reservation gives them back in its destructor.
 */
#include "engine/value.h"

#include "platform/foundation/url.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace glimra::engine {

using ObjectKind = foundation::Kind;
using foundation::NSColor;
using foundation::Object;

namespace {

// The order must match the PortType enumerators: portTypeName indexes this table by the enum
// value, and portTypeFromName casts a found index back to PortType.
constexpr std::array<std::string_view, 8> typeNames = {"boolean", "index", "number",    "string",
                                                       "color",   "image", "structure", "any"};

bool isScalar(PortType type) {
    return type == PortType::Boolean || type == PortType::Index || type == PortType::Number ||
           type == PortType::String;
}

// Maps any double into 0..indexMax and truncates toward zero, so 3.9 gives 3, -2 gives 0 and 1e12
// gives indexMax. The upper check comes before the cast because converting an out-of-range double
// to int64 is undefined. Infinity therefore gives indexMax, and NaN fails the first test and gives
// 0.
std::int64_t clampIndex(double value) {
    if (!(value > 0)) { // also NaN
        return 0;
    }
    if (value >= static_cast<double>(Value::indexMax)) {
        return Value::indexMax;
    }
    return static_cast<std::int64_t>(value);
}

bool isStructure(const Object& object) {
    return object.kind() == ObjectKind::Dictionary || object.kind() == ObjectKind::Array;
}

// The NaN test is needed because std::clamp compares false both ways on NaN and would hand NaN
// back. For example, 1.5 gives 1, -0.2 gives 0 and NaN gives 0.
double unitComponent(double value) {
    return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
}

// "#rrggbb" or "#rrggbbaa".
std::optional<NSColor> colorFromString(std::string_view text) {
    // Only 7 or 9 characters after a leading '#' are accepted. Anything else, including an empty
    // string, gives no colour, and toColor then falls back to transparent black.
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') {
        return std::nullopt;
    }
    std::array<double, 4> channels = {0, 0, 0, 1};
    // The loop reads one channel per pair of digits while the pair's first digit is in range.
    // Seven characters give i = 0..2 and leave alpha at 1, and nine give i = 0..3. For example,
    // "#ff8000" gives (1, 128/255 ≈ 0.502, 0, 1).
    for (std::size_t i = 0; 1 + 2 * i < text.size(); ++i) {
        const int high = foundation::hexDigitValue(text[1 + 2 * i]);
        const int low = foundation::hexDigitValue(text[2 + 2 * i]);
        // Any character with a negative digit value rejects the whole string, not just that
        // channel.
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        channels.at(i) = (high * 16 + low) / 255.0;
    }
    return NSColor{channels[0], channels[1], channels[2], channels[3],
                   foundation::ColorSpace::SRGB};
}

// [r, g, b] or [r, g, b, a], or {"red", "green", "blue", "alpha"}.
std::optional<NSColor> colorFromObject(const Object& object) {
    // An array must hold 3 or 4 elements. A missing fourth element reads as alpha 1, and each
    // element goes through doubleValue and unitComponent. For example, [2, 0.5, -1] gives (1, 0.5,
    // 0, 1).
    if (const auto* array = object.arrayValue()) {
        if (array->size() != 3 && array->size() != 4) {
            return std::nullopt;
        }
        const auto component = [&](std::size_t i, double absent) {
            return i < array->size() ? unitComponent((*array)[i].doubleValue()) : absent;
        };
        return NSColor{component(0, 0), component(1, 0), component(2, 0), component(3, 1),
                       foundation::ColorSpace::SRGB};
    }
    // In a dictionary, a missing key reads 0 for red, green and blue and 1 for alpha. A present
    // key goes through doubleValue and is clamped to 0..1.
    if (const auto* dictionary = object.dictionaryValue()) {
        const auto component = [&](std::string_view key, double absent) {
            const Object value = dictionary->objectForKey(key);
            return value ? unitComponent(value.doubleValue()) : absent;
        };
        return NSColor{component("red", 0), component("green", 0), component("blue", 0),
                       component("alpha", 1), foundation::ColorSpace::SRGB};
    }
    return std::nullopt;
}

} // namespace

// at() throws for an enum value outside the eight names instead of reading past the table.
std::string_view portTypeName(PortType type) {
    return typeNames.at(static_cast<std::size_t>(type));
}

std::optional<PortType> portTypeFromName(std::string_view name) {
    for (std::size_t i = 0; i < typeNames.size(); ++i) {
        if (typeNames[i] == name) {
            return static_cast<PortType>(i);
        }
    }
    if (name == "colour") {
        return PortType::Color;
    }
    return std::nullopt;
}

// For example, Number to String and Index to Boolean are allowed, Color to Image is refused, and
// Image to Any is allowed.
bool portTypesConvert(PortType from, PortType to) {
    return from == to || from == PortType::Any || to == PortType::Any ||
           (isScalar(from) && isScalar(to));
}

// The dimensions are checked before they are multiplied, so the product is at most 2^28 and cannot
// overflow. A 16384x16384 image passes the first check but fails the pixel limit (2^28 > 64 Mi).
// The shared_ptr is built with new because the constructor is private and make_shared could not
// reach it.
std::shared_ptr<const Image> Image::make(int width, int height, std::vector<std::uint8_t> rgba) {
    if (width <= 0 || height <= 0 || width > maxDimension || height > maxDimension) {
        return nullptr;
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (pixels > maxPixels || rgba.size() != pixels * 4) {
        return nullptr;
    }
    return std::shared_ptr<const Image>(new Image(width, height, std::move(rgba)));
}

// For example, -5 gives 0 and 2^40 gives indexMax.
Value Value::index(std::int64_t value) {
    return Value(std::clamp<std::int64_t>(value, 0, indexMax));
}

// Integers and reals both become Number, not Index. Nil becomes None. Dictionaries, arrays and
// every other object kind are kept as an Object value.
Value Value::object(Object value) {
    switch (value.kind()) {
    case ObjectKind::Nil:
        return Value();
    case ObjectKind::Boolean:
        return boolean(value.boolValue());
    case ObjectKind::Integer:
    case ObjectKind::Real:
        return number(value.doubleValue());
    case ObjectKind::String:
        return string(*value.stringValue());
    case ObjectKind::Color:
        return color(*value.colorValue());
    default:
        return Value(std::move(value));
    }
}

// NaN reads as false. Strings go through the foundation string parser. Color, Image and None fall
// to the default and read false.
bool Value::toBoolean() const {
    switch (kind()) {
    case Kind::Boolean:
        return std::get<bool>(storage_);
    case Kind::Index:
        return std::get<std::int64_t>(storage_) != 0;
    case Kind::Number: {
        const double number = std::get<double>(storage_);
        return number != 0 && !std::isnan(number);
    }
    case Kind::String:
        return foundation::stringBoolValue(std::get<std::string>(storage_));
    case Kind::Object:
        return std::get<Object>(storage_).boolValue();
    default:
        return false;
    }
}

// A string is parsed to an integer first and then clamped, so a negative result reads as 0. Color,
// Image and None read 0.
std::int64_t Value::toIndex() const {
    switch (kind()) {
    case Kind::Boolean:
        return std::get<bool>(storage_) ? 1 : 0;
    case Kind::Index:
        return std::get<std::int64_t>(storage_);
    case Kind::Number:
        return clampIndex(std::get<double>(storage_));
    case Kind::String:
        return clampIndex(foundation::stringIntValue(std::get<std::string>(storage_)));
    case Kind::Object:
        return clampIndex(std::get<Object>(storage_).intValue());
    default:
        return 0;
    }
}

// No clamping happens here. An Index converts exactly, because it is never above indexMax (2^31 -
// 1).
double Value::toNumber() const {
    switch (kind()) {
    case Kind::Boolean:
        return std::get<bool>(storage_) ? 1 : 0;
    case Kind::Index:
        return static_cast<double>(std::get<std::int64_t>(storage_));
    case Kind::Number:
        return std::get<double>(storage_);
    case Kind::String:
        return foundation::stringDoubleValue(std::get<std::string>(storage_));
    case Kind::Object:
        return std::get<Object>(storage_).doubleValue();
    default:
        return 0;
    }
}

// Booleans give "1" and "0", not "true" and "false" as description does. Numbers use formatNumber,
// so 0.1 gives "0.1". Colors, images, objects and None give the empty string.
std::string Value::toString() const {
    switch (kind()) {
    case Kind::Boolean:
        return std::get<bool>(storage_) ? "1" : "0";
    case Kind::Index:
        return std::to_string(std::get<std::int64_t>(storage_));
    case Kind::Number:
        return formatNumber(std::get<double>(storage_));
    case Kind::String:
        return std::get<std::string>(storage_);
    default:
        return {};
    }
}

// Only held colours, strings and objects are tried. Booleans, indices, numbers, images, None and
// unparseable text all end in transparent black.
NSColor Value::toColor() const {
    std::optional<NSColor> color;
    if (const auto* held = std::get_if<NSColor>(&storage_)) {
        color = *held;
    } else if (const auto* text = std::get_if<std::string>(&storage_)) {
        color = colorFromString(*text);
    } else if (const auto* object = std::get_if<Object>(&storage_)) {
        color = colorFromObject(*object);
    }
    return color.value_or(NSColor{0, 0, 0, 0, foundation::ColorSpace::SRGB});
}

ImageRef Value::toImage() const {
    if (const auto* image = std::get_if<ImageRef>(&storage_)) {
        return *image;
    }
    return nullptr;
}

// An Object holding anything other than a dictionary or an array reads as nil, like every
// non-object kind.
Object Value::toStructure() const {
    if (const auto* object = std::get_if<Object>(&storage_); object && isStructure(*object)) {
        return *object;
    }
    return Object();
}

Object Value::toObject() const {
    switch (kind()) {
    case Kind::Boolean:
        return Object::boolean(std::get<bool>(storage_));
    case Kind::Index:
        return Object::integer(std::get<std::int64_t>(storage_));
    case Kind::Number:
        return Object::real(std::get<double>(storage_));
    case Kind::String:
        return Object::string(std::get<std::string>(storage_));
    case Kind::Color:
        return Object::color(std::get<NSColor>(storage_));
    case Kind::Object:
        return std::get<Object>(storage_);
    default:
        return Object();
    }
}

// Each case builds a value whose kind belongs to the target port, with two exceptions. Image
// builds a Value holding a null image, so its kind is Image, not None. Structure stores the Object
// directly, bypassing Value::object, so even a nil structure has kind Object. Index uses the
// private constructor because toIndex is already within 0..indexMax.
Value Value::convertedTo(PortType type) const {
    switch (type) {
    case PortType::Boolean:
        return boolean(toBoolean());
    case PortType::Index:
        return Value(toIndex());
    case PortType::Number:
        return number(toNumber());
    case PortType::String:
        return kind() == Kind::String ? *this : string(toString());
    case PortType::Color:
        return color(toColor());
    case PortType::Image:
        return kind() == Kind::Image ? *this : Value::image(nullptr);
    case PortType::Structure:
        return Value(toStructure());
    case PortType::Any:
        return *this;
    }
    // Reached only for a PortType value outside the declared enumerators.
    return *this;
}

// The defaults are false, 0, 0.0, "", transparent black, a null image and a nil object held as
// Object. An Any port gets None.
Value Value::defaultFor(PortType type) {
    return Value().convertedTo(type);
}

// Differing variant alternatives are never the same, so Index 1 and Number 1.0 count as a change.
// Numbers use ==, so 0.0 and -0.0 match, and a NaN test is added so that NaN followed by NaN is no
// change. Objects are compared by identity before the costlier isEqual.
bool Value::same(const Value& a, const Value& b) {
    if (a.storage_.index() != b.storage_.index()) {
        return false;
    }
    switch (a.kind()) {
    case Kind::None:
        return true;
    case Kind::Boolean:
        return std::get<bool>(a.storage_) == std::get<bool>(b.storage_);
    case Kind::Index:
        return std::get<std::int64_t>(a.storage_) == std::get<std::int64_t>(b.storage_);
    case Kind::Number: {
        const double x = std::get<double>(a.storage_);
        const double y = std::get<double>(b.storage_);
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    case Kind::String:
        return std::get<std::string>(a.storage_) == std::get<std::string>(b.storage_);
    case Kind::Color:
        return std::get<NSColor>(a.storage_) == std::get<NSColor>(b.storage_);
    case Kind::Image:
        return std::get<ImageRef>(a.storage_) == std::get<ImageRef>(b.storage_);
    case Kind::Object: {
        const Object& x = std::get<Object>(a.storage_);
        const Object& y = std::get<Object>(b.storage_);
        return x.isSameObject(y) || x.isEqual(y);
    }
    }
    return false;
}

// maxLength reaches only Object descriptions. Strings are quoted without escaping. A colour prints
// as, for example, "rgba(1, 0.5, 0, 1)". Index and Number fall through to toString.
std::string Value::description(std::size_t maxLength) const {
    switch (kind()) {
    case Kind::None:
        return "(none)";
    case Kind::Boolean:
        return std::get<bool>(storage_) ? "true" : "false";
    case Kind::String:
        return '"' + std::get<std::string>(storage_) + '"';
    case Kind::Color: {
        const NSColor& c = std::get<NSColor>(storage_);
        return "rgba(" + formatNumber(c.red) + ", " + formatNumber(c.green) + ", " +
               formatNumber(c.blue) + ", " + formatNumber(c.alpha) + ")";
    }
    case Kind::Image: {
        const ImageRef& image = std::get<ImageRef>(storage_);
        return image ? "image " + std::to_string(image->width()) + "x" +
                           std::to_string(image->height())
                     : "(no image)";
    }
    case Kind::Object:
        return std::get<Object>(storage_).description(maxLength);
    default:
        return toString();
    }
}

// The source is left with no budget and 0 pixels, so its destructor gives nothing back and the
// pixels are returned exactly once.
PixelBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::move(other.budget_))
    , pixels_(std::exchange(other.pixels_, 0)) {}

PixelBudget::Reservation& PixelBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // Moving the current reservation into a local first makes that local's destructor return
        // the old pixels to their budget before this object takes over the other's.
        Reservation released(std::move(*this));
        budget_ = std::move(other.budget_);
        pixels_ = std::exchange(other.pixels_, 0);
    }
    return *this;
}

// Default-constructed and moved-from reservations have no budget and return nothing.
PixelBudget::Reservation::~Reservation() {
    if (budget_) {
        budget_->available_ += pixels_;
    }
}

// A null budget gives no reservation. On a failed compare-exchange, available is reloaded with the
// current count and the size check runs again, so concurrent callers never take more than is left.
// For example, with 100 available, a reservation of 60 leaves 40, and a second reservation of 60
// is then refused. A request for 0 pixels always succeeds.
std::optional<PixelBudget::Reservation>
PixelBudget::reserve(const std::shared_ptr<PixelBudget>& budget, std::size_t pixels) {
    if (!budget) {
        return std::nullopt;
    }
    std::size_t available = budget->available_.load();
    do {
        if (pixels > available) {
            return std::nullopt;
        }
    } while (!budget->available_.compare_exchange_weak(available, available - pixels));
    Reservation reservation;
    // The reservation holds a shared_ptr to the budget, so the budget lives at least as long as
    // any reservation that must give pixels back to it.
    reservation.budget_ = budget;
    reservation.pixels_ = pixels;
    return reservation;
}

// NaN and infinity are spelled out first, so a NaN with its sign bit set still prints as "nan".
// to_chars without a precision gives the shortest text that reads back as the same double, and 32
// bytes hold the longest such form.
std::string formatNumber(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

} // namespace glimra::engine
