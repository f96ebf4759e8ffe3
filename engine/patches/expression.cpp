/*
 * Compiles a formula string into a postfix instruction list and evaluates it on a value stack.
 * ExpressionParser is a recursive-descent parser that writes straight into the Expression it is
 * given: the program, the variable names, the largest stack depth and the first error. compile
 * runs the parser and empties everything but the error if parsing fails. evaluate then walks the
 * program, reading variables from a span whose i-th value belongs to the i-th name in variables(),
 * and calls callFunction for function calls. The order of the functions table and the case numbers
 * in callFunction must match, because the parser stores a function's table position as its opcode
 * operand.
 */
#include "engine/patches/expression.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>

namespace glimra::engine {

namespace {

// Each entry gives a function's name and the range of argument counts it accepts. call checks the
// count against this range at parse time, so callFunction can read a[0] to a[2] directly.
struct Function {
    std::string_view name;
    std::uint8_t minArguments;
    std::uint8_t maxArguments;
};

// Indexed by Instruction::function; keep in step with callFunction below.
constexpr std::array<Function, 30> functions = {{
    {"sin", 1, 1},   {"cos", 1, 1},   {"tan", 1, 1},   {"asin", 1, 1},  {"acos", 1, 1},
    {"atan", 1, 1},  {"atan2", 2, 2}, {"sinh", 1, 1},  {"cosh", 1, 1},  {"tanh", 1, 1},
    {"sqrt", 1, 1},  {"cbrt", 1, 1},  {"abs", 1, 1},   {"floor", 1, 1}, {"ceil", 1, 1},
    {"round", 1, 1}, {"trunc", 1, 1}, {"fract", 1, 1}, {"sign", 1, 1},  {"exp", 1, 1},
    {"log", 1, 1},   {"log2", 1, 1},  {"log10", 1, 1}, {"pow", 2, 2},   {"mod", 2, 2},
    {"min", 2, 16},  {"max", 2, 16},  {"clamp", 3, 3}, {"mix", 3, 3},   {"smoothstep", 3, 3},
}};

// The truth value used by !, &&, || and ?:. A number that is nonzero and not NaN is 1, while zero
// and NaN are 0.
double truth(double value) {
    return value != 0 && !std::isnan(value) ? 1.0 : 0.0;
}

// Evaluates the function at table position `function` on its arguments in a. The case numbers are
// positions in functions, and the argument count has already been checked against that entry.
double callFunction(std::uint8_t function, std::span<const double> a) {
    switch (function) {
    case 0:
        return std::sin(a[0]);
    case 1:
        return std::cos(a[0]);
    case 2:
        return std::tan(a[0]);
    case 3:
        return std::asin(a[0]);
    case 4:
        return std::acos(a[0]);
    case 5:
        return std::atan(a[0]);
    case 6:
        return std::atan2(a[0], a[1]);
    case 7:
        return std::sinh(a[0]);
    case 8:
        return std::cosh(a[0]);
    case 9:
        return std::tanh(a[0]);
    case 10:
        return std::sqrt(a[0]);
    case 11:
        return std::cbrt(a[0]);
    case 12:
        return std::fabs(a[0]);
    case 13:
        return std::floor(a[0]);
    case 14:
        return std::ceil(a[0]);
    case 15:
        return std::round(a[0]);
    case 16:
        return std::trunc(a[0]);
    case 17:
        // fract is x - floor(x), so fract(-0.25) is 0.75.
        return a[0] - std::floor(a[0]);
    case 18:
        // sign returns 0, -0 and NaN unchanged.
        return a[0] > 0 ? 1.0 : a[0] < 0 ? -1.0 : a[0];
    case 19:
        return std::exp(a[0]);
    case 20:
        return std::log(a[0]);
    case 21:
        return std::log2(a[0]);
    case 22:
        return std::log10(a[0]);
    case 23:
        return std::pow(a[0], a[1]);
    case 24:
        return std::fmod(a[0], a[1]);
    case 25:
        return *std::min_element(a.begin(), a.end());
    case 26:
        return *std::max_element(a.begin(), a.end());
    case 27:
        // clamp(x, lo, hi) is min(max(x, lo), hi), so when lo is above hi the result is hi.
        return std::min(std::max(a[0], a[1]), a[2]);
    case 28:
        // mix(a, b, t) gives a at t = 0 and b at t = 1, so mix(2, 4, 0.25) is 2.5.
        return a[0] + (a[1] - a[0]) * a[2];
    case 29: {
        // smoothstep(edge0, edge1, x) with equal edges becomes a hard step at edge0 instead of a
        // division by zero.
        if (a[1] == a[0]) {
            return a[2] < a[0] ? 0.0 : 1.0;
        }
        const double t = std::clamp((a[2] - a[0]) / (a[1] - a[0]), 0.0, 1.0);
        // t is clamped to [0, 1] and then eased: smoothstep(0, 2, 1) gives t = 0.5 and 0.25 * 2 =
        // 0.5. A NaN t, from a NaN argument, gives 0.
        return std::isnan(t) ? 0.0 : t * t * (3 - 2 * t);
    }
    default:
        return 0;
    }
}

// Identifiers use ASCII letters and underscore to start, and may also contain digits after the
// first character.
bool isIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isIdentifierPart(char c) {
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Has one method per precedence level, from lowest to highest: ?:, ||, &&, == and !=, the
// relational operators, + and -, * / and %, unary operators, ^, and primary values. Each method
// emits its operator after its operands, which produces postfix order.
class ExpressionParser {
public:
    ExpressionParser(std::string_view text, Expression& out)
        : text_(text)
        , out_(out) {}

    void parse() {
        // The length is checked before anything else, so maxLength bounds all parsing work.
        if (text_.size() > Expression::maxLength) {
            fail("the formula is longer than " + std::to_string(Expression::maxLength) +
                 " characters");
            return;
        }
        skipSpace();
        if (position_ == text_.size()) {
            fail("the formula is empty");
            return;
        }
        conditional();
        skipSpace();
        // Leftover text after a complete formula is an error, so "1 2" fails at character 3.
        if (ok() && position_ != text_.size()) {
            fail("unexpected '" + std::string(1, text_[position_]) + "'");
        }
    }

private:
    // Parsing stops at the first error, because every rule checks ok() and then returns or leaves
    // its loop.
    bool ok() const { return out_.error_.empty(); }

    // Only the first message is kept, with a 1-based position, so a failure at position_ 0 reports
    // "at character 1".
    void fail(const std::string& message) {
        if (ok()) {
            out_.error_ = message + " at character " + std::to_string(position_ + 1);
        }
    }

    void skipSpace() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                            text_[position_] == '\n' || text_[position_] == '\r')) {
            ++position_;
        }
    }

