#include "platform/foundation/url.h"

#include "platform/foundation/path.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace glimra::foundation {

namespace {

constexpr std::string_view kFileScheme = "file://";

bool isSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// The characters a URL may hold besides "%" escapes: unreserved, general and sub-delimiters.
bool isURLCharacter(char c) {
    // The NUL test is needed because strchr also matches the string's terminating NUL.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           (c != '\0' && std::strchr("-._~:/?#[]@!$&'()*+,;=", c) != nullptr);
}

std::string percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A malformed escape is copied as it stands: "%zz" stays "%zz", and so does a "%" in
        // either of the last two positions.
        if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
            hexDigitValue(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, and "%20" gives 32, a space.
            decoded.push_back(
                static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

} // namespace

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

NSURL NSURL::fileURLWithPath(std::string_view path) {
    std::error_code failure;
    // lexically_normal folds "." and ".." segments, so "/a/./b/../c" becomes "/a/c".
    std::string absolute =
        std::filesystem::absolute(std::filesystem::path(path), failure).lexically_normal().string();
    if (failure) {
        // When the current folder cannot be read, the path is used as given, even if it is
        // relative.
        absolute = std::string(path);
    }
    std::string url(kFileScheme);
    for (const char c : absolute) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || std::strchr("/-._~", c) != nullptr) {
            url.push_back(c);
        } else {
            constexpr char digits[] = "0123456789ABCDEF";
            url.push_back('%');
            // A space, byte 0x20, becomes "%20": the high nibble 2, then the low nibble 0.
            url.push_back(digits[byte >> 4]);
            url.push_back(digits[byte & 0xF]);
        }
    }
    return NSURL(std::move(url));
}

std::optional<NSURL> NSURL::URLWithString(std::string_view text) {
    const std::size_t colon = text.find(':');
    // "1x:y", ":y" and text without a colon all fail here, before the rest is scanned.
    if (colon == std::string_view::npos || colon == 0 ||
        std::isalpha(static_cast<unsigned char>(text.front())) == 0 ||
        !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                     isSchemeCharacter)) {
        return std::nullopt;
    }
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || hexDigitValue(text[i + 1]) < 0 ||
                hexDigitValue(text[i + 2]) < 0) {
                return std::nullopt;
            }
            // This skips the two digits that were just checked, so an escape such as "%25" is not
            // read a second time.
            i += 2;
        } else if (!isURLCharacter(text[i])) {
            return std::nullopt;
        }
    }
    return NSURL(std::string(text));
}

std::string NSURL::scheme() const {
    // With no colon, find returns npos and the whole text is taken. Both factories shown always
    // put a colon in the text.
    std::string scheme = text_.substr(0, text_.find(':'));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return scheme;
}

std::string NSURL::path() const {
    if (!isFileURL()) {
        return {};
    }
    return pathFromFileURLOrPath(text_);
}

std::string pathFromFileURLOrPath(std::string_view text) {
    if (text.size() < kFileScheme.size() ||
        !std::equal(kFileScheme.begin(), kFileScheme.end(), text.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        return std::string(text);
    }
    text.remove_prefix(kFileScheme.size());
    if (hasPrefix(text, "localhost/")) {
        text.remove_prefix(std::string_view("localhost").size());
    }
    return percentDecoded(text);
}

} // namespace glimra::foundation
