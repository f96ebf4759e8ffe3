// XML property lists: read through pugixml, written by hand.

#include "platform/foundation/base64.h"
#include "platform/foundation/property_list_internal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <pugixml.hpp>

namespace glimra::foundation::plist {

namespace {

// --- Dates --------------------------------------------------------------------------------------
// Dates are written as "2001-01-01T00:00:00Z" (UTC, proleptic Gregorian calendar, years 1 to
// 9999). A date with a fraction of a second gets its decimal digits after the seconds, exactly
// as many as reading it back needs to give the same double.

constexpr std::int64_t secondsPerDay = 86400;

// Days from 1970-01-01 to a date, and back (H. Hinnant's civil-calendar algorithms).
constexpr std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400;
    return {month <= 2 ? year + 1 : year, month, day};
}

constexpr std::int64_t referenceDay = daysFromCivil(2001, 1, 1);
constexpr std::int64_t firstWritableSecond =
    (daysFromCivil(1, 1, 1) - referenceDay) * secondsPerDay;
constexpr std::int64_t endOfWritableSeconds =
    (daysFromCivil(10000, 1, 1) - referenceDay) * secondsPerDay;

// 1 - 0.digits, as digits (the ten's complement of a fraction). It turns the fraction of a
// negative time into the fraction past the whole second before it, and back: the digits have
// no trailing zero, and neither has the result.
std::string complementedFraction(std::string_view digits) {
    std::string out(digits);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int digit = out[i] - '0';
        out[i] = static_cast<char>('0' + (i + 1 == out.size() ? 10 - digit : 9 - digit));
    }
    return out;
}

std::string isoDate(double time) {
    if (!std::isfinite(time) || time < static_cast<double>(firstWritableSecond) ||
        time >= static_cast<double>(endOfWritableSeconds)) {
        fail("a date outside the years 1 to 9999 cannot be written");
    }
    // The shortest decimal form that reads back as this double, split into whole seconds
    // (rounded down) and the fraction past them.
    std::array<char, 512> buffer{};
    auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), time, std::chars_format::fixed);
    if (error != std::errc()) {
        fail("a date could not be formatted");
    }
    std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const bool negative = text.front() == '-';
    text.remove_prefix(negative ? 1 : 0);
    const std::size_t point = text.find('.');
    std::string fraction(point == std::string_view::npos ? "" : text.substr(point + 1));
    const std::string_view integral = text.substr(0, point);
    std::int64_t seconds = 0;
    std::from_chars(integral.data(), integral.data() + integral.size(), seconds);
    if (negative) {
        seconds = -seconds;
        if (!fraction.empty()) {
            seconds -= 1;
            fraction = complementedFraction(fraction);
        }
    }
    const std::int64_t days =
        (seconds >= 0 ? seconds : seconds - (secondsPerDay - 1)) / secondsPerDay;
    const auto secondOfDay = static_cast<int>(seconds - days * secondsPerDay);
    const CivilDate date = civilFromDays(days + referenceDay);
    std::string out;
    auto digits = [&out](std::int64_t value, std::size_t width, char after) {
        const std::string number = std::to_string(value);
        out.append(width - std::min(width, number.size()), '0');
        out += number;
        out.push_back(after);
    };
    digits(date.year, 4, '-');
    digits(date.month, 2, '-');
    digits(date.day, 2, 'T');
    digits(secondOfDay / 3600, 2, ':');
    digits(secondOfDay / 60 % 60, 2, ':');
    digits(secondOfDay % 60, 2, fraction.empty() ? 'Z' : '.');
    return fraction.empty() ? out : out + fraction + "Z";
}

std::optional<double> dateFromIso(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fraction]Z
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() < shape.size() + 1 || text.back() != 'Z') {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) {
            return std::nullopt;
        }
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const int year = number(0, 4);
    const auto month = static_cast<unsigned>(number(5, 2));
    const auto day = static_cast<unsigned>(number(8, 2));
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    constexpr std::array<unsigned, 12> monthLengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > monthLengths[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    std::string_view fraction = text.substr(shape.size(), text.size() - shape.size() - 1);
    if (!fraction.empty()) {
        if (fraction.front() != '.' || fraction.size() < 2 ||
            fraction.find_first_not_of("0123456789", 1) != std::string_view::npos) {
            return std::nullopt;
        }
        fraction = fraction.substr(1, fraction.find_last_not_of('0'));
    }
    const std::int64_t seconds = (daysFromCivil(year, month, day) - referenceDay) * secondsPerDay +
                                 hour * 3600 + minute * 60 + second;
    if (fraction.empty()) {
        return static_cast<double>(seconds);
    }
    // Read whole seconds and fraction as one decimal number, rounded once.
    const std::string decimal =
        seconds >= 0 ? std::to_string(seconds) + "." + std::string(fraction)
                     : "-" + std::to_string(-seconds - 1) + "." + complementedFraction(fraction);
    double time = 0;
    auto [end, error] = std::from_chars(decimal.data(), decimal.data() + decimal.size(), time);
    if (error != std::errc() || end != decimal.data() + decimal.size()) {
        return std::nullopt;
    }
    return time;
}

