/*
 * Implements the Object value handle, its numeric and string readings, value equality, bounded
 * text descriptions and the insertion-ordered Dictionary. Each Object shares an immutable Value
 * built once by a factory; the factory records the nesting depth, and a few common values (the two
 * booleans and each empty kind) are shared singletons. Readers pick a variant alternative through
 * get and convert with the saturating helpers, so no reading is undefined. isEqual and description
 * walk nested containers with an explicit queue or stack and a budget rather than recursion.
 * Dictionary searches linearly until it passes indexThreshold entries, then keeps a map from key
 * to position.
 */
#include "platform/foundation/object.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <variant>

namespace glimra::foundation {

// The large kinds (dictionaries carry an index, events their text) are held by pointer, so that
// a boolean or a number costs a few dozen bytes: a property list of many small values costs a
// small multiple of its size.
struct Object::Value {
    // The order of these alternatives is what kind() relies on: its switch maps variant indexes 0
    // to 11 onto Kind, so inserting or reordering an alternative here needs the same change there.
    std::variant<bool, std::int64_t, std::uint64_t, double, std::string, Bytes, NSDate,
                 std::vector<Object>, std::unique_ptr<const Dictionary>, NSPoint, NSColor,
                 std::unique_ptr<const NSEvent>>
        v;
    // Nesting of arrays and dictionaries, computed once when the value is made.
    std::size_t depth = 0;
};

namespace {

// Dictionary and NSEvent are stored boxed in a unique_ptr, so for them the pointer inside the box
// is returned. Every other kind is returned in place. A nil handle or a different alternative
// gives nullptr.
template <class T> const T* get(const std::shared_ptr<const Object::Value>& value) {
    if constexpr (std::is_same_v<T, Dictionary> || std::is_same_v<T, NSEvent>) {
        const auto* boxed = value ? std::get_if<std::unique_ptr<const T>>(&value->v) : nullptr;
        return boxed ? boxed->get() : nullptr;
    } else {
        return value ? std::get_if<T>(&value->v) : nullptr;
    }
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skipSpace(std::string_view text, std::size_t i = 0) {
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    return i;
}

// The longest prefix of text (after white space) that reads as a decimal number:
// [sign] digits [. digits] [(e|E) [sign] digits]. Empty when there are no mantissa digits.
std::string_view decimalPrefix(std::string_view text) {
    // Examples: "  -12.5e3x" gives "-12.5e3"; ".5" and "5." are both kept whole; "." gives empty;
    // in "1e" and "1e+" the exponent has no digits, so only "1" is kept.
    std::size_t start = skipSpace(text);
    std::size_t i = start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        std::size_t j = i + 1;
        std::size_t fraction = 0;
        while (j < text.size() && isDigit(text[j])) {
            ++j;
            ++fraction;
        }
        if (digits + fraction > 0) {
            i = j;
            digits += fraction;
        }
    }
    if (digits == 0) {
        return {};
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        std::size_t exponent = j;
        while (j < text.size() && isDigit(text[j])) {
            ++j;
        }
        if (j > exponent) {
            i = j;
        }
    }
    return text.substr(start, i - start);
}

} // namespace

// Skips white space, one sign and any leading zeros, then decides on the first remaining
// character. So "0" and "00" are false, "007" and "-0y" are true, and "no" is false.
bool stringBoolValue(std::string_view text) {
    std::size_t i = skipSpace(text);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    while (i < text.size() && text[i] == '0') {
        ++i;
    }
    if (i >= text.size()) {
        return false;
    }
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::int32_t stringIntValue(std::string_view text) {
    std::size_t i = skipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate in 64 bits and stop growing once past the 32-bit range: the result saturates.
    std::int64_t magnitude = 0;
    // cap is 2^31, one past INT32_MAX. Once the magnitude exceeds it, further digits are ignored,
    // so it stays below 2^31 * 10 + 10 and cannot overflow 64 bits. "-2147483648" reaches exactly
    // cap and reads as INT32_MIN; "99999999999" reads as INT32_MAX.
    constexpr std::int64_t cap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        if (magnitude <= cap) {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
    }
    std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

double stringDoubleValue(std::string_view text) {
    // Only the prefix found by decimalPrefix is parsed, so trailing text is ignored, and text with
    // no mantissa digits reads as 0.
    std::string_view number = decimalPrefix(text);
    if (number.empty()) {
        return 0;
    }
    // from_chars does not accept a leading '+', so it is dropped first.
    if (number.front() == '+') {
        number.remove_prefix(1);
    }
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Overflow reads as an infinity, underflow as zero, each with the number's sign.
        bool negative = number.front() == '-';
        // decimalPrefix only keeps an exponent that has digits after it, so the character after
        // 'e' or 'E' is always within number. A '-' there is taken as underflow: "1e-400" gives
        // 0.0, while "-1e400" gives negative infinity.
        bool tiny = number.find_first_of("eE") != std::string_view::npos &&
                    number[number.find_first_of("eE") + 1] == '-';
        value = tiny ? (negative ? -0.0 : 0.0)
                     : (negative ? -std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::infinity());
    }
    (void)end;
    return value;
}

std::int32_t saturatingInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // Anything at or above INT32_MAX (2147483647.5, for example) gives the maximum, and at or
    // below INT32_MIN gives the minimum. Values in between are truncated toward zero by the cast.
    if (value >= 2147483647.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -2147483648.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

std::int64_t saturatingInt64(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or above it saturates.
    if (value >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

float clampToFloat(double value) {
    if (std::isnan(value)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // Any value greater than FLT_MAX becomes an infinity with its sign, rather than being left to
    // the narrowing cast. Values within range are rounded to the nearest float by the cast.
    if (value > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -static_cast<double>(std::numeric_limits<float>::max())) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

// --- Object -------------------------------------------------------------------------------------

template <class T> Object Object::wrap(T&& value) {
    // Builds a Value whose depth stays 0, which marks a non-container. array and dictionary build
    // their Value directly so they can set depth.
    return Object(std::make_shared<const Value>(Value{std::forward<T>(value)}));
}

std::size_t Object::depth() const {
    return value_ ? value_->depth : 0;
}

Object Object::boolean(bool value) {
    // Two values serve every boolean: a file of many <true/> costs a reference each. Like the
    // empty values below, they are never destroyed, so a thread still running while the process
    // exits can make them.
    static const Object* const yes = new Object(wrap(true));
    static const Object* const no = new Object(wrap(false));
    return value ? *yes : *no;
}
Object Object::integer(std::int64_t value) {
    return wrap(value);
}
Object Object::unsignedInteger(std::uint64_t value) {
    // Values up to INT64_MAX are stored as signed, so the unsigned alternative only ever holds
    // values above INT64_MAX. For example, 5u becomes the integer 5, while 2^63 stays unsigned.
    // numbersEqual and longLongValue depend on this.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return integer(static_cast<std::int64_t>(value));
    }
    return wrap(value);
}
Object Object::real(double value) {
    return wrap(value);
}
// Empty strings, data, arrays and dictionaries are shared too: a file of "<dict/>" costs a
// reference for each, not an object.
Object Object::string(std::string value) {
    static const Object* const empty = new Object(wrap(std::string()));
    return value.empty() ? *empty : wrap(std::move(value));
}
Object Object::data(Bytes value) {
    static const Object* const empty = new Object(wrap(Bytes()));
    return value.empty() ? *empty : wrap(std::move(value));
}
Object Object::date(NSDate value) {
    return wrap(value);
}
Object Object::array(std::vector<Object> value) {
    // An empty array has depth 1, the same as an array of scalars, so depth() tells containers (1
    // or more) from scalars (0).
    static const Object* const empty =
        new Object(std::make_shared<const Value>(Value{std::vector<Object>(), 1}));
    if (value.empty()) {
        return *empty;
    }
    // Depth is one more than the deepest member. An array holding an array of numbers has depth 2,
    // and it is computed once here from the members' stored depths.
    std::size_t depth = 0;
    for (const Object& item : value) {
        depth = std::max(depth, item.depth());
    }
    return Object(std::make_shared<const Value>(Value{std::move(value), depth + 1}));
}
Object Object::dictionary(Dictionary value) {
    static const Object* const empty =
        new Object(std::make_shared<const Value>(Value{std::make_unique<const Dictionary>(), 1}));
    if (value.empty()) {
        return *empty;
    }
    std::size_t depth = 0;
    for (const auto& entry : value) {
        depth = std::max(depth, entry.second.depth());
    }
    return Object(std::make_shared<const Value>(
        Value{std::make_unique<const Dictionary>(std::move(value)), depth + 1}));
}
Object Object::point(NSPoint value) {
    return wrap(value);
}
Object Object::color(NSColor value) {
    return wrap(value);
}
Object Object::event(NSEvent value) {
    // Events are boxed like dictionaries, so that the variant, and every small value, stays small.
    return wrap(std::make_unique<const NSEvent>(std::move(value)));
}

Kind Object::kind() const {
    if (!value_) {
        return Kind::Nil;
    }
    switch (value_->v.index()) {
    case 0:
        return Kind::Boolean;
    case 1:
    case 2:
        return Kind::Integer;
    case 3:
        return Kind::Real;
    case 4:
        return Kind::String;
    case 5:
        return Kind::Data;
    case 6:
        return Kind::Date;
    case 7:
        return Kind::Array;
    case 8:
        return Kind::Dictionary;
    case 9:
        return Kind::Point;
    case 10:
        return Kind::Color;
    default:
        return Kind::Event;
    }
}

bool Object::isNumber() const {
    Kind k = kind();
    return k == Kind::Boolean || k == Kind::Integer || k == Kind::Real;
}

bool Object::isUnsigned() const {
    return get<std::uint64_t>(value_) != nullptr;
}

bool Object::boolValue() const {
    if (const auto* b = get<bool>(value_)) {
        return *b;
    }
    if (const auto* i = get<std::int64_t>(value_)) {
        return *i != 0;
    }
    if (const auto* u = get<std::uint64_t>(value_)) {
        return *u != 0;
    }
    if (const auto* d = get<double>(value_)) {
        return *d != 0; // NaN is not zero, so it reads as true, as a number would
    }
    if (const auto* s = get<std::string>(value_)) {
        return stringBoolValue(*s);
    }
    return false;
}

std::int64_t Object::longLongValue() const {
    if (const auto* b = get<bool>(value_)) {
        return *b ? 1 : 0;
    }
    if (const auto* i = get<std::int64_t>(value_)) {
        return *i;
    }
    if (get<std::uint64_t>(value_)) {
        return std::numeric_limits<std::int64_t>::max(); // held unsigned only above INT64_MAX
    }
    if (const auto* d = get<double>(value_)) {
        return saturatingInt64(*d);
    }
    if (const auto* s = get<std::string>(value_)) {
        return stringIntValue(*s);
    }
    return 0;
}

std::uint64_t Object::unsignedLongLongValue() const {
    if (const auto* u = get<std::uint64_t>(value_)) {
        return *u;
    }
    // Signed values are reinterpreted in two's complement, so -1 reads as 2^64 - 1.
    return static_cast<std::uint64_t>(longLongValue());
}

std::int32_t Object::intValue() const {
    // Reals saturate straight from double into 32 bits. Everything else saturates from its 64-bit
    // reading, so a string "99999999999" still gives INT32_MAX.
    if (const auto* d = get<double>(value_)) {
        return saturatingInt32(*d);
    }
    std::int64_t value = longLongValue();
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

double Object::doubleValue() const {
    if (const auto* b = get<bool>(value_)) {
        return *b ? 1.0 : 0.0;
    }
    if (const auto* i = get<std::int64_t>(value_)) {
        return static_cast<double>(*i);
    }
    if (const auto* u = get<std::uint64_t>(value_)) {
        return static_cast<double>(*u);
    }
    if (const auto* d = get<double>(value_)) {
        return *d;
    }
    if (const auto* s = get<std::string>(value_)) {
        return stringDoubleValue(*s);
    }
    return 0;
}

float Object::floatValue() const {
    return clampToFloat(doubleValue());
}

const std::string* Object::stringValue() const {
    return get<std::string>(value_);
}
const Bytes* Object::dataValue() const {
    return get<Bytes>(value_);
}
const NSDate* Object::dateValue() const {
    return get<NSDate>(value_);
}
const std::vector<Object>* Object::arrayValue() const {
    return get<std::vector<Object>>(value_);
}
const Dictionary* Object::dictionaryValue() const {
    return get<Dictionary>(value_);
}
const NSPoint* Object::pointValue() const {
    return get<NSPoint>(value_);
}
const NSColor* Object::colorValue() const {
    return get<NSColor>(value_);
}
const NSEvent* Object::eventValue() const {
    return get<NSEvent>(value_);
}

Object Object::objectForKey(std::string_view key) const {
    const Dictionary* dictionary = dictionaryValue();
    return dictionary ? dictionary->objectForKey(key) : Object();
}

namespace {

// Numeric equality across booleans, signed and unsigned integers and reals, exact for every pair
// (no rounding of large integers through double).
bool numbersEqual(const Object::Value& a, const Object::Value& b) {
    // Reads a boolean, signed or unsigned integer into i or u; true counts as 1, so true equals 1
    // and 1.0. It returns false for a real, the only other numeric kind callers pass here.
    auto asInteger = [](const Object::Value& v, bool& isUnsignedBig, std::int64_t& i,
                        std::uint64_t& u) {
        if (const auto* flag = std::get_if<bool>(&v.v)) {
            i = *flag ? 1 : 0;
            return true;
        }
        if (const auto* s = std::get_if<std::int64_t>(&v.v)) {
            i = *s;
            return true;
        }
        if (const auto* x = std::get_if<std::uint64_t>(&v.v)) {
            isUnsignedBig = true;
            u = *x;
            return true;
        }
        return false;
    };
    bool bigA = false, bigB = false;
    std::int64_t ia = 0, ib = 0;
    std::uint64_t ua = 0, ub = 0;
    bool intA = asInteger(a, bigA, ia, ua);
    bool intB = asInteger(b, bigB, ib, ub);
    if (intA && intB) {
        // A big unsigned value is always above INT64_MAX, so it can only equal another big
        // unsigned value, never a signed one.
        if (bigA || bigB) {
            return bigA && bigB && ua == ub;
        }
        return ia == ib;
    }
    if (!intA && !intB) {
        return std::get<double>(a.v) == std::get<double>(b.v);
    }
    // One integer, one real: equal when the real is integral and the integer equals it exactly.
    double d = intA ? std::get<double>(b.v) : std::get<double>(a.v);
    bool big = intA ? bigA : bigB;
    // Example: the integer 3 equals 3.0 but not 3.5, and no integer equals an infinity or NaN.
    if (!std::isfinite(d) || std::trunc(d) != d) {
        return false;
    }
    if (big) {
        std::uint64_t u = intA ? ua : ub;
        // The range check comes before the cast so the conversion is defined. The unsigned 2^63
        // equals the real 9223372036854775808.0.
        return d >= 9223372036854775808.0 && d < 18446744073709551616.0 &&
               static_cast<std::uint64_t>(d) == u;
    }
    std::int64_t i = intA ? ia : ib;
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
           static_cast<std::int64_t>(d) == i;
}

} // namespace

namespace {

// Compares two values without looking into arrays and dictionaries: their kinds, and for
// containers their sizes. Members are compared by the caller.
bool shallowEqual(const Object::Value& a, const Object::Value& b) {
    // Different alternatives are unequal here. Mixed numeric kinds never get this far, because
    // isEqual sends numbers to numbersEqual first.
    if (a.v.index() != b.v.index()) {
        return false;
    }
    return std::visit(
        [&](const auto& mine) {
            using T = std::decay_t<decltype(mine)>;
            const T& theirs = std::get<T>(b.v);
            if constexpr (std::is_same_v<T, std::vector<Object>>) {
                return mine.size() == theirs.size();
            } else if constexpr (std::is_same_v<T, std::unique_ptr<const Dictionary>>) {
                return mine->count() == theirs->count();
            } else if constexpr (std::is_same_v<T, std::unique_ptr<const NSEvent>>) {
                // Events have no members, so they are compared whole through NSEvent's operator==.
                return *mine == *theirs;
            } else {
                return mine == theirs;
            }
        },
        a.v);
}

} // namespace

// Structures are compared breadth of pairs rather than depth of calls: each pair of containers to
// compare is queued once (a structure made of shared members is a graph, not a tree), and the
// queue replaces recursion, so neither depth nor sharing costs stack or time beyond the budget.
bool Object::isEqual(const Object& other) const {
    using Pair = std::pair<const Value*, const Value*>;
    std::vector<Pair> pending;
    std::set<Pair> queued;
    // Compares one pair of members; containers are queued for later.
    auto compare = [&](const Object& a, const Object& b) {
        // The same stored value, or both nil, is equal without looking inside. This also ends the
        // walk early on shared members.
        if (a.value_ == b.value_) {
            return true;
        }
        if (!a.value_ || !b.value_) {
            return false;
        }
        if (a.isNumber() && b.isNumber()) {
            return numbersEqual(*a.value_, *b.value_);
        }
        if (!shallowEqual(*a.value_, *b.value_)) {
            return false;
        }
        // Only containers (depth above 0) are queued. The set keys on the pair of Value addresses,
        // so a pair reached through many shared paths is expanded once.
        if (a.depth() > 0 && queued.emplace(a.value_.get(), b.value_.get()).second) {
            pending.emplace_back(a.value_.get(), b.value_.get());
        }
        return true;
    };
    if (!compare(*this, other)) {
        return false;
    }
    while (!pending.empty()) {
        // The budget counts distinct pairs queued. Once it is exceeded, the answer is false even
        // if the structures are equal.
        if (queued.size() > maxComparedContainers) {
            return false;
        }
        // pending is taken from the back, so the walk goes depth first, but its memory is a heap
        // vector, not the call stack.
        const auto [a, b] = pending.back();
        pending.pop_back();
        // shallowEqual already matched the kinds and sizes, so b holds the same alternative with
        // the same length.
        if (const auto* items = std::get_if<std::vector<Object>>(&a->v)) {
            const auto& theirs = std::get<std::vector<Object>>(b->v);
            for (std::size_t i = 0; i < items->size(); ++i) {
                if (!compare((*items)[i], theirs[i])) {
                    return false;
                }
            }
        } else {
            const auto& theirs = *std::get<std::unique_ptr<const Dictionary>>(b->v);
            for (const auto& [key, item] : *std::get<std::unique_ptr<const Dictionary>>(a->v)) {
                // A key missing from b reads as nil, which differs from every stored member
                // because setObject never stores nil. With the counts already equal, this also
                // covers keys present only in b.
                if (!compare(item, theirs.objectForKey(key))) {
                    return false;
                }
            }
        }
    }
    return true;
}

namespace {

// The text of a value that holds no members.
void describeScalar(std::ostringstream& out, const Object& object) {
    switch (object.kind()) {
    case Kind::Nil:
        out << "(nil)";
        break;
    case Kind::Boolean:
        out << (object.boolValue() ? "YES" : "NO");
        break;
    case Kind::Integer:
        if (object.isUnsigned()) {
            out << object.unsignedLongLongValue();
        } else {
            out << object.longLongValue();
        }
        break;
    case Kind::Real:
        out << object.doubleValue();
        break;
    case Kind::String:
        out << '"' << *object.stringValue() << '"';
        break;
    case Kind::Data:
        // Data is described by its length only, never by its bytes.
        out << "<" << object.dataValue()->size() << " bytes>";
        break;
    case Kind::Date:
        out << "date(" << object.dateValue()->timeIntervalSinceReferenceDate << ")";
        break;
    case Kind::Point:
        out << "{" << object.pointValue()->x << ", " << object.pointValue()->y << "}";
        break;
    case Kind::Color: {
        const NSColor& c = *object.colorValue();
        out << "color(" << c.red << ", " << c.green << ", " << c.blue << ", " << c.alpha << ")";
        break;
    }
    case Kind::Event:
        out << "event(" << static_cast<int>(object.eventValue()->type) << ")";
        break;
    case Kind::Array:
    case Kind::Dictionary:
        break;
    }
}

} // namespace

// Written with a stack of open containers instead of recursion, and stopped as soon as the text
// is long enough: every member visited adds at least one character, so the work is bounded by
// maxLength whatever the structure's depth or sharing.
std::string Object::description(std::size_t maxLength) const {
    struct Open {
        const Object* container;
        std::size_t next;
    };
    std::ostringstream out;
    std::vector<Open> open;
    // A container only writes its opening bracket and is pushed. Its members are written later by
    // the loop, one per iteration.
    auto visit = [&](const Object& object) {
        if (object.kind() == Kind::Array) {
            out << "(";
            open.push_back({&object, 0});
        } else if (object.kind() == Kind::Dictionary) {
            out << "{";
            open.push_back({&object, 0});
        } else {
            describeScalar(out, object);
        }
    };
    visit(*this);
    // The length is checked before each step, so output grows at most one member past maxLength
    // before stopping. Open containers are then left unclosed.
    while (!open.empty() && static_cast<std::size_t>(out.tellp()) <= maxLength) {
        Open& top = open.back();
        // next is advanced through top before visit runs. visit may push onto open and reallocate
        // it, so top must not be used after that call.
        const std::size_t index = top.next++;
        if (const auto* items = top.container->arrayValue()) {
            if (index == items->size()) {
                out << ")";
                open.pop_back();
                continue;
            }
            out << (index > 0 ? ", " : "");
            visit((*items)[index]);
        } else {
            const auto& entries = top.container->dictionaryValue()->entries();
            if (index == entries.size()) {
                out << "}";
                open.pop_back();
                continue;
            }
            out << (index > 0 ? "; " : "") << entries[index].first << " = ";
            visit(entries[index].second);
        }
    }
    std::string text = out.str();
    if (text.size() > maxLength) {
        // Cut before a character, never inside one.
        std::size_t cut = maxLength;
        // UTF-8 continuation bytes match 10xxxxxx. Stepping back while text[cut] is one moves cut
        // onto the first byte of the character it belongs to, so resize drops that character
        // whole. The appended "..." can make the result up to maxLength + 3 bytes long.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text.resize(cut);
        text += "...";
    }
    return text;
}

// --- Dictionary ---------------------------------------------------------------------------------

std::size_t Dictionary::find(std::string_view key) const {
    // index_ is non-empty only while there are more than indexThreshold entries; below that the
    // entries are scanned in order.
    if (!index_.empty()) {
        auto it = index_.find(key);
        return it == index_.end() ? npos : it->second;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == key) {
            return i;
        }
    }
    return npos;
}

void Dictionary::rebuildIndex() {
    index_.clear();
    // The map stays empty at or below the threshold. With 17 entries the index exists; removing
    // one leaves 16, and this clears it.
    if (entries_.size() > indexThreshold) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            index_.emplace(entries_[i].first, i);
        }
    }
}

Object Dictionary::objectForKey(std::string_view key) const {
    std::size_t i = find(key);
    return i == npos ? Object() : entries_[i].second;
}

void Dictionary::setObject(Object object, std::string_view forKey) {
    if (object.isNil()) {
        removeObjectForKey(forKey);
        return;
    }
    std::size_t i = find(forKey);
    if (i != npos) {
        // Replacing in place keeps the entry's position, so both order and any index entry stay
        // valid.
        entries_[i].second = std::move(object);
        return;
    }
    entries_.emplace_back(std::string(forKey), std::move(object));
    // An index already exists, so the new key is added to it directly. Otherwise the full index is
    // built only when this entry pushes the count past the threshold.
    if (!index_.empty()) {
        index_.emplace(entries_.back().first, entries_.size() - 1);
    } else if (entries_.size() > indexThreshold) {
        rebuildIndex();
    }
}

void Dictionary::removeObjectForKey(std::string_view key) {
    std::size_t i = find(key);
    if (i == npos) {
        return;
    }
    // Erasing shifts every later entry down by one, so the stored positions are stale. The index
    // is rebuilt from scratch, or dropped when the count falls to the threshold.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    rebuildIndex();
}

std::vector<std::string> Dictionary::allKeys() const {
    std::vector<std::string> keys;
    keys.reserve(entries_.size());
    for (const auto& entry : entries_) {
        keys.push_back(entry.first);
    }
    return keys;
}

bool Dictionary::isEqual(const Dictionary& other) const {
    if (count() != other.count()) {
        return false;
    }
    for (const auto& [key, value] : entries_) {
        // Keys are unique within a dictionary, so equal counts plus every key of this one found
        // with an equal value means the same key set. Order is not compared.
        if (!other.objectForKey(key).isEqual(value)) {
            return false;
        }
    }
    return true;
}

} // namespace glimra::foundation
