/*
 * Formats a printf-style template against a list of Values without using the C library.
 * formatString walks the text, copies each literal run, parses every % directive into a Field and
 * passes it to formatInteger, formatFloating, formatText or the %c branch. Each of these builds
 * the digits or text into a body and then calls pad, which is the one place that applies width,
 * sign, prefix and space or zero fill. Arguments are taken in order through one shared counter.
 * The output is capped at maxLength by a final trim that never leaves half a UTF-8 sequence.
 */
#include "engine/patches/format.h"

#include "platform/foundation/object.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace glimra::engine {

namespace {

// Upper bound for width and precision. readCount saturates one above it, so an oversized value is
// still detectable and the directive is treated as malformed instead of producing huge padding.
constexpr std::size_t maxField = 512;

// One parsed directive. A width of 0 means no padding. An absent precision (no '.') differs from
// an explicit ".0". A conversion of 0 marks a malformed directive.
struct Field {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alternate = false;
    std::size_t width = 0;
    std::optional<std::size_t> precision;
    char conversion = 0;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Consumes every digit starting at i, even after saturating, so "99999999999999999999" yields
// maxField + 1 without overflowing and i lands past the whole run. With no digits it returns 0 and
// leaves i unchanged.
std::size_t readCount(std::string_view format, std::size_t& i) {
    std::size_t value = 0;
    while (i < format.size() && isDigit(format[i])) {
        value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(format[i] - '0'),
                                      maxField + 1);
        ++i;
    }
    return value;
}

// Code points above U+10FFFF and surrogates become U+FFFD. Example: 0xE9 is below 0x800, so it
// gives two bytes, 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD;
    }
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The first `count` characters (code points) of UTF-8 text.
std::string_view prefixCharacters(std::string_view text, std::size_t count) {
    // Each counted character steps over one lead byte and then any continuation bytes. A count
    // larger than the text returns the whole text.
    std::size_t i = 0;
    while (i < text.size() && count > 0) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            ++i;
        }
        --count;
    }
    return text.substr(0, i);
}

// Counts every byte that is not a continuation byte (10xxxxxx), so each stray byte of malformed
// text counts as one character.
std::size_t countCharacters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Pads a field to the field's width. `sign` and `prefix` go before zero padding, `body` after.
void pad(std::string& out, const Field& field, std::string_view sign, std::string_view prefix,
         std::string_view body, bool zeroAllowed) {
    // Sign and body are measured in characters and prefix in bytes. Example: width 8, sign "-",
    // prefix "0x" and body "ff" give a length of 5 and a fill of 3, so the zero branch yields
    // "-0x000ff".
    const std::size_t length = countCharacters(sign) + prefix.size() + countCharacters(body);
    const std::size_t fill = field.width > length ? field.width - length : 0;
    if (field.left) {
        out.append(sign).append(prefix).append(body).append(fill, ' ');
    } else if (field.zero && zeroAllowed) {
        out.append(sign).append(prefix).append(fill, '0').append(body);
    } else {
        out.append(fill, ' ').append(sign).append(prefix).append(body);
    }
}

// A minus sign takes priority over '+', and '+' takes priority over ' '.
std::string_view signFor(bool negative, const Field& field) {
    if (negative) {
        return "-";
    }
    return field.plus ? "+" : field.space ? " " : "";
}

