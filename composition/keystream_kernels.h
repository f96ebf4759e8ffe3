#pragma once

#include <cstddef>
#include <cstdint>

// The vector kernels of the keystream's XOR pass. Each runs `lanes` generators side by side:
// generator j starts at starts[j] and XORs its stream into the `chunk` bytes at data + j * chunk.
// `chunk` must be a multiple of the kernel's granule.
//
// The kernels live in files compiled for their instruction sets. Those files include nothing but
// this header and the intrinsics, so no inline function of ours or of the standard library is
// compiled there with wider instructions and later picked by the linker for every caller.

namespace glimra::composition::keystream::detail {

using LaneKernelFunction = void (*)(std::uint8_t* data, std::size_t chunk,
                                    const std::uint64_t* starts);

inline constexpr std::uint64_t kernelMultiplier = 0xA24A392E;

// 8 generators per 512-bit register, 64 bytes per generator at a time.
inline constexpr std::size_t avx512Granule = 64;
inline constexpr std::size_t avx512WideLanes = 64;
inline constexpr std::size_t avx512NarrowLanes = 8;
void xorLanesAvx512Wide(std::uint8_t* data, std::size_t chunk, const std::uint64_t* starts);
void xorLanesAvx512Narrow(std::uint8_t* data, std::size_t chunk, const std::uint64_t* starts);

// 4 generators per 256-bit register, 32 bytes per generator at a time.
inline constexpr std::size_t avx2Granule = 32;
inline constexpr std::size_t avx2WideLanes = 16;
inline constexpr std::size_t avx2NarrowLanes = 4;
void xorLanesAvx2Wide(std::uint8_t* data, std::size_t chunk, const std::uint64_t* starts);
void xorLanesAvx2Narrow(std::uint8_t* data, std::size_t chunk, const std::uint64_t* starts);

} // namespace glimra::composition::keystream::detail
