/*
 * Turns a composition's published outputs into text a script can read, either JSON built by hand
 * or an XML property list from the foundation writer. portable first recasts each value into kinds
 * both forms hold. appendJSON then walks the result recursively, with appendJSONString and
 * appendJSONNumber for the leaves. In JSON an output whose value is nil is written as null.
 */
#include "tools/glimra-render/outputs.h"

#include "platform/foundation/base64.h"
#include "platform/foundation/property_list.h"

#include <cmath>
#include <cstdio>

namespace glimra::render_tool {
namespace {

using foundation::Dictionary;
using foundation::Kind;
using foundation::Object;

// The value in the kinds a property list holds; nil for what it cannot hold.
Object portable(const Object& value) {
    // Recurses through arrays and dictionaries so a point or colour at any depth is converted.
    // Kinds not named here are returned unchanged, and appendJSON writes null for those it has no
    // case for.
    switch (value.kind()) {
    case Kind::Point: {
        Dictionary point;
        point.setObject(Object::real(value.pointValue()->x), "x");
        point.setObject(Object::real(value.pointValue()->y), "y");
        return Object::dictionary(std::move(point));
    }
    case Kind::Color: {
        const foundation::NSColor& color = *value.colorValue();
        Dictionary components;
        components.setObject(Object::real(color.red), "red");
        components.setObject(Object::real(color.green), "green");
        components.setObject(Object::real(color.blue), "blue");
        components.setObject(Object::real(color.alpha), "alpha");
        return Object::dictionary(std::move(components));
    }
    case Kind::Array: {
        std::vector<Object> items;
        for (const Object& item : *value.arrayValue()) {
            // Only items whose conversion tests true are kept, so an array holding an event loses
            // that item and later indexes shift down.
            if (Object converted = portable(item)) {
                items.push_back(std::move(converted));
            }
        }
        return Object::array(std::move(items));
    }
    case Kind::Dictionary: {
        Dictionary entries;
        for (const auto& [key, item] : *value.dictionaryValue()) {
            entries.setObject(portable(item), key);
        }
        return Object::dictionary(std::move(entries));
    }
    case Kind::Event:
    case Kind::Nil:
        return Object();
    default:
        return value;
    }
}

// Appends text as a JSON string; bytes that are not UTF-8 become U+FFFD.
void appendJSONString(std::string& json, const std::string& text) {
    json += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += static_cast<char>(byte);
            ++i;
            continue;
        }
        if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
            ++i;
            continue;
        }
        // A whole UTF-8 sequence is checked before it is copied. The lead byte gives the length,
        // the sequence must fit in the text, and each later byte must be a continuation byte.
        std::size_t length = byte < 0x80                     ? 1
                             : (byte >= 0xC2 && byte < 0xE0) ? 2
                             : (byte >= 0xE0 && byte < 0xF0) ? 3
                             : (byte >= 0xF0 && byte < 0xF5) ? 4
                                                             : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        // E0 followed by less than A0 is an overlong form and ED followed by A0 or more a
        // surrogate. For four bytes, F0 below 90 is overlong and F4 at 90 or more lies past
        // U+10FFFF.
        if (valid && length == 3) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            // Overlong forms and UTF-16 surrogates.
            valid = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second >= 0xA0);
        } else if (valid && length == 4) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            valid = !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second >= 0x90);
        }
        // A bad sequence costs only its first byte, replaced by U+FFFD, and scanning resumes at
        // the next byte. So a trailing E2 82 becomes two replacement characters, since 82 is not a
        // lead byte.
        if (valid) {
            json.append(text, i, length);
            i += length;
        } else {
            json += "\xEF\xBF\xBD";
            ++i;
        }
    }
    json += '"';
}

void appendJSONNumber(std::string& json, double number) {
    if (!std::isfinite(number)) {
        json += "null";
        return;
    }
    char text[32];
    // 17 significant digits are enough to read back the same double, so 0.1 is written as
    // 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", number);
    json += text;
}

void appendJSON(std::string& json, const Object& value, int depth) {
    // Children sit two spaces per level deeper than this value and the closing bracket at its own
    // level; empty arrays and dictionaries close at once as [] and {}.
    const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
    const std::string closingIndent(static_cast<std::size_t>(depth) * 2, ' ');
    switch (value.kind()) {
    case Kind::Boolean:
        json += value.boolValue() ? "true" : "false";
        break;
    case Kind::Integer:
        // Unsigned integers take the unsigned path so values above the signed range are not
        // written as negatives.
        json += value.isUnsigned() ? std::to_string(value.unsignedLongLongValue())
                                   : std::to_string(value.longLongValue());
        break;
    case Kind::Real:
        appendJSONNumber(json, value.doubleValue());
        break;
    case Kind::String:
        appendJSONString(json, *value.stringValue());
        break;
    case Kind::Data:
        appendJSONString(json, foundation::base64Encode(*value.dataValue()));
        break;
    case Kind::Date:
        appendJSONNumber(json, value.dateValue()->timeIntervalSinceReferenceDate);
        break;
    case Kind::Array: {
        const auto& items = *value.arrayValue();
        json += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            json += (i == 0 ? "\n" : ",\n") + indent;
            appendJSON(json, items[i], depth + 1);
        }
        json += items.empty() ? "]" : "\n" + closingIndent + "]";
        break;
    }
    case Kind::Dictionary: {
        const Dictionary& entries = *value.dictionaryValue();
        json += '{';
        bool first = true;
        for (const auto& [key, item] : entries) {
            json += (first ? "\n" : ",\n") + indent;
            first = false;
            appendJSONString(json, key);
            json += ": ";
            appendJSON(json, item, depth + 1);
        }
        json += entries.empty() ? "}" : "\n" + closingIndent + "}";
        break;
    }
    // Kinds without a case here, including those portable passed through unchanged, are written as
    // null.
    default:
        json += "null";
        break;
    }
}

} // namespace

std::optional<std::string> formatOutputs(const PublishedOutputs& outputs, OutputsFormat format,
                                         std::string* error) {
    if (format == OutputsFormat::JSON) {
        // Written by hand rather than through a Dictionary, so that outputs without a value stay
        // in as null.
        std::string json = "{";
        bool first = true;
        for (const auto& [key, value] : outputs) {
            json += first ? "\n  " : ",\n  ";
            first = false;
            appendJSONString(json, key);
            json += ": ";
            appendJSON(json, portable(value), 1);
        }
        json += outputs.empty() ? "}\n" : "\n}\n";
        return json;
    }
    Dictionary entries;
    for (const auto& [key, value] : outputs) {
        entries.setObject(portable(value), key);
    }
    const foundation::PropertyListWriteResult written = foundation::dataFromPropertyList(
        Object::dictionary(std::move(entries)), foundation::PropertyListFormat::XML);
    // The writer's failure reason is passed on through error; on success the XML bytes are copied
    // into a string as they are.
    if (!written.ok()) {
        *error = written.error;
        return std::nullopt;
    }
    return std::string(written.data.begin(), written.data.end());
}

} // namespace glimra::render_tool
