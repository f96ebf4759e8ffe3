#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Arithmetic formulas for the Expression patch: numbers, named variables, the constants pi and e,
// + - * / % ^ (power), comparisons, && || !, the conditional a ? b : c and a set of functions.
// A recursive-descent parser compiles the text into a short program for a stack machine, so
// evaluating a formula never recurses. The text is untrusted: its length, nesting and variable
// count are bounded.

namespace glimra::engine {

class Expression {
public:
    static constexpr std::size_t maxLength = 4096;
    static constexpr std::size_t maxDepth = 64;
    static constexpr std::size_t maxVariables = 64;

    // Compiles a formula. On failure, ok() is false and error() says what and where.
    static Expression compile(std::string_view text);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // The variables in order of first appearance.
    const std::vector<std::string>& variables() const { return variables_; }

    // Evaluates with one value per variable (missing values read as 0). A failed compilation
    // evaluates to 0. Evaluation reuses a stack kept with the expression, so one expression is
    // evaluated by one thread at a time.
    double evaluate(std::span<const double> values) const;

    enum class Op : std::uint8_t {
        Constant,
        Variable,
        Negate,
        Not,
        Add,
        Subtract,
        Multiply,
        Divide,
        Modulo,
        Power,
        Less,
        LessEqual,
        Greater,
        GreaterEqual,
        Equal,
        NotEqual,
        And,
        Or,
        Select, // condition, then, else
        Call,
    };
    struct Instruction {
        Op op;
        std::uint8_t function = 0;  // Call: index into the function table
        std::uint8_t arguments = 0; // Call: how many
        std::uint32_t variable = 0; // Variable: index
        double constant = 0;        // Constant
    };

private:
    friend class ExpressionParser;
    std::vector<Instruction> program_;
    std::vector<std::string> variables_;
    std::size_t stackSize_ = 0;
    std::string error_;
    mutable std::vector<double> stack_;
};

} // namespace glimra::engine