// --- Numbers ------------------------------------------------------------------------------------

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isXmlSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isXmlSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Decimal or 0x-prefixed hexadecimal, with an optional sign; from -2^63 to 2^64 - 1.
std::optional<Object> integerFromText(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (!negative) {
        return Object::unsignedInteger(magnitude);
    }
    constexpr std::uint64_t smallestMagnitude = std::uint64_t{1} << 63;
    if (magnitude > smallestMagnitude) {
        return std::nullopt;
    }
    // Two's complement negation, which also gives INT64_MIN for a magnitude of 2^63.
    return Object::integer(static_cast<std::int64_t>(~magnitude + 1));
}

// A decimal number (from_chars's general form, with an optional '+'), or nan / inf / infinity
// in any case and with an optional sign. Values beyond a double's range are refused.
std::optional<double> realFromText(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Shortest text that reads back as the same double; "nan", "+infinity" and "-infinity" for the
// values without digits.
std::string realText(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+infinity" : "-infinity";
    }
    std::array<char, 32> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    (void)error; // 32 characters hold every double's shortest form
    return {buffer.data(), end};
}

// --- Reading ------------------------------------------------------------------------------------

// pugixml refuses a raw NUL byte, but decodes the character reference "&#0;" into one, which
// would silently cut the string holding it short. Both are refused here with their offset.
void refuseNul(std::span<const std::uint8_t> bytes) {
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    const std::string_view text(begin, bytes.size());
    if (const std::size_t at = text.find('\0'); at != std::string_view::npos) {
        fail("a NUL byte at byte " + std::to_string(at));
    }
    for (std::size_t at = text.find("&#"); at != std::string_view::npos;
         at = text.find("&#", at + 2)) {
        std::size_t i = at + 2;
        if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
            ++i;
        }
        const std::size_t digits = i;
        while (i < text.size() && text[i] == '0') {
            ++i;
        }
        if (i > digits && i < text.size() && text[i] == ';') {
            fail("a character reference to NUL at byte " + std::to_string(at));
        }
    }
}

std::string where(pugi::xml_node node) {
    return " (at byte " + std::to_string(node.offset_debug()) + ")";
}

std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 40;
    std::string result = "\"";
    result += validUtf8(text.substr(0, shown));
    result += text.size() > shown ? "...\"" : "\"";
    return result;
}

bool isText(pugi::xml_node node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The text inside an element that may hold nothing else.
std::string textOf(pugi::xml_node node) {
    std::string text;
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_element) {
            fail(std::string("<").append(node.name()) + "> holds an element <" + child.name() +
                 ">" + where(child));
        }
        if (isText(child)) {
            text += child.value();
        }
    }
    return text;
}

// Calls visit for each child element; text between them may only be white space.
template <class Visit> void forEachElement(pugi::xml_node node, Visit&& visit) {
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_element) {
            visit(child);
        } else if (isText(child) && !trimmed(child.value()).empty()) {
            fail("text " + quoted(trimmed(child.value())) + " inside <" + node.name() + ">" +
                 where(child));
        }
    }
}

class XmlReader {
public:
    explicit XmlReader(const PropertyListLimits& limits)
        : limits_(limits) {}

    Object read(std::span<const std::uint8_t> bytes) {
        refuseNul(bytes);
        refuseCrowded(bytes);
        pugi::xml_document document;
        // Keep white space that is all of an element's text (a <string> of spaces), and no other
        // run of white space, which would only cost a node; entities other than the five
        // predefined ones are never expanded, and comments, processing instructions and the
        // DOCTYPE are skipped.
        const pugi::xml_parse_result parsed = document.load_buffer(
            bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
            pugi::encoding_utf8);
        if (!parsed) {
            fail(std::string("not well-formed XML: ") + parsed.description() + " (at byte " +
                 std::to_string(parsed.offset) + ")");
        }
        const pugi::xml_node plist = onlyElement(document, "the document");
        if (std::string_view(plist.name()) != "plist") {
            fail("the root element is <" + std::string(plist.name()) + ">, not <plist>");
        }
        return value(onlyElement(plist, "<plist>"), 0);
    }