    // Matches a literal token after skipping spaces without looking at what follows it. Callers
    // therefore try longer tokens first.
    bool accept(std::string_view token) {
        skipSpace();
        if (text_.substr(position_, token.size()) == token) {
            position_ += token.size();
            return true;
        }
        return false;
    }

    // Accepts a one-character operator unless it begins a two-character one ("<" but not "<=").
    bool acceptSingle(char c, char notFollowedBy) {
        skipSpace();
        if (position_ < text_.size() && text_[position_] == c &&
            (position_ + 1 == text_.size() || text_[position_ + 1] != notFollowedBy)) {
            ++position_;
            return true;
        }
        return false;
    }

    void emit(Expression::Op op) { emit(Expression::Instruction{op}); }
    // Appends an instruction and tracks how deep the evaluation stack will get. Constants and
    // variables push one value and Negate and Not replace the top. Select pops three and pushes
    // one, and a call pops its arguments and pushes one. Binary operators pop two and push one.
    // For "a+b*c" the depth reaches 3, which becomes stackSize_.
    void emit(const Expression::Instruction& instruction) {
        out_.program_.push_back(instruction);
        switch (instruction.op) {
        case Expression::Op::Constant:
        case Expression::Op::Variable:
            ++stack_;
            break;
        case Expression::Op::Negate:
        case Expression::Op::Not:
            break;
        case Expression::Op::Select:
            stack_ -= 2;
            break;
        case Expression::Op::Call:
            // arguments is at least 1 here because every function in the table has a minimum of at
            // least 1.
            stack_ -= instruction.arguments - 1u;
            break;
        default:
            --stack_;
            break;
        }
        out_.stackSize_ = std::max(out_.stackSize_, stack_);
    }

    // Guards the recursion: every rule that can nest counts one level.
    struct Nesting {
        explicit Nesting(ExpressionParser& parser)
            : parser_(parser) {
            // Depth is counted in conditional, unary and call. Parenthesised groups, chains of
            // prefix operators, the right side of ^ and nested calls all therefore count toward
            // maxDepth.
            if (++parser_.depth_ > Expression::maxDepth) {
                parser_.fail("the formula is nested deeper than " +
                             std::to_string(Expression::maxDepth) + " levels");
            }
        }
        // The destructor restores the depth on every return path, including early returns after an
        // error.
        ~Nesting() { --parser_.depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        ExpressionParser& parser_;
    };

