// Unicode helpers of the property-list readers and writers: UTF-8 decoding, encoding and
// repair, and UTF-16 to UTF-8.
#include "platform/foundation/property_list_internal.h"

namespace glimra::foundation::plist {

char32_t decodeUtf8(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = byte(i++);
    if (lead < 0x80) {
        return lead;
    }
    // The lead byte fixes how many continuation bytes follow and, for a few leads, a narrower
    // range for the first of them (ruling out overlong forms, surrogates and values past
    // U+10FFFF), as in the table of well-formed sequences in the Unicode standard.
    std::size_t continuations = 0;
    char32_t codePoint = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        codePoint = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        codePoint = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return replacementCharacter;
    }
    for (std::size_t k = 0; k < continuations; ++k) {
        if (i >= text.size() || byte(i) < low || byte(i) > high) {
            return replacementCharacter; // the bytes taken so far are the ill-formed subsequence
        }
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
        ++i;
        low = 0x80;
        high = 0xBF;
    }
    return codePoint;
}

void appendUtf8(std::string& out, char32_t codePoint) {
    auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    if (codePoint < 0x80) {
        put(codePoint);
    } else if (codePoint < 0x800) {
        put(0xC0 | (codePoint >> 6));
        put(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        put(0xE0 | (codePoint >> 12));
        put(0x80 | ((codePoint >> 6) & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    } else {
        put(0xF0 | (codePoint >> 18));
        put(0x80 | ((codePoint >> 12) & 0x3F));
        put(0x80 | ((codePoint >> 6) & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    }
}

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        appendUtf8(out, decodeUtf8(text, i));
    }
    return out;
}

std::string utf8FromUtf16(std::span<const std::uint8_t> bigEndianUnits) {
    const std::size_t count = bigEndianUnits.size() / 2;
    auto unit = [&](std::size_t k) -> char32_t {
        return static_cast<char32_t>(bigEndianUnits[2 * k] << 8 | bigEndianUnits[2 * k + 1]);
    };
    std::string out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const char32_t first = unit(k);
        if (first < 0xD800 || first > 0xDFFF) {
            appendUtf8(out, first);
        } else if (first <= 0xDBFF && k + 1 < count && unit(k + 1) >= 0xDC00 &&
                   unit(k + 1) <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((first - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
            ++k;
        } else {
            appendUtf8(out, replacementCharacter); // a surrogate without its partner
        }
    }
    return out;
}

} // namespace glimra::foundation::plist