void formatInteger(std::string& out, const Field& field, const Value& value) {
    // d, i and u all go through the same signed conversion, so %u of a negative value prints with
    // a minus sign.
    const std::int64_t number = foundation::saturatingInt64(value.toNumber());
    const bool negative = number < 0;
    // The magnitude without overflow, also for the smallest 64-bit integer.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    int base = 10;
    std::string_view prefix;
    if (field.conversion == 'x' || field.conversion == 'X') {
        base = 16;
        prefix = field.alternate && magnitude != 0 ? (field.conversion == 'x' ? "0x" : "0X") : "";
    } else if (field.conversion == 'o') {
        base = 8;
    }
    // Enough room for any 64-bit magnitude in base 8, 10 or 16; octal needs the most digits, at
    // 22.
    std::array<char, 72> digits{};
    const auto result =
        std::to_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    std::string body(digits.data(), result.ptr);
    // to_chars writes lowercase hex digits, so %X shifts a–f to uppercase by subtracting 32.
    if (field.conversion == 'X') {
        std::transform(body.begin(), body.end(), body.begin(),
                       [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
    }
    // The '#' flag with octal guarantees a leading 0. Zero already prints as "0", so it is not
    // doubled.
    if (field.alternate && base == 8 && body.front() != '0') {
        body.insert(body.begin(), '0');
    }
    if (field.precision) {
        // Zero with %.0d prints no digits at all. Otherwise precision is a minimum digit count:
        // %.5x of 255 gives "000ff".
        if (*field.precision == 0 && magnitude == 0) {
            body.clear();
        } else if (body.size() < *field.precision) {
            body.insert(0, *field.precision - body.size(), '0');
        }
    }
    // Zero padding is allowed only when no precision was given.
    pad(out, field, signFor(negative, field), prefix, body, !field.precision);
}

void formatFloating(std::string& out, const Field& field, double number) {
    const bool upper = field.conversion >= 'A' && field.conversion <= 'Z';
    // signbit keeps the sign of -0.0 and of a nan with its sign bit set, so these print as
    // "-0.000000" and "-nan".
    const bool negative = std::signbit(number);
    const double magnitude = std::fabs(number);
    std::string body;
    if (std::isnan(number) || std::isinf(number)) {
        body = std::isnan(number) ? "nan" : "inf";
    } else {
        std::chars_format format = std::chars_format::fixed;
        int precision = static_cast<int>(field.precision.value_or(6));
        switch (field.conversion) {
        case 'e':
        case 'E':
            format = std::chars_format::scientific;
            break;
        case 'g':
        case 'G':
            format = std::chars_format::general;
            // A %g precision of 0 is treated as 1.
            precision = std::max(precision, 1);
            break;
        case 'a':
        case 'A':
            format = std::chars_format::hex;
            break;
        default:
            break;
        }
        // Fixed notation of the largest doubles needs 309 digits before the point.
        std::array<char, 320 + maxField> buffer{};
        // %a without a precision uses the shortest exact hex form. Every other conversion always
        // receives a precision, defaulting to 6.
        const auto result =
            field.conversion == 'a' || field.conversion == 'A'
                ? (field.precision ? std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                                   magnitude, format, precision)
                                   : std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                                   magnitude, format))
                : std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, format,
                                precision);
        // If to_chars fails, body stays empty rather than partial.
        body.assign(buffer.data(), result.ec == std::errc() ? result.ptr : buffer.data());
        if (field.conversion == 'a' || field.conversion == 'A') {
            // Hex output from to_chars has no 0x prefix, so it is added here; the uppercase pass
            // below turns it into "0X".
            body.insert(0, "0x");
        }
        // With '#', %f keeps the point even at precision 0, so %#.0f of 3 gives "3.".
        if (field.alternate && body.find('.') == std::string::npos &&
            (field.conversion == 'f' || field.conversion == 'F')) {
            body.push_back('.');
        }
    }
    // The uppercase conversions also turn "inf"/"nan", exponent letters and hex digits to
    // uppercase.
    if (upper) {
        std::transform(body.begin(), body.end(), body.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    }
    pad(out, field, signFor(negative, field), "", body, std::isfinite(number));
}

// maxLength bounds the text of a structure, however many members it shares or nests.
void formatText(std::string& out, const Field& field, const Value& value, std::size_t maxLength) {
    // Objects describe themselves within maxLength. Colors and images use their own description,
    // and everything else uses toString. Precision then truncates by characters, never splitting
    // one.
    std::string text;
    if (value.kind() == Value::Kind::Object || value.kind() == Value::Kind::Color ||
        value.kind() == Value::Kind::Image) {
        text = value.kind() == Value::Kind::Object ? value.toObject().description(maxLength)
                                                   : value.description();
    } else {
        text = value.toString();
    }
    std::string_view shown = text;
    if (field.precision) {
        shown = prefixCharacters(shown, *field.precision);
    }
    pad(out, field, "", "", shown, false);
}

} // namespace

