/*
 * Checks file URLs, absolute URL parsing and the string replace helper. A file URL built from a
 * path must give the same path back byte for byte, with characters such as a space
 * percent-encoded, and a relative path is resolved against the current directory. URLWithString
 * accepts only text with a scheme and well-formed escapes. pathFromFileURLOrPath decodes file URLs
 * and passes anything else through unchanged.
 */
#include "platform/foundation/strings.h"
#include "platform/foundation/url.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace glimra::foundation {
namespace {

// The paths hold a space, the characters %, # and ?, which have meaning in URLs, and non-ASCII
// bytes; each must survive encoding and decoding.
TEST(NSURL, FileURLsRoundTripTheirPaths) {
    for (const std::string path : {"/tmp/plain", "/opt/My App.app/Contents/Resources/.stub.qtz",
                                   "/a/100%/b#c?d", "/x/\xC3\xA9t\xC3\xA9"}) {
        const NSURL url = NSURL::fileURLWithPath(path);
        EXPECT_TRUE(url.isFileURL()) << url.absoluteString();
        EXPECT_EQ(url.path(), path);
        EXPECT_TRUE(NSURL::URLWithString(url.absoluteString())) << url.absoluteString();
    }
    EXPECT_EQ(NSURL::fileURLWithPath("/opt/My App").absoluteString(), "file:///opt/My%20App");
    EXPECT_EQ(NSURL::fileURLWithPath("relative/x").path(),
              (std::filesystem::current_path() / "relative/x").string());
}

TEST(NSURL, ReadsAbsoluteURLsOnly) {
    struct Case {
        const char* text;
        bool url;
    };
    // A scheme must start with a letter and may contain letters, digits, +, - and ".". Spaces,
    // control characters, raw non-ASCII bytes and a % not followed by two hex digits are rejected,
    // and so is text without a scheme.
    for (const Case& c :
         {Case{"https://example.org/help?q=1#top", true}, Case{"mailto:someone@example.org", true},
          Case{"HTTP://x", true}, Case{"file:///tmp/a%20b", true}, Case{"x-y+z.w:rest", true},
          Case{"", false}, Case{"example.org/help", false}, Case{"--help-me-please", false},
          Case{"https://exa mple.org", false}, Case{"https://example.org/\n", false},
          Case{"https://x/%zz", false}, Case{"https://x/%4", false}, Case{":nothing", false},
          Case{"1http://x", false}, Case{"https://\xC3\xA9", false}}) {
        EXPECT_EQ(NSURL::URLWithString(c.text).has_value(), c.url) << c.text;
    }
    // The scheme is lowercased, and a URL with only a host has an empty path.
    EXPECT_EQ(NSURL::URLWithString("HTTP://x")->scheme(), "http");
    EXPECT_EQ(NSURL::URLWithString("https://x")->path(), "");
}

TEST(NSURL, PathsFromURLsOrPaths) {
    EXPECT_EQ(pathFromFileURLOrPath("file:///a/b%20c"), "/a/b c");
    // The file scheme matches in any case and a localhost host is dropped; an escape that is cut
    // short, as in %2, stays literal.
    EXPECT_EQ(pathFromFileURLOrPath("FILE://localhost/a"), "/a");
    EXPECT_EQ(pathFromFileURLOrPath("file:///a%2"), "/a%2");
    EXPECT_EQ(pathFromFileURLOrPath("/plain/path"), "/plain/path");
    EXPECT_EQ(pathFromFileURLOrPath("relative"), "relative");
}

TEST(Strings, ReplacesEveryOccurrence) {
    EXPECT_EQ(stringByReplacingOccurrencesOfString("%@ and %@", "%@", "Orbit"), "Orbit and Orbit");
    EXPECT_EQ(stringByReplacingOccurrencesOfString("Hide %@", "%@", ""), "Hide ");
    // Replacement runs left to right without overlap and does not rescan inserted text: "aaa"
    // gives "ba", "%@" becomes "%@%@" only once, and an empty target changes nothing.
    EXPECT_EQ(stringByReplacingOccurrencesOfString("aaa", "aa", "b"), "ba");
    EXPECT_EQ(stringByReplacingOccurrencesOfString("%@", "%@", "%@%@"), "%@%@");
    EXPECT_EQ(stringByReplacingOccurrencesOfString("none", "%@", "x"), "none");
    EXPECT_EQ(stringByReplacingOccurrencesOfString("abc", "", "x"), "abc");
}

} // namespace
} // namespace glimra::foundation
