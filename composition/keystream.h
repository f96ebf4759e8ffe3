#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The keystream that scrambles the composition resource.
//
// A multiply-with-carry generator with a 32-bit state word x and a 32-bit carry word c. One step
// computes t = x * 0xA24A392E + c in 64 bits; x becomes the low half of t and c the high half.
// Over a buffer of N bytes the generator starts at x = 0x3c91d4a7, c = 0x5e27b10f, is stepped N
// times, and then byte i (in increasing order) is XORed with the low 8 bits of x and the generator
// stepped once more. N = 0 does nothing. The transform is its own inverse.
//
// Held as one 64-bit word z = c * 2^32 + x, a step is z <- a * z mod m with a = 0xA24A392E and
// m = a * 2^32 - 1 (see keystream.cpp for why that holds on every state the generator reaches),
// so any distance along the stream is a modular power: the warm-up costs O(log N), and the
// XOR pass is cut into independent lanes that run side by side.

namespace glimra::composition {

// Descrambles (or scrambles) the buffer in place, using the fastest way this processor offers and,
// for large buffers, every core.
void applyKeystream(std::span<std::uint8_t> buffer);

namespace keystream {

inline constexpr std::uint32_t multiplier = 0xA24A392E;
inline constexpr std::uint32_t initialX = 0x3c91d4a7;
inline constexpr std::uint32_t initialC = 0x5e27b10f;
inline constexpr std::uint64_t initialState = (std::uint64_t{initialC} << 32) | initialX;
inline constexpr std::uint64_t modulus = (std::uint64_t{multiplier} << 32) - 1;

// One generator step on the packed state (carry in the high half, state word in the low half).
constexpr std::uint64_t step(std::uint64_t z) {
    return (z & 0xFFFFFFFFu) * multiplier + (z >> 32);
}

// The state `steps` steps after z, for 0 < z < modulus (every state the generator reaches from
// its initial state).
std::uint64_t advance(std::uint64_t z, std::uint64_t steps);

// The ways the XOR pass can run. Each gives the same bytes; they differ only in speed.
enum class Path : std::uint8_t {
    Plain,  // portable C++, several interleaved generators
    Avx2,   // 4 generators per 256-bit register
    Avx512, // 8 generators per 512-bit register (AVX-512 Foundation)
};

// Whether this processor (and its operating system) can run the path.
bool supported(Path path);

// The fastest supported path.
Path fastestPath();

struct Options {
    Path path = Path::Plain;
    // Threads to split the buffer across (at most 64); 0 chooses by size and core count. The bytes
    // written do not depend on the number.
    unsigned threads = 0;
};

// applyKeystream with a chosen path and thread count. A path the processor lacks runs as Plain.
void apply(std::span<std::uint8_t> buffer, const Options& options);

} // namespace keystream

} // namespace glimra::composition