    // Parses right-associatively, so a ? b : c ? d : e reads as a ? b : (c ? d : e). Select picks
    // a value only after both branches have been computed, so nothing is skipped at run time.
    void conditional() {
        Nesting nesting(*this);
        if (!ok()) {
            return;
        }
        logicalOr();
        if (ok() && accept("?")) {
            conditional();
            if (ok() && !accept(":")) {
                fail("':' expected");
            }
            conditional();
            if (ok()) {
                emit(Expression::Op::Select);
            }
        }
    }

    // || and && also evaluate both of their sides, because the program has no jumps.
    void logicalOr() {
        logicalAnd();
        while (ok() && accept("||")) {
            logicalAnd();
            emit(Expression::Op::Or);
        }
    }

    void logicalAnd() {
        equality();
        while (ok() && accept("&&")) {
            equality();
            emit(Expression::Op::And);
        }
    }

    void equality() {
        relational();
        while (ok()) {
            if (accept("==")) {
                relational();
                emit(Expression::Op::Equal);
            } else if (accept("!=")) {
                relational();
                emit(Expression::Op::NotEqual);
            } else {
                break;
            }
        }
    }

    void relational() {
        additive();
        while (ok()) {
            Expression::Op op;
            // Two-character operators are tried first so that "<=" is not read as "<" followed by
            // a stray "=".
            if (accept("<=")) {
                op = Expression::Op::LessEqual;
            } else if (accept(">=")) {
                op = Expression::Op::GreaterEqual;
            } else if (accept("<")) {
                op = Expression::Op::Less;
            } else if (accept(">")) {
                op = Expression::Op::Greater;
            } else {
                break;
            }
            additive();
            emit(op);
        }
    }

    void additive() {
        multiplicative();
        while (ok()) {
            Expression::Op op;
            if (accept("+")) {
                op = Expression::Op::Add;
            } else if (accept("-")) {
                op = Expression::Op::Subtract;
            } else {
                break;
            }
            multiplicative();
            emit(op);
        }
    }

    void multiplicative() {
        unary();
        while (ok()) {
            Expression::Op op;
            if (accept("*")) {
                op = Expression::Op::Multiply;
            } else if (accept("/")) {
                op = Expression::Op::Divide;
            } else if (accept("%")) {
                op = Expression::Op::Modulo;
            } else {
                break;
            }
            unary();
            emit(op);
        }
    }

    // Unary operators bind more loosely than ^, so -2^2 is -(2^2).
    void unary() {
        Nesting nesting(*this);
        if (!ok()) {
            return;
        }
        if (accept("-")) {
            unary();
            emit(Expression::Op::Negate);
        } else if (accept("+")) {
            unary();
        } else if (acceptSingle('!', '=')) {
            unary();
            emit(Expression::Op::Not);
        } else {
            power();
        }
    }

    void power() {
        primary();
        // The right operand is parsed through unary, so 2^-1 reads as 2^(-1).
        if (ok() && accept("^")) {
            unary(); // right-associative: 2^3^2 is 2^(3^2)
            emit(Expression::Op::Power);
        }
    }

    void primary() {
        skipSpace();
        if (position_ == text_.size()) {
            fail("a value is missing");
            return;
        }
        const char c = text_[position_];
        // A leading dot also starts a number.
        if (isDigit(c) || c == '.') {
            number();
        } else if (isIdentifierStart(c)) {
            identifier();
        } else if (accept("(")) {
            conditional();
            if (ok() && !accept(")")) {
                fail("')' expected");
            }
        } else {
            fail("unexpected '" + std::string(1, c) + "'");
        }
    }