    // Nodes of the parsed tree allowed per byte of the file: one node for every bytesPerNode bytes.
    // A real property list spends at least that on each element and each run of text in one
    // ("<true/>" is seven bytes, "<key>k</key>" two nodes in twelve).
    static constexpr std::size_t bytesPerNode = 6;

private:
    // The parser spends some 64 bytes on every node of its tree (each element, and each run of
    // text that is not only white space) before a single value is checked, so a file of tiny
    // elements used to cost thirty times its size. The nodes are counted from the bytes first,
    // and a file with more than one for every bytesPerNode bytes, or more elements than objects
    // allowed, is refused before the tree grows. Markup inside comments and CDATA sections
    // counts too, which only errs towards refusing.
    void refuseCrowded(std::span<const std::uint8_t> bytes) const {
        std::size_t elements = 0;
        std::size_t textRuns = 0;
        bool inTag = false;
        bool inText = false;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::uint8_t c = bytes[i];
            if (c == '<') {
                const std::uint8_t next = i + 1 < bytes.size() ? bytes[i + 1] : 0;
                elements += next != '/' && next != '!' && next != '?' ? 1 : 0;
                textRuns += inText ? 1 : 0;
                inTag = true;
                inText = false;
            } else if (c == '>') {
                inTag = false;
            } else if (!inTag && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                inText = true;
            }
        }
        const std::size_t nodes = elements + textRuns + (inText ? 1 : 0);
        if (nodes > bytes.size() / bytesPerNode + 8) {
            fail(std::to_string(nodes) + " XML nodes in " + std::to_string(bytes.size()) +
                 " bytes, more than one for every " + std::to_string(bytesPerNode) + " bytes");
        }
        if (elements > limits_.maxObjects + 1) {
            fail("more than " + std::to_string(limits_.maxObjects) + " objects");
        }
    }

    static pugi::xml_node onlyElement(pugi::xml_node parent, const std::string& what) {
        pugi::xml_node only;
        forEachElement(parent, [&](pugi::xml_node child) {
            if (only) {
                fail(what + " holds more than one element" + where(child));
            }
            only = child;
        });
        if (!only) {
            fail(what + " holds no element");
        }
        return only;
    }

    // Keys count as objects, as they are in a binary file.
    void count() {
        if (++objects_ > limits_.maxObjects) {
            fail("more than " + std::to_string(limits_.maxObjects) + " objects");
        }
    }

    // level counts the arrays and dictionaries around node.
    Object value(pugi::xml_node node, std::size_t level) {
        count();
        const std::string_view name = node.name();
        if (name == "dict" || name == "array") {
            if (level >= limits_.maxDepth) {
                fail(depthMessage(limits_) + where(node));
            }
            return name == "dict" ? dictionary(node, level + 1) : array(node, level + 1);
        }
        const std::string text = textOf(node);
        if (name == "string") {
            return Object::string(validUtf8(text));
        }
        if (name == "true" || name == "false") {
            if (!trimmed(text).empty()) {
                fail("<" + std::string(name) + "/> holds text" + where(node));
            }
            return Object::boolean(name == "true");
        }
        if (name == "integer") {
            if (auto integer = integerFromText(trimmed(text))) {
                return *integer;
            }
            fail("<integer> " + quoted(text) + " is not a 64-bit integer" + where(node));
        }
        if (name == "real") {
            if (auto real = realFromText(trimmed(text))) {
                return Object::real(*real);
            }
            fail("<real> " + quoted(text) + " is not a number" + where(node));
        }
        if (name == "date") {
            if (auto time = dateFromIso(trimmed(text))) {
                return Object::date(NSDate{*time});
            }
            fail("<date> " + quoted(text) + " is not a date like 2001-01-01T00:00:00Z" +
                 where(node));
        }
        if (name == "data") {
            if (auto bytes = base64Decode(text)) {
                return Object::data(std::move(*bytes));
            }
            fail("<data> is not base64" + where(node));
        }
        fail("unknown element <" + std::string(name) + ">" + where(node));
    }

    Object dictionary(pugi::xml_node node, std::size_t level) {
        Dictionary dictionary;
        std::optional<std::string> key;
        forEachElement(node, [&](pugi::xml_node child) {
            if (key) {
                dictionary.setObject(value(child, level), *key); // a repeated key: the last wins
                key.reset();
            } else if (std::string_view(child.name()) == "key") {
                count();
                key = validUtf8(textOf(child));
            } else {
                fail("<dict> holds <" + std::string(child.name()) + "> where a <key> belongs" +
                     where(child));
            }
        });
        if (key) {
            fail("<key> " + quoted(*key) + " has no value" + where(node));
        }
        return Object::dictionary(std::move(dictionary));
    }

    Object array(pugi::xml_node node, std::size_t level) {
        std::vector<Object> items;
        forEachElement(node, [&](pugi::xml_node child) { items.push_back(value(child, level)); });
        return Object::array(std::move(items));
    }

    const PropertyListLimits& limits_;
    std::size_t objects_ = 0;
};

