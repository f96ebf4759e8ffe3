// Objects written in either encoding read back equal, kind for kind and bit for bit.

#include "platform/foundation/property_list.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>

namespace glimra::foundation {
namespace {

// Builds `depth` levels of arrays. The innermost is empty and each outer level holds the previous
// one as its only element. Depth 3 runs the loop for i = 1 and 2, giving [[[]]]; depth 0 and depth
// 1 both give a single empty array.
Object nestedArrays(std::size_t depth) {
    Object object = Object::array({});
    for (std::size_t i = 1; i < depth; ++i) {
        object = Object::array({object});
    }
    return object;
}

// Builds one dictionary holding each kind of value: empty containers, both booleans, a negative
// integer, the largest unsigned 64-bit integer, a real, a negative date, a blob of all 256 byte
// values, tricky text and mixed nesting.
Object everyKind() {
    Dictionary empties;
    empties.setObject(Object::string(""), "string");
    empties.setObject(Object::array({}), "array");
    empties.setObject(Object::dictionary({}), "dictionary");
    empties.setObject(Object::data({}), "data");

    Bytes everyByte(256);
    // Fills the 256 bytes with 0, 1, …, 255; starting from a uint8_t keeps the counter in the byte
    // type, so it never leaves its range.
    std::iota(everyByte.begin(), everyByte.end(), std::uint8_t{0});

    // Keys out of alphabetical order, to see insertion order kept.
    Dictionary root;
    root.setObject(Object::string("first"), "zeta");
    root.setObject(Object::boolean(true), "yes");
    root.setObject(Object::boolean(false), "no");
    root.setObject(Object::integer(-42), "negative");
    // This value is above the signed 64-bit maximum, so it reads back equal only if the unsigned
    // flag is kept.
    root.setObject(Object::unsignedInteger(std::numeric_limits<std::uint64_t>::max()), "unsigned");
    root.setObject(Object::real(0.1), "real");
    root.setObject(Object::date(NSDate{-0.25}), "date");
    root.setObject(Object::data(everyByte), "every byte");
    // Mixes multibyte UTF-8, the characters XML must escape, a CDATA closing sequence, quotes,
    // tab, newline, carriage return and other control characters, so both encoders must store each
    // of them in a form that reads back equal.
    root.setObject(Object::string("é 日本 😀 <&> \"q\" 'a' ]]> \t\n\r\x01\x1F\x7F"), "text");
    // The key, not only the value, holds non-ASCII text and XML-special characters, so keys go
    // through the same escaping.
    root.setObject(Object::string("ключ"), "ключ 🔑 & <key>");
    root.setObject(Object::array({Object::integer(1),
                                  Object::array({Object::string("deeper"), nestedArrays(5)}),
                                  Object::dictionary(empties)}),
                   "nested");
    return Object::dictionary(root);
}

// Each test runs once per format given at the instantiation below; GetParam() is that format.
class RoundTrip : public testing::TestWithParam<PropertyListFormat> {
protected:
    // Writes the object, then reads it back with the same limits. The reader must report the
    // format that was written. Failures are recorded with EXPECT, so the object from the read is
    // still returned and compared by the caller.
    Object roundTrip(const Object& object, const PropertyListLimits& limits = {}) {
        const PropertyListWriteResult written = dataFromPropertyList(object, GetParam(), limits);
        EXPECT_TRUE(written.ok()) << written.error;
        const PropertyListReadResult read = propertyListFromData(written.data, limits);
        EXPECT_TRUE(read.ok()) << read.error;
        EXPECT_EQ(read.format, GetParam());
        return read.object;
    }
};

TEST_P(RoundTrip, KeepsEveryKindAndTheOrderOfKeys) {
    const Object original = everyKind();
    const Object copy = roundTrip(original);
    // isEqual compares the values; key order is compared separately below through allKeys.
    EXPECT_TRUE(copy.isEqual(original)) << copy.description();
    // ASSERT ends the test here, so a null dictionary pointer is never dereferenced.
    ASSERT_NE(copy.dictionaryValue(), nullptr);
    EXPECT_EQ(copy.dictionaryValue()->allKeys(), original.dictionaryValue()->allKeys());
}

TEST_P(RoundTrip, KeepsIntegersOfEveryWidthAndSign) {
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    // The values straddle each byte-width boundary (255/256, 65535/65536, 2^32−1/2^32), include
    // −(2^32+1) and both signed 64-bit ends, and add 2^63 as unsigned, which is one past the
    // signed maximum. Together they cross every width an encoder could pick.
    const Object values[] = {
        Object::integer(0),
        Object::integer(-1),
        Object::integer(255),
        Object::integer(256),
        Object::integer(65535),
        Object::integer(65536),
        Object::integer(4294967295),
        Object::integer(4294967296),
        Object::integer(-4294967297),
        Object::integer(int64Max),
        Object::integer(int64Min),
        Object::unsignedInteger(std::uint64_t{1} << 63),
        Object::unsignedInteger(std::numeric_limits<std::uint64_t>::max()),
    };
    for (const Object& value : values) {
        SCOPED_TRACE(value.description());
        const Object copy = roundTrip(value);
        EXPECT_EQ(copy.kind(), Kind::Integer);
        // Kind and the unsigned flag are checked before the 64-bit value, so signed and unsigned
        // values with the same bits are not mistaken for each other.
        EXPECT_EQ(copy.isUnsigned(), value.isUnsigned());
        EXPECT_EQ(copy.unsignedLongLongValue(), value.unsignedLongLongValue());
    }
}

TEST_P(RoundTrip, KeepsRealsBitForBit) {
    // The list holds signed zeros, fractions with no exact decimal form, a subnormal, the finite
    // extremes and both infinities. A text encoding must print enough digits to restore each one
    // exactly.
    constexpr double values[] = {
        0.0,
        -0.0,
        0.1,
        -1.5,
        1.0 / 3.0,
        1e300,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
    };
    for (double value : values) {
        SCOPED_TRACE(value);
        const Object copy = roundTrip(Object::real(value));
        EXPECT_EQ(copy.kind(), Kind::Real);
        // Comparing bit patterns tells −0.0 from 0.0, which compare equal as doubles.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(copy.doubleValue()),
                  std::bit_cast<std::uint64_t>(value));
    }
    // NaN is checked only for being NaN; its bits are not compared.
    EXPECT_TRUE(std::isnan(roundTrip(Object::real(std::nan(""))).doubleValue()));
}

TEST_P(RoundTrip, KeepsDatesToTheLastBit) {
    // Each date is a double of seconds from the reference date. A value of −1e-300 checks that a
    // tiny negative offset is neither rounded to zero nor loses its sign.
    constexpr double values[] = {
        0,
        1.5,
        -0.25,
        -0.1,
        123456789.123456,
        -978307200,     // 1970-01-01
        -1e-300,        // a hair before the reference date
        -63113904000,   // 0001-01-01, the first writable second
        252423993599.5, // half a second before the year 10000
    };
    for (double value : values) {
        SCOPED_TRACE(value);
        const Object copy = roundTrip(Object::date(NSDate{value}));
        // ASSERT returns from the whole test, not only this iteration, before a null date could be
        // dereferenced.
        ASSERT_NE(copy.dateValue(), nullptr);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(copy.dateValue()->timeIntervalSinceReferenceDate),
                  std::bit_cast<std::uint64_t>(value));
    }
}