    void number() {
        const std::size_t start = position_;
        // The scan takes every digit and dot, so "1.2.3" is read as a single literal and then
        // rejected as malformed.
        while (position_ < text_.size() && (isDigit(text_[position_]) || text_[position_] == '.')) {
            ++position_;
        }
        // An exponent is taken only when digits follow its optional sign. In "2e" the literal is
        // "2", and the trailing e is then reported as unexpected.
        if (position_ < text_.size() && (text_[position_] == 'e' || text_[position_] == 'E')) {
            std::size_t exponent = position_ + 1;
            if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) {
                ++exponent;
            }
            if (exponent < text_.size() && isDigit(text_[exponent])) {
                position_ = exponent;
                while (position_ < text_.size() && isDigit(text_[position_])) {
                    ++position_;
                }
            }
        }
        const std::string_view literal = text_.substr(start, position_ - start);
        double value = 0;
        const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        // from_chars must consume the whole literal. On failure the error position points at the
        // literal's start.
        if (result.ptr != literal.data() + literal.size()) {
            position_ = start;
            fail("malformed number");
            return;
        }
        // On out-of-range input from_chars leaves value untouched, so overflows decides the
        // result: "1e400" becomes HUGE_VAL and "1e-400" becomes 0.
        if (result.ec == std::errc::result_out_of_range) {
            value = overflows(literal) ? HUGE_VAL : 0.0;
        }
        emit({Expression::Op::Constant, 0, 0, 0, value});
    }

    // Whether a literal that does not fit a double is too large (rather than too small).
    static bool overflows(std::string_view literal) {
        // Only the sign of the magnitude matters here. For "1e400" the mantissa gives 1, plus 400
        // makes 401, which is positive and so overflows. For "0.0001e-400" it gives -4 - 400,
        // which is negative and so underflows.
        const std::size_t exponentAt = literal.find_first_of("eE");
        const std::string_view mantissa = literal.substr(0, exponentAt);
        const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
        const std::size_t firstNonZero = mantissa.find_first_of("123456789");
        // A mantissa made only of zeros can never be too large.
        if (firstNonZero == std::string_view::npos) {
            return false;
        }
        // The decimal exponent of the leading digit, without the written exponent.
        long magnitude = firstNonZero < point ? static_cast<long>(point - firstNonZero)
                                              : -static_cast<long>(firstNonZero - point);
        if (exponentAt != std::string_view::npos) {
            long exponent = 0;
            const std::string_view digits = literal.substr(exponentAt + 1);
            const bool negative = !digits.empty() && digits[0] == '-';
            // A sign character is skipped by the digit test, and the exponent is capped at 100000
            // so that a very long exponent cannot overflow a long.
            for (const char c : digits) {
                if (isDigit(c)) {
                    exponent = std::min(exponent * 10 + (c - '0'), 100000L);
                }
            }
            magnitude += negative ? -exponent : exponent;
        }
        return magnitude > 0;
    }

    void identifier() {
        const std::size_t start = position_;
        while (position_ < text_.size() && isIdentifierPart(text_[position_])) {
            ++position_;
        }
        const std::string_view name = text_.substr(start, position_ - start);
        // A name directly followed by "(" is a call. Otherwise pi, PI and e are constants, and any
        // other name is a variable, including a function name written without parentheses.
        if (accept("(")) {
            call(name, start);
            return;
        }
        if (name == "pi" || name == "PI") {
            emit({Expression::Op::Constant, 0, 0, 0, std::numbers::pi});
        } else if (name == "e") {
            emit({Expression::Op::Constant, 0, 0, 0, std::numbers::e});
        } else {
            variable(name);
        }
    }

    void variable(std::string_view name) {
        auto& variables = out_.variables_;
        // Variables are deduplicated and numbered in order of first appearance, and that number
        // indexes the values passed to evaluate.
        auto found = std::find(variables.begin(), variables.end(), name);
        if (found == variables.end()) {
            if (variables.size() == Expression::maxVariables) {
                fail("more than " + std::to_string(Expression::maxVariables) + " variables");
                return;
            }
            variables.emplace_back(name);
            found = variables.end() - 1;
        }
        emit({Expression::Op::Variable, 0, 0, static_cast<std::uint32_t>(found - variables.begin()),
              0});
    }

    void call(std::string_view name, std::size_t start) {
        Nesting nesting(*this);
        if (!ok()) {
            return;
        }
        const auto function = std::find_if(functions.begin(), functions.end(),
                                           [&](const Function& f) { return f.name == name; });
        if (function == functions.end()) {
            // The error position is reset to the start of the name, so the message points at the
            // function.
            position_ = start;
            fail("unknown function '" + std::string(name) + "'");
            return;
        }
        std::size_t count = 0;
        // "f()" takes no arguments, so count stays 0 and the minimum check below rejects it for
        // every function in the table.
        if (!accept(")")) {
            do {
                // The maximum is checked before each argument is parsed, so a surplus argument is
                // reported without being parsed.
                if (++count > function->maxArguments) {
                    position_ = start;
                    fail("too many arguments to '" + std::string(name) + "'");
                    return;
                }
                conditional();
            } while (ok() && accept(","));
            if (ok() && !accept(")")) {
                fail("')' expected");
            }
        }
        // For example, "clamp(x, 0)" has 2 arguments, fewer than clamp's 3, and the error points
        // at "clamp".
        if (ok() && (count < function->minArguments || count > function->maxArguments)) {
            position_ = start;
            fail("wrong number of arguments to '" + std::string(name) + "'");
        }
        if (ok()) {
            // The function's position in functions becomes the operand that callFunction switches
            // on.
            emit({Expression::Op::Call, static_cast<std::uint8_t>(function - functions.begin()),
                  static_cast<std::uint8_t>(count), 0, 0});
        }
    }

