#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What a Shader patch hands the OpenGL driver is bounded first. A driver's compiler is not written
// for hostile text: it recurses over expressions (a long enough chain of operators overflows its
// stack) and expands macros without limit (thirty #defines, each using the previous one twice,
// make a billion tokens). The source is measured here, with its macros expanded in count only,
// and refused before the driver sees it when it passes one of these bounds.

namespace glimra::engine::render {

struct ShaderSourceLimits {
    // Bytes of source.
    std::size_t maxBytes = std::size_t{256} << 10;
    // Tokens the source stands for once every macro is expanded.
    std::size_t maxExpandedTokens = std::size_t{1} << 18;
    // Tokens along one path of an expression: the tokens since the last ',' or ';' at each level
    // of brackets, added up over the brackets that are open, macros counted as what they expand
    // to. It bounds the depth of the expression tree a compiler builds.
    std::size_t maxExpressionTokens = 2048;
    // Brackets open at once, and macros expanding within macros.
    std::size_t maxNesting = 64;
};

// Why the source must not be compiled, in a few words; empty when it may be.
std::string shaderSourceProblem(std::string_view source, const ShaderSourceLimits& limits = {});

} // namespace glimra::engine::render
