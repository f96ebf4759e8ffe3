/*
 * Pins down how a property-list Object reads as bool, int32, int64, float and double, and how
 * values compare across number kinds and inside containers. It also checks how Dictionary keeps
 * insertion order and drops a key set to nil. It fixes the cost rules as well: booleans and empty
 * values are shared instances, a frozen dictionary is a snapshot, and depth, isEqual and
 * description stay bounded on structures that share members heavily or nest ten thousand levels
 * deep. The comparison budget maxComparedContainers and the description length limit are tested at
 * their exact edges.
 */
#include "platform/foundation/object.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace glimra::foundation;

namespace {

// One row of the reading table: a label for SCOPED_TRACE, the value, and what boolValue, intValue
// and doubleValue must answer.
struct Reading {
    const char* name;
    Object object;
    bool boolValue;
    std::int32_t intValue;
    double doubleValue;
};

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

} // namespace

TEST(Object, ReadingRules) {
    // Numbers saturate into int32 at its limits and reals truncate toward zero, so -2.9 reads -2
    // and 3e10 reads INT32_MAX, while doubleValue keeps the full value. Strings are read from
    // their leading numeric text: "12.5e2x" gives int 12 but double 1250, "1e" drops the bare
    // exponent, "1e999" reads as infinity, and "inf" is no number. As booleans, "yes" and "True"
    // read true with int 0, while "000", "0x10" and ".5" read false. Data, arrays and points read
    // false and zero.
    const Reading table[] = {
        {"nil", Object(), false, 0, 0},
        {"YES", Object::boolean(true), true, 1, 1},
        {"NO", Object::boolean(false), false, 0, 0},
        {"5", Object::integer(5), true, 5, 5},
        {"int64 max saturates", Object::integer(std::numeric_limits<std::int64_t>::max()), true,
         std::numeric_limits<std::int32_t>::max(), 9223372036854775807.0},
        {"int64 min saturates", Object::integer(std::numeric_limits<std::int64_t>::min()), true,
         std::numeric_limits<std::int32_t>::min(), -9223372036854775808.0},
        {"uint64 max", Object::unsignedInteger(std::numeric_limits<std::uint64_t>::max()), true,
         std::numeric_limits<std::int32_t>::max(), 18446744073709551615.0},
        {"-2.9 truncates", Object::real(-2.9), true, -2, -2.9},
        {"3e10 saturates", Object::real(3e10), true, std::numeric_limits<std::int32_t>::max(),
         3e10},
        {"-inf saturates", Object::real(-inf), true, std::numeric_limits<std::int32_t>::min(),
         -inf},
        {"0.4 is true", Object::real(0.4), true, 0, 0.4},
        {"  -0012", Object::string("  -0012"), true, -12, -12},
        {"yes", Object::string("yes"), true, 0, 0},
        {"True", Object::string("True"), true, 0, 0},
        {"no", Object::string("no"), false, 0, 0},
        {"0x10", Object::string("0x10"), false, 0, 0},
        {"000", Object::string("000"), false, 0, 0},
        {"+7abc", Object::string("+7abc"), true, 7, 7},
        {"12.5e2x", Object::string("12.5e2x"), true, 12, 1250},
        {".5", Object::string(".5"), false, 0, 0.5},
        {"1e", Object::string("1e"), true, 1, 1},
        {"99999999999", Object::string("99999999999"), true,
         std::numeric_limits<std::int32_t>::max(), 99999999999.0},
        {"-99999999999", Object::string("-99999999999"), true,
         std::numeric_limits<std::int32_t>::min(), -99999999999.0},
        {"1e999 overflows", Object::string("1e999"), true, 1, inf},
        {"inf is no number", Object::string("inf"), false, 0, 0},
        {"empty", Object::string(""), false, 0, 0},
        {"data", Object::data({1, 2}), false, 0, 0},
        {"array", Object::array({Object::integer(1)}), false, 0, 0},
        {"point", Object::point({3, 4}), false, 0, 0},
    };
    // SCOPED_TRACE labels each failure with the row name, since all rows share one set of EXPECT
    // lines.
    for (const Reading& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.object.boolValue(), row.boolValue);
        EXPECT_EQ(row.object.intValue(), row.intValue);
        EXPECT_EQ(row.object.doubleValue(), row.doubleValue);
    }
}