// --- Writing ------------------------------------------------------------------------------------

constexpr std::string_view header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                    "<plist version=\"1.0\">\n";

// Text content with &, < and > escaped. Control characters other than tab and line feed are
// written as character references: a raw carriage return would read back as a line feed, and
// the others are not allowed raw in XML. NUL cannot be carried at all.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = decodeUtf8(text, i);
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == 0) {
            fail("a string holds a NUL character, which XML cannot carry");
        } else if (c < 0x20 && c != '\t' && c != '\n') {
            out += "&#" + std::to_string(static_cast<unsigned>(c)) + ";";
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

// Writes each object where it appears: shared objects are written once per reference, so the
// output is checked against limits.maxBytes as it grows, never after.
class XmlWriter {
public:
    explicit XmlWriter(const PropertyListLimits& limits)
        : limits_(limits) {}

    Bytes write(const Object& root) {
        put(header);
        value(root, 0);
        put("</plist>\n");
        return Bytes(out_.begin(), out_.end());
    }

private:
    void room(std::size_t size) {
        if (size > limits_.maxBytes - out_.size()) {
            fail("the output would pass the limit of " + std::to_string(limits_.maxBytes) +
                 " bytes");
        }
    }

    void put(std::string_view text) {
        room(text.size());
        out_ += text;
    }

    void line(std::size_t level, std::string_view text) {
        room(level);
        out_.append(level, '\t');
        put(text);
        put("\n");
    }

    void element(std::size_t level, std::string_view name, std::string_view content) {
        std::string text = "<";
        text.append(name).append(">").append(content).append("</").append(name).append(">");
        line(level, text);
    }

    // Keys count as objects, as they are in a binary file.
    void count() {
        if (++objects_ > limits_.maxObjects) {
            fail("more than " + std::to_string(limits_.maxObjects) + " objects");
        }
    }

    void value(const Object& object, std::size_t level) {
        count();
        switch (object.kind()) {
        case Kind::Boolean:
            line(level, object.boolValue() ? "<true/>" : "<false/>");
            return;
        case Kind::Integer:
            element(level, "integer",
                    object.isUnsigned() ? std::to_string(object.unsignedLongLongValue())
                                        : std::to_string(object.longLongValue()));
            return;
        case Kind::Real:
            element(level, "real", realText(object.doubleValue()));
            return;
        case Kind::String:
            room(object.stringValue()->size());
            element(level, "string", escaped(*object.stringValue()));
            return;
        case Kind::Data:
            room(object.dataValue()->size());
            element(level, "data", base64Encode(*object.dataValue()));
            return;
        case Kind::Date:
            element(level, "date", isoDate(object.dateValue()->timeIntervalSinceReferenceDate));
            return;
        case Kind::Array:
            array(*object.arrayValue(), level);
            return;
        case Kind::Dictionary:
            dictionary(*object.dictionaryValue(), level);
            return;
        case Kind::Nil:
            fail("nil cannot be written");
        case Kind::Point:
            fail("a point cannot be written");
        case Kind::Color:
            fail("a colour cannot be written");
        case Kind::Event:
            fail("an event cannot be written");
        }
    }

    void array(const std::vector<Object>& items, std::size_t level) {
        if (level >= limits_.maxDepth) {
            fail(depthMessage(limits_));
        }
        if (items.empty()) {
            line(level, "<array/>");
            return;
        }
        line(level, "<array>");
        for (const Object& item : items) {
            value(item, level + 1);
        }
        line(level, "</array>");
    }

    void dictionary(const Dictionary& dictionary, std::size_t level) {
        if (level >= limits_.maxDepth) {
            fail(depthMessage(limits_));
        }
        if (dictionary.empty()) {
            line(level, "<dict/>");
            return;
        }
        line(level, "<dict>");
        for (const auto& [key, item] : dictionary) {
            count();
            room(key.size());
            element(level + 1, "key", escaped(key));
            value(item, level + 1);
        }
        line(level, "</dict>");
    }

    const PropertyListLimits& limits_;
    std::string out_;
    std::size_t objects_ = 0;
};

} // namespace

Object readXml(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits) {
    return XmlReader(limits).read(bytes);
}

Bytes writeXml(const Object& object, const PropertyListLimits& limits) {
    return XmlWriter(limits).write(object);
}

} // namespace glimra::foundation::plist