// With maxDepth 8, eight nested arrays make the round trip. The writer refuses nine, with the
// message and no data. A nine-level file written under the default limits is then refused by the
// reader with the same message and a nil object.
TEST_P(RoundTrip, KeepsNestingUpToTheDepthLimitAndRefusesOneLevelMore) {
    PropertyListLimits limits;
    limits.maxDepth = 8;
    const Object deepest = nestedArrays(8);
    EXPECT_TRUE(roundTrip(deepest, limits).isEqual(deepest));

    const PropertyListWriteResult tooDeep =
        dataFromPropertyList(nestedArrays(9), GetParam(), limits);
    EXPECT_FALSE(tooDeep.ok());
    EXPECT_NE(tooDeep.error.find("nesting deeper than 8 levels"), std::string::npos)
        << tooDeep.error;
    // A refused write leaves no partial output.
    EXPECT_TRUE(tooDeep.data.empty());

    // The file the default limits write is refused by a reader with the smaller ones.
    const PropertyListWriteResult written = dataFromPropertyList(nestedArrays(9), GetParam());
    ASSERT_TRUE(written.ok()) << written.error;
    const PropertyListReadResult read = propertyListFromData(written.data, limits);
    EXPECT_NE(read.error.find("nesting deeper than 8 levels"), std::string::npos) << read.error;
    EXPECT_TRUE(read.object.isNil());
}

TEST_P(RoundTrip, KeepsAStringWithANulOnlyInBinary) {
    // The explicit length 3 keeps the embedded NUL; built from the literal alone, the string would
    // end after "a".
    const Object text = Object::string(std::string("a\0b", 3));
    const PropertyListWriteResult written = dataFromPropertyList(text, GetParam());
    if (GetParam() == PropertyListFormat::Binary) {
        ASSERT_TRUE(written.ok()) << written.error;
        EXPECT_TRUE(propertyListFromData(written.data).object.isEqual(text));
    } else {
        EXPECT_NE(written.error.find("NUL character"), std::string::npos) << written.error;
    }
}

// The name generator gives each instantiation the suffix "XML" or "Binary" in test names, in place
// of a numeric index.
INSTANTIATE_TEST_SUITE_P(BothFormats, RoundTrip,
                         testing::Values(PropertyListFormat::XML, PropertyListFormat::Binary),
                         [](const testing::TestParamInfo<PropertyListFormat>& param) {
                             return param.param == PropertyListFormat::XML ? "XML" : "Binary";
                         });

} // namespace
} // namespace glimra::foundation