TEST(Object, NaNReadsAsZeroIntegerAndFloatsClamp) {
    // NaN has no integer value, so intValue and longLongValue give 0, while floatValue passes the
    // NaN through.
    Object nanObject = Object::real(notANumber);
    EXPECT_EQ(nanObject.intValue(), 0);
    EXPECT_EQ(nanObject.longLongValue(), 0);
    EXPECT_TRUE(std::isnan(nanObject.floatValue()));
    // 1e300 is past the float range, so floatValue answers an infinity with the same sign.
    EXPECT_EQ(Object::real(1e300).floatValue(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Object::real(-1e300).floatValue(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(Object::string("800").floatValue(), 800.0f);
}

TEST(Object, EqualityAcrossNumberKinds) {
    // Numbers compare by value whatever their kind, so integer 5 matches real 5.0 and boolean true
    // matches 1, but a number never equals a string of the same digits.
    EXPECT_EQ(Object::integer(5), Object::real(5.0));
    EXPECT_EQ(Object::boolean(true), Object::integer(1));
    EXPECT_NE(Object::integer(5), Object::real(5.5));
    EXPECT_NE(Object::integer(5), Object::string("5"));
    // 2^63 as a real is not INT64_MAX, and unsigned values compare exactly.
    EXPECT_NE(Object::integer(std::numeric_limits<std::int64_t>::max()),
              Object::real(9223372036854775808.0));
    EXPECT_EQ(Object::unsignedInteger(9223372036854775808ull), Object::real(9223372036854775808.0));
    // UINT64_MAX and -1 share a bit pattern but differ in value, so they are not equal.
    EXPECT_NE(Object::unsignedInteger(std::numeric_limits<std::uint64_t>::max()),
              Object::integer(-1));
    // NaN equals nothing, not even itself; nil equals only nil, not integer 0.
    EXPECT_NE(Object::real(notANumber), Object::real(notANumber));
    EXPECT_EQ(Object(), Object());
    EXPECT_NE(Object(), Object::integer(0));
}

TEST(Object, DeepEqualityOfContainers) {
    // a and b get the same keys in opposite order, and "one" is an integer in a but a real in b,
    // so equality goes by key and by numeric value.
    Dictionary a;
    a.setObject(Object::integer(1), "one");
    a.setObject(Object::array({Object::string("x"), Object::data({9})}), "list");
    Dictionary b;
    b.setObject(Object::array({Object::string("x"), Object::data({9})}), "list");
    b.setObject(Object::real(1.0), "one");
    EXPECT_EQ(Object::dictionary(a), Object::dictionary(b)); // order does not matter
    // The new list differs from a's in one byte deep inside, which is enough to break equality.
    b.setObject(Object::array({Object::string("x"), Object::data({8})}), "list");
    EXPECT_NE(Object::dictionary(a), Object::dictionary(b));
    // Dates compare by their stored value.
    EXPECT_EQ(Object::date({10}), Object::date({10}));
    EXPECT_NE(Object::date({10}), Object::date({11}));
}

TEST(Dictionary, KeepsInsertionOrderAndIndexesLargeDictionaries) {
    Dictionary d;
    for (int i = 0; i < 100; ++i) {
        d.setObject(Object::integer(i), "k" + std::to_string(i));
    }
    d.setObject(Object::string("again"), "k3");
    d.removeObjectForKey("k0");
    d.setObject(Object(), "k1"); // nil removes
    // After 100 inserts, k3 is replaced, k0 removed and k1 set to nil, which leaves 98 entries
    // whose first is k2.
    ASSERT_EQ(d.count(), 98u);
    EXPECT_EQ(d.entries().front().first, "k2");
    EXPECT_EQ(*d.objectForKey("k3").stringValue(), "again");
    EXPECT_EQ(d.objectForKey("k99").intValue(), 99);
    EXPECT_TRUE(d.objectForKey("k0").isNil());
    EXPECT_TRUE(d.objectForKey("k1").isNil());
    // A new key goes to the end of entries.
    d.setObject(Object::integer(7), "new");
    EXPECT_EQ(d.entries().back().first, "new");
    EXPECT_EQ(d.objectForKey("new").intValue(), 7);
}

TEST(Object, SmallValuesAreSharedAndStillEqualByValue) {
    // Booleans and empty values are shared, so a file of many costs a reference each.
    EXPECT_TRUE(Object::boolean(true).isSameObject(Object::boolean(true)));
    EXPECT_TRUE(Object::array({}).isSameObject(Object::array({})));
    EXPECT_TRUE(Object::dictionary({}).isSameObject(Object::dictionary(Dictionary())));
    EXPECT_TRUE(Object::string("").isSameObject(Object::string({})));
    EXPECT_TRUE(Object::data({}).isSameObject(Object::data(Bytes())));
    // An empty container counts as one level of depth.
    EXPECT_EQ(Object::array({}).depth(), 1u);
    EXPECT_EQ(Object::dictionary({}).depth(), 1u);
    EXPECT_EQ(Object::dictionary({}).kind(), Kind::Dictionary);
    // Shared instances still compare by value, so boolean false equals integer 0.
    EXPECT_TRUE(Object::boolean(false).isEqual(Object::integer(0)));
}

TEST(Object, FrozenDictionaryIsIndependentOfItsSource) {
    Dictionary d;
    d.setObject(Object::integer(1), "a");
    // Object::dictionary takes a snapshot, so the later setObject on d does not show through.
    Object frozen = Object::dictionary(d);
    d.setObject(Object::integer(2), "a");
    EXPECT_EQ(frozen.objectForKey("a").intValue(), 1);
    // objectForKey on a value that is not a dictionary answers nil.
    EXPECT_TRUE(Object::integer(3).objectForKey("a").isNil());
}

namespace {

// Forty arrays, each holding the previous one twice: 40 objects that describe 2^40 leaves.
Object sharedChain(std::int64_t leaf, std::size_t levels = 40) {
    Object chain = Object::integer(leaf);
    for (std::size_t i = 0; i < levels; ++i) {
        // Both members are the same object, so each level adds one object while the number of
        // leaves doubles.
        chain = Object::array({chain, chain});
    }
    return chain;
}

} // namespace

TEST(Object, SharedMembersAreDescribedAndComparedWithinBounds) {
    const Object a = sharedChain(1);
    const Object b = sharedChain(1); // equal content, no member in common with a
    const Object c = sharedChain(2); // differs only in the leaf
    // Depth counts the forty array levels; the integer leaf adds none.
    EXPECT_EQ(a.depth(), 40u);
    // The expanded trees have 2^40 leaves each, so this can finish only if a pair of members
    // already compared is not walked again.
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_FALSE(a.isEqual(c));

    // description(1000) cuts the text at 1000 characters and appends "...", which gives 1003.
    const std::string text = a.description(1000);
    EXPECT_EQ(text.size(), 1003u);
    EXPECT_EQ(text.substr(0, 4), "((((");
    EXPECT_EQ(text.substr(1000), "...");
    EXPECT_EQ(Object::array({Object::integer(1), Object::string("x")}).description(1000),
              "(1, \"x\")");
    // Without an argument the limit is defaultDescriptionLength, plus three characters for the
    // ellipsis.
    EXPECT_LE(a.description().size(), Object::defaultDescriptionLength + 3);
}

TEST(Object, ComparisonPastItsBudgetAnswersNotEqual) {
    // n distinct arrays on each side: n + 1 pairs of containers to compare.
    auto arrays = [](std::size_t n) {
        std::vector<Object> items;
        for (std::size_t i = 0; i < n; ++i) {
            items.push_back(Object::array({Object::integer(1)}));
        }
        return items;
    };
    // With M = maxComparedContainers, within + 1 = M members. Against fresh arrays that makes M +
    // 1 container pairs, one past the budget, so isEqual answers false; after pop_back there are M
    // pairs and the answer is true.
    const std::size_t within = Object::maxComparedContainers - 1;
    std::vector<Object> items = arrays(within + 1);
    const Object a = Object::array(items);
    EXPECT_TRUE(a.isEqual(Object::array(items))); // members shared by identity cost nothing
    EXPECT_FALSE(a.isEqual(Object::array(arrays(within + 1))));
    items.pop_back();
    EXPECT_TRUE(Object::array(items).isEqual(Object::array(arrays(within))));
}

TEST(Object, DeepNestingNeitherOverflowsTheStackNorLosesDepth) {
    constexpr std::size_t levels = 10000;
    Object nested = Object::string("leaf");
    Dictionary holder;
    // holder is reused: each setObject replaces "next" and each Object::dictionary freezes a new
    // snapshot, so the result is a chain of 10000 dictionaries, not one dictionary.
    for (std::size_t i = 0; i < levels; ++i) {
        holder.setObject(nested, "next");
        nested = Object::dictionary(holder);
    }
    // The string leaf adds no depth, so depth equals levels.
    EXPECT_EQ(nested.depth(), levels);
    auto arrays = [&](const char* leaf) {
        Object built = Object::string(leaf);
        for (std::size_t i = 0; i < levels; ++i) {
            built = Object::array({built});
        }
        return built;
    };
    const Object other = arrays("leaf");
    // Both chains have the same depth, but dictionaries do not equal arrays. The next two lines
    // show that a leaf difference ten thousand levels down is still found.
    EXPECT_FALSE(nested.isEqual(other));
    EXPECT_TRUE(other.isEqual(arrays("leaf")));
    EXPECT_FALSE(other.isEqual(arrays("leaves")));
    // Each level describes as "{next = ", so only the first hundred characters are kept, followed
    // by "...", 103 in all.
    const std::string text = nested.description(100);
    EXPECT_EQ(text.substr(0, 16), "{next = {next = ");
    EXPECT_EQ(text.size(), 103u);
    // The limit applies to strings too: with 1, the quoted text plus the ellipsis stays under five
    // characters.
    EXPECT_LT(Object::string("x").description(1).size(), 5u);
}
