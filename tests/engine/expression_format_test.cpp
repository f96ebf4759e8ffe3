/*
 * Exercises the formula compiler and the printf-style formatter through their observable results
 * only. Expression::compile turns a string into an object that reports ok() and error(), lists its
 * variables, and evaluates against values given by position in that variable order. A failed
 * compile still evaluates to 0 and lists no variables. formatString takes a format, a list of
 * Value arguments and an optional byte limit, and these tests pin its output byte for byte,
 * including what it copies out verbatim and how it cuts long output.
 */
#include "engine/patches/expression.h"
#include "engine/patches/format.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace glimra::engine;

namespace {

TEST(Expression, EvaluatesFormulas) {
    struct Case {
        const char* formula;
        std::vector<double> values;
        double expected;
    };
    // Several cases pin a precedence or grouping rule: 2 ^ 3 ^ 2 groups right, to 2 ^ 9 = 512; -2
    // ^ 2 applies the minus after the power, giving -4; 10 - 4 - 3 groups left, to 3; a <= b == 1
    // with 2, 2 reads (2 <= 2) == 1, giving 1; a && b || !c with 1, 0, 0 reads (1 && 0) || 1,
    // giving 1.
    const Case cases[] = {
        {"1 + 2 * 3", {}, 7},
        {"(1 + 2) * 3", {}, 9},
        {"2 ^ 3 ^ 2", {}, 512},
        {"-2 ^ 2", {}, -4},
        {"10 - 4 - 3", {}, 3},
        {"7 % 4", {}, 3},
        {"x * y + x", {3, 4}, 15},
        {"x > 2 ? 10 : 20", {3}, 10},
        {"x > 2 ? 10 : x > 1 ? 20 : 30", {1}, 30},
        {"a && b || !c", {1, 0, 0}, 1},
        {"a <= b == 1", {2, 2}, 1},
        {"min(4, x, 2) + max(1, 5)", {3}, 7},
        {"clamp(x, 0, 1) + mix(0, 10, 0.5)", {7}, 6},
        {"floor(2.7) + ceil(2.1) + round(2.5) + abs(-1)", {}, 9},
        {"sin(pi / 2) + cos(0) + e - e", {}, 2},
        {"atan2(1, 1) * 4 / pi", {}, 1},
        {"smoothstep(0, 1, 0.5) + fract(3.25) + sign(-3)", {}, -0.25},
        {"1e3 + .5 + 2.5e-1", {}, 1000.75},
        {"1e999", {}, std::numeric_limits<double>::infinity()},
        {"1e-999 + 0.00000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000001",
         {},
         0},
        {"x / 0", {1}, std::numeric_limits<double>::infinity()},
    };
    // Values bind to variables by first appearance, so {3} sets x in the min case: min(4, 3, 2) +
    // max(1, 5) = 7. round(2.5) gives 3, so 2 + 3 + 3 + 1 = 9, and smoothstep 0.5 + fract 0.25 +
    // sign -1 = -0.25. Overflow, underflow and division by zero give infinity or 0 rather than a
    // compile error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        const Expression expression = Expression::compile(c.formula);
        // A compile failure ends the whole test here and prints the compiler's message, so an
        // invalid expression is never evaluated.
        ASSERT_TRUE(expression.ok()) << expression.error();
        EXPECT_DOUBLE_EQ(expression.evaluate(c.values), c.expected);
    }
}

TEST(Expression, VariablesAreListedInOrderOfAppearanceOnce) {
    const Expression expression = Expression::compile("speed * time + speed - offset + sin(time)");
    ASSERT_TRUE(expression.ok());
    // speed and time repeat but are listed once, at their first position, and sin is a function,
    // not a variable. With only speed given as 2, the formula is 2 * 0 + 2 - 0 + sin(0) = 2.
    EXPECT_EQ(expression.variables(), (std::vector<std::string>{"speed", "time", "offset"}));
    // Missing values read as 0.
    EXPECT_EQ(expression.evaluate(std::vector<double>{2}), 2);
}

