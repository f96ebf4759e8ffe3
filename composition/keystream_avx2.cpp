// Compiled with -mavx2; called only when the processor has AVX2.
#include "composition/keystream_kernels.h"

#include <immintrin.h>

namespace glimra::composition::keystream::detail {
namespace {

// One step of 4 generators: each 64-bit element holds carry:state, and t = state * a + carry is
// the next carry:state.
inline __m256i step(__m256i t, __m256i a) {
    return _mm256_add_epi64(_mm256_mul_epu32(t, a), _mm256_srli_epi64(t, 32));
}

// Shuffle control that moves byte 0 of each 64-bit element to byte `Byte` of it and clears the
// others (a control byte of 0x80 writes zero).
template <int Byte> inline __m256i byteMover() {
    constexpr unsigned long long shift = 8 * Byte;
    constexpr unsigned long long even = 0x8080808080808080ULL & ~(0xFFULL << shift);
    constexpr unsigned long long odd = even | (0x08ULL << shift);
    return _mm256_setr_epi64x(static_cast<long long>(even), static_cast<long long>(odd),
                              static_cast<long long>(even), static_cast<long long>(odd));
}

// Puts the low byte of each generator's state into byte `Byte` of its accumulator element, then
// steps the generators.
template <int Byte, std::size_t Vectors>
inline void gather(__m256i (&acc)[Vectors], __m256i (&state)[Vectors], __m256i a) {
    const __m256i mover = byteMover<Byte>();
#pragma GCC unroll 8
    for (std::size_t v = 0; v < Vectors; ++v) {
        const __m256i moved = _mm256_shuffle_epi8(state[v], mover);
        acc[v] = Byte == 0 ? moved : _mm256_or_si256(acc[v], moved);
        state[v] = step(state[v], a);
    }
}

// Transposes a 4 x 4 matrix of 64-bit elements held as 4 rows.
inline void transpose(__m256i (&r)[4]) {
    const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]); // r00 r10 r02 r12
    const __m256i t1 = _mm256_unpackhi_epi64(r[0], r[1]); // r01 r11 r03 r13
    const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]); // r20 r30 r22 r32
    const __m256i t3 = _mm256_unpackhi_epi64(r[2], r[3]); // r21 r31 r23 r33
    r[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
    r[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
    r[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
    r[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
}

template <std::size_t Vectors>
void xorLanes(std::uint8_t* data, std::size_t chunk, const std::uint64_t* starts) {
    const __m256i a = _mm256_set1_epi64x(static_cast<long long>(kernelMultiplier));
    __m256i state[Vectors];
    for (std::size_t v = 0; v < Vectors; ++v) {
        state[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(starts + 4 * v));
    }
    for (std::size_t offset = 0; offset < chunk; offset += avx2Granule) {
        // packed[v][k]: element j holds bytes 8k .. 8k + 7 of generator 4v + j's 32.
        __m256i packed[Vectors][4];
        for (int k = 0; k < 4; ++k) {
            __m256i acc[Vectors];
            gather<0>(acc, state, a);
            gather<1>(acc, state, a);
            gather<2>(acc, state, a);
            gather<3>(acc, state, a);
            gather<4>(acc, state, a);
            gather<5>(acc, state, a);
            gather<6>(acc, state, a);
            gather<7>(acc, state, a);
            for (std::size_t v = 0; v < Vectors; ++v) {
                packed[v][k] = acc[v];
            }
        }
        for (std::size_t v = 0; v < Vectors; ++v) {
            transpose(packed[v]);
            for (std::size_t j = 0; j < 4; ++j) {
                auto* p = reinterpret_cast<__m256i*>(data + (4 * v + j) * chunk + offset);
                _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), packed[v][j]));
            }
        }
    }
}

} // namespace

void xorLanesAvx2Wide(std::uint8_t* data, std::size_t chunk, const std::uint64_t* starts) {
    xorLanes<avx2WideLanes / 4>(data, chunk, starts);
}

void xorLanesAvx2Narrow(std::uint8_t* data, std::size_t chunk, const std::uint64_t* starts) {
    xorLanes<avx2NarrowLanes / 4>(data, chunk, starts);
}

} // namespace glimra::composition::keystream::detail
