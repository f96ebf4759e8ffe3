/*
 * Checks formatOutputs, which writes named foundation Objects as JSON or as a property list. The
 * JSON run compares exact text: reals with 17 significant digits, escaped control characters,
 * base64 data, colours and points as keyed objects, and null where a value has no JSON form. The
 * property-list run parses the text back with propertyListFromData and checks which values
 * survive.
 */
#include "platform/foundation/property_list.h"
#include "tools/glimra-render/outputs.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace glimra::render_tool {
namespace {

using foundation::Dictionary;
using foundation::Object;

// Every kind of value an output can hold, in both formats.
TEST(RenderOutputs, WritesEveryKindForAScript) {
    Dictionary nested;
    nested.setObject(Object::integer(-7), "n");
    nested.setObject(Object::point({1, 2}), "at");
    // The JSON keeps the entries in this order rather than sorting them, so reordering here
    // changes the expected text.
    const PublishedOutputs outputs = {
        {"flag", Object::boolean(true)},
        {"big", Object::unsignedInteger(18446744073709551615ULL)},
        {"third", Object::real(1.0 / 3)},
        {"infinite", Object::real(std::numeric_limits<double>::infinity())},
        {"text", Object::string("say \"hi\"\\\n\x01 é \xff")},
        {"bytes", Object::data({0, 1, 2})},
        {"tint", Object::color({0.5, 0.25, 1, 0.75})},
        {"list", Object::array({Object::integer(1), Object(), Object::string("x")})},
        {"dict", Object::dictionary(nested)},
        {"image", Object()},
    };
    std::string error;
    const auto json = formatOutputs(outputs, OutputsFormat::JSON, &error);
    ASSERT_TRUE(json) << error;
    // Worked example for bytes: 00 01 02 splits into the 6-bit groups 0, 0, 4, 2, which base64
    // writes as AAEC. The null inside list is left out, so three items print as two.
    EXPECT_EQ(*json, R"({
  "flag": true,
  "big": 18446744073709551615,
  "third": 0.33333333333333331,
  "infinite": null,
  "text": "say \"hi\"\\\u000a\u0001 é )"
                     "\xEF\xBF\xBD"
                     R"(",
  "bytes": "AAEC",
  "tint": {
    "red": 0.5,
    "green": 0.25,
    "blue": 1,
    "alpha": 0.75
  },
  "list": [
    1,
    "x"
  ],
  "dict": {
    "n": -7,
    "at": {
      "x": 1,
      "y": 2
    }
  },
  "image": null
}
)");
    // No outputs print as {} on one line, not as an opened and closed block.
    EXPECT_EQ(*formatOutputs({}, OutputsFormat::JSON, &error), "{}\n");

    const auto plist = formatOutputs(outputs, OutputsFormat::PropertyList, &error);
    ASSERT_TRUE(plist) << error;
    const auto read = foundation::propertyListFromData(
        std::span(reinterpret_cast<const std::uint8_t*>(plist->data()), plist->size()));
    ASSERT_TRUE(read.ok()) << read.error;
    const Object& root = read.object;
    ASSERT_TRUE(root.dictionaryValue());
    // Null entries are left out of the property list, so ten outputs give nine keys; infinity
    // survives here although the JSON printed null.
    EXPECT_FALSE(root.dictionaryValue()->containsKey("image"));
    EXPECT_EQ(root.dictionaryValue()->count(), 9U);
    EXPECT_EQ(root.objectForKey("tint").objectForKey("alpha").doubleValue(), 0.75);
    EXPECT_EQ(root.objectForKey("dict").objectForKey("at").objectForKey("y").doubleValue(), 2);
    EXPECT_EQ(root.objectForKey("list").arrayValue()->size(), 2U);
    EXPECT_EQ(root.objectForKey("big").unsignedLongLongValue(), 18446744073709551615ULL);
    EXPECT_TRUE(std::isinf(root.objectForKey("infinite").doubleValue()));
}

} // namespace
} // namespace glimra::render_tool
