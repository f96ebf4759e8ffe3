/*
 * Fixes the path helpers' rules: components keep a leading and a trailing slash as "/" entries and
 * collapse repeated slashes, and the last component ignores a trailing slash. Appending joins with
 * exactly one slash, and the prefix and suffix tests compare bytes exactly.
 */
#include "platform/foundation/path.h"

#include <gtest/gtest.h>

using namespace glimra::foundation;

TEST(Path, ComponentsFollowThePlatform) {
    using V = std::vector<std::string>;
    EXPECT_EQ(pathComponents("/tmp/scratch"), (V{"/", "tmp", "scratch"}));
    EXPECT_EQ(pathComponents("tmp/scratch"), (V{"tmp", "scratch"}));
    // A trailing slash becomes a final "/" component.
    EXPECT_EQ(pathComponents("/tmp/scratch/"), (V{"/", "tmp", "scratch", "/"}));
    EXPECT_EQ(pathComponents("Blur.plugin"), (V{"Blur.plugin"}));
    EXPECT_EQ(pathComponents("Extra//Blur.plugin"), (V{"Extra", "Blur.plugin"}));
    EXPECT_EQ(pathComponents("/"), (V{"/"}));
    EXPECT_EQ(pathComponents(""), V{});
}

TEST(Path, LastComponentAndAppending) {
    EXPECT_EQ(lastPathComponent("/tmp/scratch.tiff"), "scratch.tiff");
    EXPECT_EQ(lastPathComponent("/tmp/"), "tmp");
    EXPECT_EQ(lastPathComponent("/"), "/");
    EXPECT_EQ(lastPathComponent(""), "");
    EXPECT_EQ(stringByAppendingPathComponent("/tmp", "scratch"), "/tmp/scratch");
    EXPECT_EQ(stringByAppendingPathComponent("/tmp/", "x"), "/tmp/x");
    EXPECT_EQ(stringByAppendingPathComponent("/", "x"), "/x");
    EXPECT_EQ(stringByAppendingPathComponent("", "x"), "x");
    // The appended part is normalised too: its doubled slash collapses and its trailing slash is
    // dropped.
    EXPECT_EQ(stringByAppendingPathComponent("/a", "b//c/"), "/a/b/c");
}

TEST(Path, PrefixAndSuffixArePlainAndCaseSensitive) {
    EXPECT_TRUE(hasSuffix("Blurplugin", "plugin"));
    EXPECT_FALSE(hasSuffix("Blur.PLUGIN", "plugin"));
    // This is a plain string test, so "/app/PlugIns" is a prefix of "/app/PlugInsExtra" even
    // without a slash after it.
    EXPECT_TRUE(hasPrefix("/app/PlugInsExtra/x", "/app/PlugIns"));
    EXPECT_FALSE(hasPrefix("/App", "/app"));
    // Nothing begins or ends with the empty string.
    EXPECT_FALSE(hasPrefix("/app", ""));
    EXPECT_FALSE(hasPrefix("", ""));
    EXPECT_FALSE(hasSuffix("Blur.plugin", ""));
}
