/*
 * Checks that shaderSourceProblem returns an empty string for ordinary shader text, and for
 * sources that would cost too much to read or expand it returns a message containing a specific
 * reason. The helpers build large inputs by repetition: repeated concatenates copies of a string,
 * and macroChain writes #define lines where each macro is built from the one before it. Each test
 * loops over its cases and labels any failure with the case name or with the start of the source.
 */
#include "engine/render/shader_source.h"

#include <gtest/gtest.h>
#include <string>

namespace glimra::engine::render {
namespace {

// Zero copies give an empty string; repeated("+1", 3) gives "+1+1+1".
std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Macros named prefix1..prefix<count>, each defined from the one before it by `body` (where "@"
// stands for the previous name), used once at the end.
std::string macroChain(const std::string& first, const std::string& body, int count,
                       const std::string& prefix = "M") {
    std::string source = "#define " + prefix + "0 " + first + "\n";
    for (int i = 1; i <= count; ++i) {
        std::string expanded = body;
        // Each search restarts from the front after a replacement. It ends because the prefixes
        // used here contain no '@'.
        for (std::size_t at; (at = expanded.find('@')) != std::string::npos;) {
            expanded.replace(at, 1, prefix + std::to_string(i - 1));
        }
        // The body is appended straight after the name, which is why the bodies start with a
        // space. For example, " (@+@)" at i = 1 gives "#define M1 (M0+M0)". A body beginning with
        // "(" would be read as a parameter list.
        source += "#define " + prefix + std::to_string(i) + expanded + "\n";
    }
    // Only the last macro is used, so expanding it pulls in the whole chain. With " (@+@)" and
    // count 30, each level doubles the previous one, giving about 2^30 copies of 1.0.
    return source + "void main() { float v = " + prefix + std::to_string(count) + "; }\n";
}

TEST(ShaderSource, HostileSourcesAreRefusedWithAReason) {
    // Function-like macros whose bodies are empty expand to nothing, so only the work counts.
    std::string emptyBodies = "#define H0(y)\n";
    // Each H_i invokes H_{i-1} twice, so H60 takes about 2^61 expansions even though the result is
    // empty. This targets the limit on expansion work, not on output size.
    for (int i = 1; i <= 60; ++i) {
        emptyBodies += "#define H" + std::to_string(i) + "(y) H" + std::to_string(i - 1) + "(y) H" +
                       std::to_string(i - 1) + "(y)\n";
    }
    emptyBodies += "void main() { H60(1) }\n";
    // SQ repeats its argument twice, so thirty nested calls produce 2^30 copies of 2.0.
    std::string squares = "#define SQ(x) ((x)*(x))\nvoid main() { float v = ";
    squares += repeated("SQ(", 30) + "2.0" + repeated(")", 30) + "; }\n";
    struct Case {
        const char* name;
        std::string source;
        const char* reason;
    };
    // 300 << 10 is 307200 bytes, above 262144. 1100 "+1" gives 2201 tokens, above 2048. Sixty
    // bracket levels of forty tokens stay within 64 levels but exceed 2048 tokens. S+S expands to
    // 2403 tokens. In the backwards case C0 is B2, which is four B0 tokens, so 28 doublings give
    // 2^30 tokens. The 100-macro chain and the 65 brackets each exceed a depth of 64.
    const Case cases[] = {
        {"too long", std::string(300 << 10, ' '), "longer than 262144 bytes"},
        {"a long sum", "void main() { float v = 1" + repeated("+1", 1100) + "; }",
         "an expression of more than 2048 tokens"},
        {"a long sum split across lines",
         "void main() { float v = 1\n" + repeated("+1\n", 1100) + "; }",
         "an expression of more than 2048 tokens"},
        {"sums nested in brackets",
         "void main() { float v = " + repeated(repeated("1+", 20) + "(", 60) + "1" +
             repeated(")", 60) + "; }",
         "an expression of more than 2048 tokens"},
        {"a sum hidden in a macro",
         "#define S 1" + repeated("+1", 600) + "\nvoid main() { float v = S+S; }",
         "an expression of more than 2048 tokens"},
        {"doubling object-like macros", macroChain("1.0", " (@+@)", 30),
         "more than 262144 tokens once its macros are expanded"},
        {"doubling defined backwards",
         "#define B1 B0 B0\n#define B2 B1 B1\n" + macroChain("B2", " @ @", 28, "C"),
         "more than 262144 tokens"},
        {"nested function-like macros", squares, "more than 262144 tokens"},
        {"nested function-like macros split across lines",
         "#define SQ(x) ((x)*(x))\nvoid main() { float v = " + repeated("SQ\n(", 30) + "2.0" +
             repeated(")", 30) + "; }\n",
         "more than 262144 tokens"},
        {"empty bodies used exponentially often", emptyBodies, "take too long to expand"},
        {"a deep chain of macros", macroChain("1.0", " @", 100), "nest deeper than 64 levels"},
        {"brackets 65 deep",
         "void main() { float v = " + repeated("(", 65) + "1" + repeated(")", 65) + "; }",
         "brackets nest deeper than 64"},
    };
    // The reason is matched as a substring, so the message may carry more text. An accepted source
    // returns "", in which find fails, so the case fails too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = shaderSourceProblem(c.source);
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    }
}

TEST(ShaderSource, RealShadersPass) {
    // Its initializer has about 8000 tokens, more than the 2048 the sums above may have, yet it
    // must be accepted.
    const std::string lookupTable = "const float table[4000] = float[](" +
                                    repeated("0.25, ", 3999) + "0.25);\nvoid main() {}\n";
    // Each line is 39 bytes and 18 tokens, so 5000 lines come to 195000 bytes and 90000 tokens,
    // under both 262144 limits.
    const std::string many = repeated("  v = v * 0.5 + sin(v) * cos(v + 1.0);\n", 5000);
    // These include PI defined as itself, which must not expand forever, an #undef of a name never
    // defined, and F used without arguments, which stays a plain name.
    const std::string cases[] = {
        // Macros that refer to each other, used many times, and themselves.
        "#define PI 3.14159\n#define TAU (2.0 * PI)\n#define ROT(a) mat2(cos(a), -sin(a), "
        "sin(a), cos(a))\n#define PI PI\nvoid main() { vec2 p = ROT(TAU) * ROT(PI) * vec2(1); "
        "float x = PI; }\n",
        // Comments and continued lines are not code.
        "/* (((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((( */\n"
        "// (((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((\n"
        "#define LONG(x) \\\n  ((x) + \\\n  (x))\nvoid main() { float v = LONG(1.0); }\n",
        lookupTable,
        "void main() { float v = 1.0;\n" + many + "}\n",
        "#undef X\n#define F(a, b) a + b\nvoid main() { float v = F(1, F(2, 3)) + F; }\n",
    };
    for (const std::string& source : cases) {
        // Only the first 200 characters are printed, which keeps the huge sources out of the
        // failure message.
        EXPECT_EQ(shaderSourceProblem(source), "") << source.substr(0, 200);
    }
}

} // namespace
} // namespace glimra::engine::render