    std::string_view text_;
    Expression& out_;
    std::size_t position_ = 0;
    std::size_t depth_ = 0;
    // The simulated stack depth at the current point of the program, raised and lowered by emit.
    std::size_t stack_ = 0;
};

Expression Expression::compile(std::string_view text) {
    Expression expression;
    ExpressionParser(text, expression).parse();
    // A failed compile keeps only error_. With the program, variables and stack size cleared,
    // evaluate returns 0 and callers see no variables.
    if (!expression.ok()) {
        expression.program_.clear();
        expression.variables_.clear();
        expression.stackSize_ = 0;
    }
    return expression;
}

double Expression::evaluate(std::span<const double> values) const {
    if (program_.empty()) {
        return 0;
    }
    // The member stack_ is reused between calls and reserved to the depth the parser computed, so
    // pushes during evaluation never need to grow it.
    std::vector<double>& stack = stack_;
    stack.clear();
    stack.reserve(stackSize_);
    const auto pop = [&stack] {
        const double value = stack.back();
        stack.pop_back();
        return value;
    };
    for (const Instruction& instruction : program_) {
        switch (instruction.op) {
        case Op::Constant:
            stack.push_back(instruction.constant);
            break;
        case Op::Variable:
            // A variable with no matching entry in values reads as 0.
            stack.push_back(instruction.variable < values.size() ? values[instruction.variable]
                                                                 : 0);
            break;
        case Op::Negate:
            stack.back() = -stack.back();
            break;
        case Op::Not:
            stack.back() = 1.0 - truth(stack.back());
            break;
        case Op::Select: {
            // Select's operands were pushed as condition, then-value and else-value, and the
            // condition's slot receives the chosen value.
            const double otherwise = pop();
            const double then = pop();
            stack.back() = truth(stack.back()) != 0 ? then : otherwise;
            break;
        }
        case Op::Call: {
            // The arguments are the top `arguments` entries, with the first argument deepest. They
            // are passed as a span into the stack before the stack is cut back.
            const std::size_t first = stack.size() - instruction.arguments;
            const double result =
                callFunction(instruction.function,
                             std::span<const double>(stack.data() + first, instruction.arguments));
            stack.resize(first);
            stack.push_back(result);
            break;
        }
        default: {
            // Binary operators pop b and overwrite a in place, so for "7 - 2" a holds 7, b holds 2
            // and 5 is left on the stack.
            const double b = pop();
            double& a = stack.back();
            switch (instruction.op) {
            case Op::Add:
                a += b;
                break;
            case Op::Subtract:
                a -= b;
                break;
            case Op::Multiply:
                a *= b;
                break;
            case Op::Divide:
                a /= b;
                break;
            case Op::Modulo:
                a = std::fmod(a, b);
                break;
            case Op::Power:
                a = std::pow(a, b);
                break;
            case Op::Less:
                a = a < b ? 1 : 0;
                break;
            case Op::LessEqual:
                a = a <= b ? 1 : 0;
                break;
            case Op::Greater:
                a = a > b ? 1 : 0;
                break;
            case Op::GreaterEqual:
                a = a >= b ? 1 : 0;
                break;
            case Op::Equal:
                a = a == b ? 1 : 0;
                break;
            case Op::NotEqual:
                a = a != b ? 1 : 0;
                break;
            case Op::And:
                // And multiplies the two truth values and Or takes their maximum, so both give 0
                // or 1.
                a = truth(a) * truth(b);
                break;
            case Op::Or:
                a = std::max(truth(a), truth(b));
                break;
            default:
                break;
            }
            break;
        }
        }
    }
    // A complete formula leaves exactly one value on the stack, and that value is the result.
    return stack.back();
}

} // namespace glimra::engine