std::string formatString(std::string_view format, std::span<const Value> arguments,
                         std::size_t maxLength) {
    std::string out;
    // next keeps counting past the end of arguments, so every directive beyond the supplied ones
    // reads the default Value none.
    std::size_t next = 0;
    const Value none;
    // The check runs only between directives, so the last one may overshoot maxLength; the trim
    // after the loop covers that.
    for (std::size_t i = 0; i < format.size() && out.size() < maxLength;) {
        const std::size_t percent = format.find('%', i);
        // When no '%' remains, percent is npos and substr copies the rest of the format.
        out.append(format.substr(i, percent - i));
        if (percent == std::string_view::npos) {
            break;
        }
        std::size_t j = percent + 1;
        Field field;
        // Flags may repeat in any order. The continue skips ++j so the first non-flag character is
        // left for the width.
        for (bool flags = true; flags && j < format.size();) {
            switch (format[j]) {
            case '-':
                field.left = true;
                break;
            case '+':
                field.plus = true;
                break;
            case ' ':
                field.space = true;
                break;
            case '0':
                field.zero = true;
                break;
            case '#':
                field.alternate = true;
                break;
            default:
                flags = false;
                continue;
            }
            ++j;
        }
        field.width = readCount(format, j);
        if (j < format.size() && format[j] == '.') {
            ++j;
            field.precision = readCount(format, j);
        }
        // Length modifiers such as "l" or "hh" are skipped and have no effect.
        while (j < format.size() &&
               std::string_view("hlqLjzt").find(format[j]) != std::string_view::npos) {
            ++j;
        }
        // A directive is malformed if the format ends before a conversion or if width or precision
        // exceeds maxField. Its conversion becomes 0 and it reaches the default case.
        const bool valid =
            j < format.size() && field.width <= maxField && field.precision.value_or(0) <= maxField;
        field.conversion = valid ? format[j] : 0;
        const auto argument = [&]() -> const Value& {
            return next < arguments.size() ? arguments[next++] : (++next, none);
        };
        switch (field.conversion) {
        // "%%" consumes no argument.
        case '%':
            out.push_back('%');
            break;
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            formatInteger(out, field, argument());
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            formatFloating(out, field, argument().toNumber());
            break;
        case 's':
        case '@':
            formatText(out, field, argument(), maxLength);
            break;
        case 'c': {
            std::string character;
            const double code = argument().toNumber();
            // Negative, oversized and nan codes (nan fails both comparisons) become U+FFFD.
            // Fractional codes are truncated by the cast.
            appendUtf8(character,
                       code >= 0 && code <= 0x10FFFF ? static_cast<std::uint32_t>(code) : 0xFFFDu);
            pad(out, field, "", "", character, false);
            break;
        }
        default:
            // Not a conversion: copied as written.
            j = std::min(j, format.size() - 1);
            out.append(format.substr(percent, j + 1 - percent));
            break;
        }
        // After a clamped j this equals format.size(), which ends the loop.
        i = j + 1;
    }
    if (out.size() > maxLength) {
        // Example: if the cut leaves only E2 82 of a three-byte character, start backs up to the
        // index after E2. The lead byte then implies 3 bytes but only 2 remain, so both are
        // removed.
        out.resize(maxLength);
        // Do not leave half a character at the end.
        std::size_t start = out.size();
        while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) {
            --start;
        }
        if (start > 0) {
            const auto lead = static_cast<unsigned char>(out[start - 1]);
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (out.size() - (start - 1) < length) {
                out.resize(start - 1);
            }
        }
    }
    return out;
}

} // namespace glimra::engine
