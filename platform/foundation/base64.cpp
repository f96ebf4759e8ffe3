/*
 * Converts between bytes and base64 text using the standard 64-character alphabet with '='
 * padding. Encoding always pads; decoding skips spaces, tabs and line breaks anywhere, accepts a
 * final group with or without padding, and rejects any other character.
 */
#include "platform/foundation/base64.h"

#include <array>

namespace glimra::foundation {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t notInAlphabet = 0xFF;

// Maps each of the 256 byte values to its 6-bit index, or notInAlphabet for characters outside the
// alphabet.
constexpr std::array<std::uint8_t, 256> decodingTable() {
    std::array<std::uint8_t, 256> table{};
    table.fill(notInAlphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Four characters per started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Packs three bytes into 24 bits, read out as four 6-bit indices from the top.
        const unsigned group =
            static_cast<unsigned>(bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) {
            out.push_back(alphabet[(group >> shift) & 0x3F]);
        }
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // A leftover byte takes bits 23..16, and a second one bits 15..8, with zeros below.
        unsigned group = static_cast<unsigned>(bytes[i] << 16);
        if (rest == 2) {
            group |= static_cast<unsigned>(bytes[i + 1] << 8);
        }
        out.push_back(alphabet[(group >> 18) & 0x3F]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        // Two leftover bytes give three characters and one '='; one byte gives two characters and
        // "==".
        out.push_back(rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    static constexpr std::array<std::uint8_t, 256> table = decodingTable();
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    unsigned group = 0;
    std::size_t sextets = 0; // in the current group of four
    std::size_t padding = 0;
    for (char c : text) {
        if (isSpace(c)) {
            continue;
        }
        if (c == '=') {
            ++padding;
            continue;
        }
        const std::uint8_t value = table[static_cast<unsigned char>(c)];
        // Any alphabet character after a '=' makes the text invalid, so padding can only end it.
        if (value == notInAlphabet || padding > 0) {
            return std::nullopt;
        }
        group = group << 6 | value;
        if (++sextets == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            sextets = 0;
        }
    }
    // A final group of two or three sextets carries one or two bytes; padding, when present,
    // must complete it to four.
    if (sextets == 1 || (padding > 0 && (sextets < 2 || sextets + padding != 4))) {
        return std::nullopt;
    }
    if (sextets >= 2) {
        // Moves a short group up to 24 bits: three sextets (18 bits) shift by 6, two by 12; any
        // low leftover bits are dropped unchecked.
        group <<= 6 * (4 - sextets);
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (sextets == 3) {
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        }
    }
    return out;
}

} // namespace glimra::foundation
