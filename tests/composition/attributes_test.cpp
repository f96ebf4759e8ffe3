/*
 * Checks how composition attributes are read from a root object: the name, width and height,
 * window style flags, autosave name, and the application protocol test. Each test builds a root
 * dictionary with root() and runs a table of inputs through the reader functions. Each case
 * compares the result with the expected value and prints the input's description when they differ.
 * Missing keys, wrong types and out-of-range values fall back to defaults or limits.
 */
#include "composition/attributes.h"
#include "composition/conformance.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace glimra::composition;
using glimra::foundation::Dictionary;
using glimra::foundation::Object;

namespace {

// Builds a dictionary Object from key and value pairs in the order given.
Object root(std::initializer_list<std::pair<std::string_view, Object>> entries) {
    Dictionary dictionary;
    for (const auto& [key, value] : entries) {
        dictionary.setObject(value, key);
    }
    return Object::dictionary(std::move(dictionary));
}

// The path's last component, "Demo", is the name expected whenever the root gives no usable name.
const char* const executable = "/opt/Demo.app/Contents/MacOS/Demo";

} // namespace

TEST(Attributes, EveryKeyAbsentGivesTheDefaultWindow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A null object, an empty dictionary, an array and a string all lack every key, so each gives
    // the defaults: 512x384, style mask 1 (bordered), and no autosave name.
    for (const Object& r : {Object(), root({}), Object::array({Object::real(nan)}),
                            Object::string("not a dictionary")}) {
        EXPECT_EQ(compositionName(r, executable), "Demo");
        EXPECT_EQ(compositionWidth(r), 512.0f);
        EXPECT_EQ(compositionHeight(r), 384.0f);
        const WindowStyleAttributes style = windowStyleAttributes(r);
        EXPECT_TRUE(style.bordered());
        EXPECT_EQ(style.styleMask(), 1u);
        EXPECT_FALSE(autosaveName(r).has_value());
    }
}

TEST(Attributes, WidthAndHeightLimits) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Object value;
        float width;
        float height;
    };
    // Sizes below 16, zero, negatives, negative infinity, NaN, booleans, arrays and unparseable
    // strings give the default 512x384. Values above 16384, including infinity and 1e300, are
    // clamped to 16384. Strings are parsed past leading spaces and trailing text, so " 640.25px"
    // gives 640.25.
    const std::vector<Case> cases = {
        {Object::real(15.9), 512, 384},
        {Object::integer(16), 16, 16},
        {Object::real(16.5), 16.5f, 16.5f},
        {Object::integer(16384), 16384, 16384},
        {Object::real(16384.5), 16384, 16384},
        {Object::integer(-100), 512, 384},
        {Object::integer(0), 512, 384},
        {Object::string("800"), 800, 800},
        {Object::string(" 640.25px"), 640.25f, 640.25f},
        {Object::string("16384.5"), 16384, 16384},
        {Object::string("wide"), 512, 384},
        {Object::boolean(true), 512, 384},
        {Object::real(std::numeric_limits<double>::quiet_NaN()), 512, 384},
        {Object::string("nan"), 512, 384},
        {Object::real(inf), 16384, 16384},
        {Object::real(-inf), 512, 384},
        {Object::real(1e300), 16384, 16384},
        {Object::array({}), 512, 384},
    };
    for (const Case& c : cases) {
        // The same value goes under both keys, so each case checks width and height with one
        // input.
        const Object r = root({{attributeKeys::width, c.value}, {attributeKeys::height, c.value}});
        EXPECT_EQ(compositionWidth(r), c.width) << c.value.description();
        EXPECT_EQ(compositionHeight(r), c.height) << c.value.description();
    }
    // Each dimension falls back on its own: a height alone leaves the width at its default.
    const Object onlyHeight = root({{attributeKeys::height, Object::integer(600)}});
    EXPECT_EQ(compositionWidth(onlyHeight), 512.0f);
    EXPECT_EQ(compositionHeight(onlyHeight), 600.0f);
}

TEST(Attributes, Name) {
    EXPECT_EQ(compositionName(root({{attributeKeys::name, Object::string("Aurora")}}), executable),
              "Aurora");
    // An empty string is a string, so it is kept rather than replaced by the executable's name.
    EXPECT_EQ(compositionName(root({{attributeKeys::name, Object::string("")}}), executable), "");
    // A name that is no string cannot title a menu: the executable's name stands in.
    EXPECT_EQ(compositionName(root({{attributeKeys::name, Object::integer(7)}}), executable),
              "Demo");
    // With no name and an empty executable path, the name is empty.
    EXPECT_EQ(compositionName(root({}), ""), "");
}

TEST(Attributes, StyleFlagsAndBorderlessOverride) {
    const Object yes = Object::boolean(true);
    struct Case {
        Object root;
        std::uint32_t mask;
    };
    // Bit 1 is set whenever the window has a border, and closable, miniaturizable and resizable
    // add 2, 4 and 8. "YES", 2 and "true" count as true, while "no" does not. A true borderless
    // value clears the whole mask, whatever else is set.
    const std::vector<Case> cases = {
        {root({{attributeKeys::closable, yes}}), 1 | 2},
        {root({{attributeKeys::miniaturizable, Object::string("YES")}}), 1 | 4},
        {root({{attributeKeys::resizable, Object::integer(2)}}), 1 | 8},
        {root({{attributeKeys::resizable, Object::string("no")}}), 1},
        {root({{attributeKeys::resizable, yes},
               {attributeKeys::closable, yes},
               {attributeKeys::miniaturizable, yes}}),
         15},
        {root({{attributeKeys::resizable, yes}, {attributeKeys::borderless, yes}}), 0},
        {root({{attributeKeys::resizable, yes},
               {attributeKeys::closable, yes},
               {attributeKeys::miniaturizable, yes},
               {attributeKeys::borderless, Object::string("true")}}),
         0},
    };
    for (const Case& c : cases) {
        const WindowStyleAttributes style = windowStyleAttributes(c.root);
        EXPECT_EQ(style.styleMask(), c.mask) << c.root.description();
        EXPECT_EQ(style.bordered(), c.mask != 0) << c.root.description();
    }
}

// Only a non-empty string counts as a name; an empty string or an integer gives none.
TEST(Attributes, AutosaveNameNeedsANonEmptyString) {
    EXPECT_EQ(autosaveName(root({{attributeKeys::autosaveName, Object::string("Main")}})), "Main");
    EXPECT_FALSE(autosaveName(root({{attributeKeys::autosaveName, Object::string("")}})));
    EXPECT_FALSE(autosaveName(root({{attributeKeys::autosaveName, Object::integer(3)}})));
}

TEST(Conformance, ExactIdentifierAmongOthers) {
    using List = std::vector<std::string>;
    // The match is exact and case-sensitive: it may be anywhere in the list, but a different case
    // or a trailing space fails, and an empty list fails.
    EXPECT_TRUE(obeysApplicationProtocol(List{"other", "velorn.MoirantApplication"}));
    EXPECT_FALSE(obeysApplicationProtocol(List{"velorn.moirantapplication"}));
    EXPECT_FALSE(obeysApplicationProtocol(List{"velorn.MoirantApplication "}));
    EXPECT_FALSE(obeysApplicationProtocol(List{}));
}
