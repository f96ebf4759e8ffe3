// Compiled with -mavx512f; called only when the processor has AVX-512 Foundation.
#include "composition/keystream_kernels.h"

// GCC 12's AVX-512 intrinsics seed some results with a deliberately self-initialised value
// (_mm512_undefined_epi32), which its own flow analysis then reports when inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace glimra::composition::keystream::detail {
namespace {

constexpr std::size_t prefetchDistance = 8 * avx512Granule;

// One step of 8 generators: each 64-bit element holds carry:state, and t = state * a + carry is
// the next carry:state.
inline __m512i step(__m512i t, __m512i a) {
    return _mm512_add_epi64(_mm512_mul_epu32(t, a), _mm512_srli_epi64(t, 32));
}

// Shifts the low byte of each generator's state into the top of its accumulator element, then
// steps the generators. After eight calls, byte k of an element holds the k-th of those bytes.
template <std::size_t Vectors>
inline void gather(__m512i (&acc)[Vectors], __m512i (&state)[Vectors], __m512i a) {
#pragma GCC unroll 8
    for (std::size_t v = 0; v < Vectors; ++v) {
        acc[v] = _mm512_or_si512(_mm512_srli_epi64(acc[v], 8), _mm512_slli_epi64(state[v], 56));
        state[v] = step(state[v], a);
    }
}

// Transposes an 8 x 8 matrix of 64-bit elements held as 8 rows.
inline void transpose(__m512i (&r)[8]) {
    // Block b (128 bits) of t0 is (r0[2b], r1[2b]), of t1 (r0[2b + 1], r1[2b + 1]); likewise t2,
    // t3 for rows 2 and 3, and so on.
    const __m512i t0 = _mm512_unpacklo_epi64(r[0], r[1]);
    const __m512i t1 = _mm512_unpackhi_epi64(r[0], r[1]);
    const __m512i t2 = _mm512_unpacklo_epi64(r[2], r[3]);
    const __m512i t3 = _mm512_unpackhi_epi64(r[2], r[3]);
    const __m512i t4 = _mm512_unpacklo_epi64(r[4], r[5]);
    const __m512i t5 = _mm512_unpackhi_epi64(r[4], r[5]);
    const __m512i t6 = _mm512_unpacklo_epi64(r[6], r[7]);
    const __m512i t7 = _mm512_unpackhi_epi64(r[6], r[7]);
    // 0x44 takes blocks 0, 1 of each operand, 0xEE blocks 2, 3.
    const __m512i u0 = _mm512_shuffle_i64x2(t0, t2, 0x44);
    const __m512i u1 = _mm512_shuffle_i64x2(t1, t3, 0x44);
    const __m512i u2 = _mm512_shuffle_i64x2(t0, t2, 0xEE);
    const __m512i u3 = _mm512_shuffle_i64x2(t1, t3, 0xEE);
    const __m512i u4 = _mm512_shuffle_i64x2(t4, t6, 0x44);
    const __m512i u5 = _mm512_shuffle_i64x2(t5, t7, 0x44);
    const __m512i u6 = _mm512_shuffle_i64x2(t4, t6, 0xEE);
    const __m512i u7 = _mm512_shuffle_i64x2(t5, t7, 0xEE);
    // 0x88 takes blocks 0, 2 of each operand, 0xDD blocks 1, 3: one column each.
    r[0] = _mm512_shuffle_i64x2(u0, u4, 0x88);
    r[1] = _mm512_shuffle_i64x2(u1, u5, 0x88);
    r[2] = _mm512_shuffle_i64x2(u0, u4, 0xDD);
    r[3] = _mm512_shuffle_i64x2(u1, u5, 0xDD);
    r[4] = _mm512_shuffle_i64x2(u2, u6, 0x88);
    r[5] = _mm512_shuffle_i64x2(u3, u7, 0x88);
    r[6] = _mm512_shuffle_i64x2(u2, u6, 0xDD);
    r[7] = _mm512_shuffle_i64x2(u3, u7, 0xDD);
}

template <std::size_t Vectors>
void xorLanes(std::uint8_t* data, std::size_t chunk, const std::uint64_t* starts) {
    const __m512i a = _mm512_set1_epi64(static_cast<long long>(kernelMultiplier));
    __m512i state[Vectors];
    __m512i acc[Vectors];
    for (std::size_t v = 0; v < Vectors; ++v) {
        state[v] = _mm512_loadu_si512(starts + 8 * v);
        acc[v] = _mm512_setzero_si512();
    }
    for (std::size_t offset = 0; offset < chunk; offset += avx512Granule) {
        // packed[v][k]: element j holds bytes 8k .. 8k + 7 of generator 8v + j's 64.
        __m512i packed[Vectors][8];
        for (int k = 0; k < 8; ++k) {
#pragma GCC unroll 8
            for (int byte = 0; byte < 8; ++byte) {
                gather(acc, state, a);
            }
            for (std::size_t v = 0; v < Vectors; ++v) {
                packed[v][k] = acc[v];
            }
        }
        for (std::size_t v = 0; v < Vectors; ++v) {
            transpose(packed[v]);
            for (std::size_t j = 0; j < 8; ++j) {
                std::uint8_t* p = data + (8 * v + j) * chunk + offset;
                _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), packed[v][j]));
                // Fetch ahead: the computation is long enough that the processor would
                // otherwise wait for memory at the start of each round. The address may lie past
                // the buffer, which a prefetch allows, so it is formed as a number.
                const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(p) + prefetchDistance;
                _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
            }
        }
    }
}

} // namespace

void xorLanesAvx512Wide(std::uint8_t* data, std::size_t chunk, const std::uint64_t* starts) {
    xorLanes<avx512WideLanes / 8>(data, chunk, starts);
}

void xorLanesAvx512Narrow(std::uint8_t* data, std::size_t chunk, const std::uint64_t* starts) {
    xorLanes<avx512NarrowLanes / 8>(data, chunk, starts);
}

} // namespace glimra::composition::keystream::detail