TEST(Expression, RefusesMalformedAndHostileFormulas) {
    struct Case {
        std::string formula;
        const char* error;
    };
    // Each message is matched as a substring, so the error text may carry more context. The depth
    // limit is reached both through parentheses and through a run of unary minus signs, and the
    // 5000-digit case is refused for its length before any number is read.
    const Case cases[] = {
        {"", "empty"},
        {"1 +", "a value is missing"},
        {"(1 + 2", "')' expected"},
        {"1 + 2)", "unexpected ')'"},
        {"2 $ 3", "unexpected '$'"},
        {"1.2.3", "malformed number"},
        {"nosuch(1)", "unknown function 'nosuch'"},
        {"sin(1, 2)", "too many arguments to 'sin'"},
        {"atan2(1)", "wrong number of arguments to 'atan2'"},
        {"x ? 1", "':' expected"},
        {std::string(100, '(') + "1" + std::string(100, ')'), "nested deeper than 64 levels"},
        {std::string(200, '-') + "1", "nested deeper than 64 levels"},
        {std::string(5000, '1'), "longer than 4096 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula.substr(0, 40));
        const Expression expression = Expression::compile(c.formula);
        EXPECT_FALSE(expression.ok());
        EXPECT_NE(expression.error().find(c.error), std::string::npos) << expression.error();
        // A refused formula still evaluates to 0 and reports no variables, so callers can evaluate
        // without checking ok() first.
        EXPECT_EQ(expression.evaluate({}), 0);
        EXPECT_TRUE(expression.variables().empty());
    }
    std::string manyVariables;
    // Builds v0+v1 and so on up to v64: sixty-five distinct names, one past the 64-variable limit.
    for (int i = 0; i < 65; ++i) {
        manyVariables += (i ? "+v" : "v") + std::to_string(i);
    }
    EXPECT_NE(Expression::compile(manyVariables).error().find("more than 64 variables"),
              std::string::npos);
}

TEST(Expression, LongFlatFormulasEvaluateWithoutDeepStacks) {
    // 2000 terms chained left to right: the parser loops, and evaluation needs a stack of two.
    std::string formula = "x";
    for (int i = 0; i < 2000; ++i) {
        formula += "+x";
    }
    const Expression expression = Expression::compile(formula);
    ASSERT_TRUE(expression.ok()) << expression.error();
    // Every x reads the single value 1, and the formula has the first x plus 2000 more, so the sum
    // is 2001.
    EXPECT_EQ(expression.evaluate(std::vector<double>{1}), 2001);
}

TEST(StringFormat, FormatsLikePrintfWithoutTheCLibrary) {
    struct Case {
        const char* format;
        std::vector<Value> arguments;
        const char* expected;
    };
    // Numbers under %d are truncated toward zero, so 42.9 prints 42. Zero padding goes after the
    // sign, giving -0042, and %#x adds 0x. Precision on %s counts characters, not bytes, so both
    // two-byte letters stay whole. %c writes a code point as UTF-8.
    const Case cases[] = {
        {"plain text", {}, "plain text"},
        {"%d%%", {Value::number(42.9)}, "42%"},
        {"[%5d|%-5d|%05d]",
         {Value::number(42), Value::number(42), Value::number(-42)},
         "[   42|42   |-0042]"},
        {"%+d % d", {Value::number(5), Value::number(5)}, "+5  5"},
        {"%x %X %#x %o",
         {Value::number(255), Value::number(255), Value::number(255), Value::number(8)},
         "ff FF 0xff 10"},
        {"%.2f %.0f %f",
         {Value::number(3.14159), Value::number(2.5), Value::number(1)},
         "3.14 2 1.000000"},
        {"%e %.3g %G",
         {Value::number(12345.678), Value::number(0.000123456), Value::number(1e20)},
         "1.234568e+04 0.000123 1E+20"},
        {"%8.3f|%-8.1f|", {Value::number(-3.14159), Value::number(2)}, "  -3.142|2.0     |"},
        {"%s and %@", {Value::string("text"), Value::number(1.5)}, "text and 1.5"},
        {"%.3s|%5s|%-5s|",
         {Value::string("abcdef"), Value::string("ab"), Value::string("ab")},
         "abc|   ab|ab   |"},
        {"%.2s", {Value::string("éèê")}, "éè"},
        {"%c%c", {Value::number(72), Value::number(0x263A)}, "H☺"},
        {"%d %s", {}, "0 "},
        {"%f %d", {Value::number(std::nan("")), Value::number(1e300)}, "nan 9223372036854775807"},
        {"%ld %lld %hhd %zu",
         {Value::number(1), Value::number(2), Value::number(3), Value::number(4)},
         "1 2 3 4"},
        {"%n %q %*d %", {Value::number(7)}, "%n %q %*d %"},
        {"%999999d", {Value::number(1)}, "%999999d"},
        {"%s", {Value::boolean(true)}, "1"},
    };
    // Missing arguments print as 0 or as nothing. NaN prints nan, and 1e300 under %d is held to
    // the largest 64-bit integer. Length modifiers are accepted and ignored. Unsupported
    // conversions, a lone %, and a width that is too large are all copied out as written. true
    // under %s prints 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatString(c.format, c.arguments), c.expected);
    }
}

TEST(StringFormat, OutputIsBoundedAndNeverSplitsACharacter) {
    const std::vector<Value> arguments(50, Value::string("é"));
    std::string format;
    for (int i = 0; i < 50; ++i) {
        format += "%500s";
    }
    // Each field is 499 spaces and a two-byte "é": 501 bytes.
    const std::string cut = formatString(format, arguments, 1001);
    // With a limit of 1001 bytes, the second field's é would end at byte 1002, so it is dropped
    // whole and the output stops after that field's spaces: 501 + 499 = 1000.
    EXPECT_EQ(cut.size(), 1000u);
    EXPECT_EQ(cut.back(), ' ');
    // One more byte of room fits the é exactly, so output may reach the limit itself.
    const std::string whole = formatString(format, arguments, 1002);
    EXPECT_EQ(whole.size(), 1002u);
    EXPECT_EQ(whole.substr(1000), "é");
}

} // namespace
