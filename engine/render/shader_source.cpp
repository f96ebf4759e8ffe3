#include "engine/render/shader_source.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace glimra::engine::render {
namespace {

using Tokens = std::vector<std::string_view>;

bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The source as the preprocessor sees its lines: comments become a space and backslash-newlines
// join lines.
std::string withoutCommentsAndContinuations(std::string_view source) {
    std::string text;
    text.reserve(source.size());
    for (std::size_t at = 0; at < source.size();) {
        if (source.substr(at, 2) == "//") {
            while (at < source.size() && source[at] != '\n') {
                at +=
                    source[at] == '\\' && at + 1 < source.size() ? std::size_t{2} : std::size_t{1};
            }
            text.push_back(' ');
        } else if (source.substr(at, 2) == "/*") {
            const std::size_t end = source.find("*/", at + 2);
            at = end == std::string_view::npos ? source.size() : end + 2;
            text.push_back(' ');
        } else if (source.substr(at, 2) == "\\\n") {
            at += 2;
        } else {
            text.push_back(source[at++]);
        }
    }
    return text;
}

// Words (identifiers and the pieces of numbers) and single punctuation characters.
Tokens tokenize(std::string_view line) {
    Tokens tokens;
    for (std::size_t at = 0; at < line.size();) {
        const char c = line[at];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++at;
        } else if (isWordCharacter(c)) {
            const std::size_t start = at;
            while (at < line.size() && isWordCharacter(line[at])) {
                ++at;
            }
            tokens.push_back(line.substr(start, at - start));
        } else {
            tokens.push_back(line.substr(at++, 1));
        }
    }
    return tokens;
}

struct Macro {
    bool function = false;
    Tokens parameters;
    Tokens body;
};

class SourceMeter {
public:
    explicit SourceMeter(const ShaderSourceLimits& limits)
        : limits_(limits)
        , cap_(limits.maxExpandedTokens) {}

    std::string measure(std::string_view source) {
        text_ = withoutCommentsAndContinuations(source);
        // The lines of code between two directives are one stream of tokens: a macro's
        // arguments may start on the line after its name.
        Tokens pending;
        std::string_view rest = text_;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            const std::size_t first = line.find_first_not_of(" \t\r\f\v");
            if (first != std::string_view::npos && line[first] == '#') {
                if (std::string problem = code(pending); !problem.empty()) {
                    return problem;
                }
                pending.clear();
                directive(line.substr(first + 1));
            } else {
                const Tokens tokens = tokenize(line);
                pending.insert(pending.end(), tokens.begin(), tokens.end());
            }
        }
        return code(pending);
    }

