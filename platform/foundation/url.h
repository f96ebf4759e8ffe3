#pragma once

#include <optional>
#include <string>
#include <string_view>

// URLs: file URLs made from paths, and absolute URLs read from text (a help page's address, say).

namespace glimra::foundation {

class NSURL {
public:
    // The file URL of a path, made absolute against the current folder: "file://" followed by the
    // path with every byte but letters, digits, "/", "-", ".", "_" and "~" percent-encoded.
    static NSURL fileURLWithPath(std::string_view path);

    // Reads text as an absolute URL: a scheme (a letter, then letters, digits, "+", "-" or "."),
    // a colon, and the rest made only of the characters a URL may hold, every "%" starting a
    // two-digit hexadecimal escape. nullopt for anything else: relative references, spaces,
    // control or non-ASCII bytes, a broken escape.
    static std::optional<NSURL> URLWithString(std::string_view text);

    const std::string& absoluteString() const { return text_; }
    // The scheme in lower case ("file", "https").
    std::string scheme() const;
    bool isFileURL() const { return scheme() == "file"; }
    // For a file URL, its path with the escapes decoded ("file:///a/b%20c" -> "/a/b c"; a
    // "localhost" host is dropped); "" for any other URL.
    std::string path() const;

    friend bool operator==(const NSURL&, const NSURL&) = default;

private:
    explicit NSURL(std::string text)
        : text_(std::move(text)) {}
    std::string text_;
};

// The path a string names: the decoded path of a file URL, or the string itself when it is no
// URL of the file scheme.
std::string pathFromFileURLOrPath(std::string_view text);

// The value of a hexadecimal digit, or -1 for any other character.
int hexDigitValue(char c);

} // namespace glimra::foundation