private:
    void directive(std::string_view line) {
        const Tokens tokens = tokenize(line);
        if (tokens.size() < 2 || !isWordCharacter(tokens[1].front())) {
            return;
        }
        sizes_.clear(); // what a macro expands to may have changed
        if (tokens[0] == "undef") {
            macros_.erase(tokens[1]);
            return;
        }
        if (tokens[0] != "define") {
            return;
        }
        Macro macro;
        std::size_t at = 2;
        // A function-like macro has its '(' right after its name.
        const char* afterName = tokens[1].data() + tokens[1].size();
        if (at < tokens.size() && tokens[at] == "(" && tokens[at].data() == afterName) {
            macro.function = true;
            for (++at; at < tokens.size() && tokens[at] != ")"; ++at) {
                if (tokens[at] != ",") {
                    macro.parameters.push_back(tokens[at]);
                }
            }
            ++at;
        }
        macro.body.assign(tokens.begin() + static_cast<std::ptrdiff_t>(std::min(at, tokens.size())),
                          tokens.end());
        macros_[tokens[1]] = std::move(macro);
    }

    std::uint64_t add(std::uint64_t a, std::uint64_t b) const {
        return std::min<std::uint64_t>(a + b, cap_ + 1);
    }

    // From an opening bracket at `at`, the index of its matching closing one (or tokens.size()).
    static std::size_t closing(const Tokens& tokens, std::size_t at) {
        std::size_t depth = 0;
        for (; at < tokens.size(); ++at) {
            if (tokens[at] == "(") {
                ++depth;
            } else if (tokens[at] == ")" && --depth == 0) {
                return at;
            }
        }
        return at;
    }

    // The tokens that tokens[at] stands for, and in `at` the last token it takes (the ')' of a
    // function-like macro's arguments).
    std::uint64_t expansion(const Tokens& tokens, std::size_t& at,
                            const std::map<std::string_view, std::uint64_t>* parameters,
                            std::size_t level) {
        const std::string_view token = tokens[at];
        // Macros whose bodies are empty expand to nothing however often they are used, so the
        // work is counted apart from the tokens.
        if (++steps_ > 4 * cap_) {
            tooDeep_ = true;
            return cap_ + 1;
        }
        if (parameters) {
            if (auto found = parameters->find(token); found != parameters->end()) {
                return found->second;
            }
        }
        const auto macro = macros_.find(token);
        if (macro == macros_.end() || expanding_.contains(token)) {
            return 1;
        }
        if (level >= limits_.maxNesting) {
            tooDeep_ = true;
            return cap_ + 1;
        }
        if (!macro->second.function) {
            if (auto known = sizes_.find(token); known != sizes_.end()) {
                return known->second;
            }
            expanding_.insert(token);
            const std::uint64_t size = count(macro->second.body, nullptr, level + 1);
            expanding_.erase(token);
            sizes_[token] = size;
            return size;
        }
        if (at + 1 >= tokens.size() || tokens[at + 1] != "(") {
            return 1; // a function-like macro's name alone is not expanded
        }
        const std::size_t end = closing(tokens, at + 1);
        // Each argument counts as what it expands to, each time its parameter is used.
        std::map<std::string_view, std::uint64_t> arguments;
        std::size_t parameter = 0;
        std::size_t start = at + 2;
        std::size_t depth = 0;
        for (std::size_t i = at + 2; i <= end && i <= tokens.size(); ++i) {
            const bool last = i == end || i == tokens.size();
            if (!last && tokens[i] == "(") {
                ++depth;
            } else if (!last && tokens[i] == ")") {
                --depth;
            }
            if (last || (depth == 0 && tokens[i] == ",")) {
                const Tokens argument(tokens.begin() + static_cast<std::ptrdiff_t>(start),
                                      tokens.begin() + static_cast<std::ptrdiff_t>(i));
                if (parameter < macro->second.parameters.size()) {
                    arguments[macro->second.parameters[parameter]] =
                        count(argument, parameters, level + 1);
                }
                ++parameter;
                start = i + 1;
            }
        }
        at = std::min(end, tokens.size() - 1);
        expanding_.insert(token);
        const std::uint64_t size = count(macro->second.body, &arguments, level + 1);
        expanding_.erase(token);
        return size;
    }

    std::uint64_t count(const Tokens& tokens,
                        const std::map<std::string_view, std::uint64_t>* parameters,
                        std::size_t level) {
        std::uint64_t total = 0;
        for (std::size_t at = 0; at < tokens.size() && total <= cap_; ++at) {
            total = add(total, expansion(tokens, at, parameters, level));
        }
        return total;
    }

    // One line of code: its tokens, macros expanded in count, along the open brackets.
    std::string code(const Tokens& tokens) {
        for (std::size_t at = 0; at < tokens.size(); ++at) {
            const std::string_view token = tokens[at];
            if (token == "(" || token == "[" || token == "{") {
                if (open_.size() >= limits_.maxNesting) {
                    return "brackets nest deeper than " + std::to_string(limits_.maxNesting);
                }
                // A block starts a statement: its path starts again. A bracket counts on the path.
                const bool block = token == "{";
                if (block) {
                    pathTokens_ = 0;
                    std::fill(open_.begin(), open_.end(), 0);
                }
                open_.push_back(block ? 0 : 1);
                pathTokens_ += block ? 0 : 1;
                expanded_ = add(expanded_, 1);
                continue;
            }
            if (token == ")" || token == "]" || token == "}") {
                if (!open_.empty()) {
                    pathTokens_ -= open_.back();
                    open_.pop_back();
                }
                // The bracketed expression is one operand of the one around it.
                if (!open_.empty()) {
                    open_.back() += 1;
                }
                pathTokens_ += 1;
                if (token == "}") {
                    pathTokens_ = 0;
                    std::fill(open_.begin(), open_.end(), 0);
                }
                expanded_ = add(expanded_, 1);
                continue;
            }
            if (token == ";" || token == ",") {
                // A new statement, or a new member of a list: the path starts again at this level
                // (at every level for a statement).
                if (token == ";") {
                    pathTokens_ = 0;
                    std::fill(open_.begin(), open_.end(), 0);
                } else if (!open_.empty()) {
                    pathTokens_ -= open_.back();
                    open_.back() = 0;
                } else {
                    pathTokens_ = 0;
                }
                expanded_ = add(expanded_, 1);
                continue;
            }
            const std::uint64_t size = expansion(tokens, at, nullptr, 0);
            if (tooDeep_) {
                return "its macros nest deeper than " + std::to_string(limits_.maxNesting) +
                       " levels or take too long to expand";
            }
            expanded_ = add(expanded_, size);
            if (expanded_ > cap_) {
                return "it stands for more than " + std::to_string(cap_) +
                       " tokens once its macros are expanded";
            }
            if (!open_.empty()) {
                open_.back() += size;
            }
            pathTokens_ += size;
            if (pathTokens_ > limits_.maxExpressionTokens) {
                return "an expression of more than " + std::to_string(limits_.maxExpressionTokens) +
                       " tokens";
            }
        }
        return {};
    }

    const ShaderSourceLimits& limits_;
    const std::uint64_t cap_;
    std::string text_;
    std::map<std::string_view, Macro, std::less<>> macros_;
    std::map<std::string_view, std::uint64_t, std::less<>> sizes_;
    std::set<std::string_view, std::less<>> expanding_;
    bool tooDeep_ = false;
    std::uint64_t steps_ = 0;
    std::uint64_t expanded_ = 0;
    // The tokens along the current path: in total, and since the last separator at each open
    // bracket.
    std::uint64_t pathTokens_ = 0;
    std::vector<std::uint64_t> open_;
};

} // namespace

std::string shaderSourceProblem(std::string_view source, const ShaderSourceLimits& limits) {
    if (source.size() > limits.maxBytes) {
        return "it is longer than " + std::to_string(limits.maxBytes) + " bytes";
    }
    return SourceMeter(limits).measure(source);
}

} // namespace glimra::engine::render
