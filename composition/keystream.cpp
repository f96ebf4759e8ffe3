#include "composition/keystream.h"

#include "composition/keystream_kernels.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <vector>

// Why a step is a multiplication modulo m.
//
// Write b = 2^32 and pack the generator as z = c * b + x with 0 <= x < b. The step computes
// t = a * x + c and unpacks it into c' * b + x', so the packed successor is z' = t = a * x + c.
// Since a * b = m + 1, a * b = 1 (mod m), and therefore
//     a * z = a * c * b + a * x = c + a * x = z'   (mod m)
// for every state. z' is the reduced residue (a * z) mod m exactly when z' < m. Take any z with
// 0 < z < m; then c <= a - 1, so z' = a * x + c <= a * (b - 1) + a - 1 = m, with equality only at
// x = b - 1, c = a - 1, which is z = m itself. Hence z' < m; z' != 0 because a is invertible
// modulo m and z is not 0 modulo m. So the set 0 < z < m is closed under the step, and on it the
// step is z' = (a * z) mod m. The initial state 0x5e27b10f3c91d4a7 lies in it
// (m = 0xa24a392dffffffff), so does every state the keystream ever reaches, and the state after k
// steps is (a^k * z) mod m.
//
// Outside that set the two views part: z = 0 and z = m are fixed points of the generator (the
// multiplication would send m to 0), and a carry of a or more gives z > m. None of these states
// is reachable from the initial one.

namespace glimra::composition {

namespace keystream {
namespace {

__extension__ typedef unsigned __int128 Wide;

// Jumps multiply modulo m in Montgomery form with R = 2^64, which needs no division: m is odd.
// A jump multiplier is kept as J * R mod m; multiplying a plain state by it gives a plain state,
// montgomeryMultiply(z, J * R mod m) = z * J mod m.

// -m^-1 mod 2^64, by Newton's iteration (each round doubles the correct low bits, from 3).
constexpr std::uint64_t negativeInverse() {
    std::uint64_t inverse = modulus;
    for (int i = 0; i < 5; ++i) {
        inverse *= 2 - modulus * inverse;
    }
    return 0 - inverse;
}
constexpr std::uint64_t montgomeryFactor = negativeInverse();
static_assert(modulus * montgomeryFactor == 0 - std::uint64_t{1});

// x * y / R mod m, for x, y < m.
constexpr std::uint64_t montgomeryMultiply(std::uint64_t x, std::uint64_t y) {
    const Wide product = static_cast<Wide>(x) * y;
    const auto low = static_cast<std::uint64_t>(product);
    const Wide correction = static_cast<Wide>(low * montgomeryFactor) * modulus;
    // product + correction is a multiple of R below 2 * m * R; its low halves sum to 0 mod R and
    // carry exactly when the product's low half is not 0.
    const Wide sum = (product >> 64) + (correction >> 64) + (low != 0 ? 1 : 0);
    return static_cast<std::uint64_t>(sum >= modulus ? sum - modulus : sum);
}

// R mod m (1 in Montgomery form) and a * R mod m. Since m > 2^63, R mod m = R - m.
constexpr std::uint64_t montgomeryOne = 0 - modulus;
constexpr std::uint64_t montgomeryMultiplier =
    static_cast<std::uint64_t>((static_cast<Wide>(multiplier) << 64) % modulus);

// a^steps * R mod m: the multiplier that moves a state `steps` steps on.
constexpr std::uint64_t jump(std::uint64_t steps) {
    std::uint64_t result = montgomeryOne;
    std::uint64_t power = montgomeryMultiplier;
    while (steps != 0) {
        if ((steps & 1) != 0) {
            result = montgomeryMultiply(result, power);
        }
        power = montgomeryMultiply(power, power);
        steps >>= 1;
    }
    return result;
}

static_assert(montgomeryMultiply(initialState, jump(1)) == step(initialState));
static_assert(montgomeryMultiply(modulus - 1, jump(0)) == modulus - 1);

// The portable kernel: Lanes generators interleaved, one byte each per round, so the multiply
// chains overlap.
template <std::size_t Lanes>
void xorLanesPlain(std::uint8_t* data, std::size_t chunk, const std::uint64_t* starts) {
    std::array<std::uint64_t, Lanes> z;
    std::copy_n(starts, Lanes, z.begin());
    for (std::size_t i = 0; i < chunk; ++i) {
        for (std::size_t j = 0; j < Lanes; ++j) {
            data[j * chunk + i] ^= static_cast<std::uint8_t>(z[j]);
            z[j] = step(z[j]);
        }
    }
}

struct LaneKernel {
    std::size_t lanes;
    std::size_t granule;
    detail::LaneKernelFunction run;
};

constexpr std::size_t maxLanes = detail::avx512WideLanes;

constexpr LaneKernel plainKernels[] = {
    {8, 1, xorLanesPlain<8>},
    {1, 1, xorLanesPlain<1>},
};

#if GLIMRA_KEYSTREAM_X86
constexpr LaneKernel avx2Kernels[] = {
    {detail::avx2WideLanes, detail::avx2Granule, detail::xorLanesAvx2Wide},
    {detail::avx2NarrowLanes, detail::avx2Granule, detail::xorLanesAvx2Narrow},
};
constexpr LaneKernel avx512Kernels[] = {
    {detail::avx512WideLanes, detail::avx512Granule, detail::xorLanesAvx512Wide},
    {detail::avx512NarrowLanes, detail::avx512Granule, detail::xorLanesAvx512Narrow},
};
#endif

static_assert(detail::kernelMultiplier == multiplier);

// Each kernel pass covers a tile of `lanes` chunks of at most this many bytes. Small tiles keep
// the lanes' bytes close together in the caches; the odd number of 64-byte lines per chunk keeps
// the lanes' current lines in different cache sets.
constexpr std::size_t maxChunk = 65 * 64;

// Runs one kernel over as much of [data, data + size) as it can take in whole granules per lane,
// tile by tile, starting at state z. Returns the bytes done and leaves z at the state after them.
std::size_t runKernel(const LaneKernel& kernel, std::uint8_t* data, std::size_t size,
                      std::uint64_t& z) {
    const std::size_t tileGranules = kernel.lanes * kernel.granule;
    std::size_t done = 0;
    std::size_t chunkOfJump = 0;
    std::uint64_t chunkJump = 0;
    std::array<std::uint64_t, maxLanes> starts{};
    for (;;) {
        const std::size_t chunk =
            std::min(maxChunk / kernel.granule, (size - done) / tileGranules) * kernel.granule;
        if (chunk == 0) {
            return done;
        }
        if (chunk != chunkOfJump) {
            chunkOfJump = chunk;
            chunkJump = jump(chunk);
        }
        starts[0] = z;
        for (std::size_t j = 1; j < kernel.lanes; ++j) {
            starts[j] = montgomeryMultiply(starts[j - 1], chunkJump);
        }
        kernel.run(data + done, chunk, starts.data());
        z = montgomeryMultiply(starts[kernel.lanes - 1], chunkJump);
        done += kernel.lanes * chunk;
    }
}

// XORs the stream from state z on into the range: the widest kernels of the path first, then the
// narrower ones and the portable ones on what is left.
void xorRange(std::uint8_t* data, std::size_t size, std::uint64_t z, Path path) {
    auto runAll = [&](const auto& kernels) {
        for (const LaneKernel& kernel : kernels) {
            const std::size_t done = runKernel(kernel, data, size, z);
            data += done;
            size -= done;
        }
    };
#if GLIMRA_KEYSTREAM_X86
    if (path == Path::Avx512) {
        runAll(avx512Kernels);
    }
    if (path == Path::Avx512 || path == Path::Avx2) {
        runAll(avx2Kernels);
    }
#else
    (void)path;
#endif
    runAll(plainKernels);
}

// Below this many bytes per thread, starting a thread costs more than it saves.
constexpr std::size_t minBytesPerThread = std::size_t{1} << 20;
// Threads split the buffer at multiples of this, so no two write the same cache line.
constexpr std::size_t threadAlignment = 4096;
// More threads than this are never started, whatever is asked for.
constexpr std::size_t maxThreads = 64;

unsigned automaticThreads(std::size_t size) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::clamp<std::size_t>(size / minBytesPerThread, 1, cores));
}

} // namespace

std::uint64_t advance(std::uint64_t z, std::uint64_t steps) {
    return montgomeryMultiply(z, jump(steps));
}

bool supported(Path path) {
    switch (path) {
    case Path::Plain:
        return true;
#if GLIMRA_KEYSTREAM_X86
    case Path::Avx2:
        return __builtin_cpu_supports("avx2");
    case Path::Avx512:
        return __builtin_cpu_supports("avx512f");
#else
    case Path::Avx2:
    case Path::Avx512:
        return false;
#endif
    }
    return false;
}

Path fastestPath() {
    static const Path fastest = supported(Path::Avx512) ? Path::Avx512
                                : supported(Path::Avx2) ? Path::Avx2
                                                        : Path::Plain;
    return fastest;
}

void apply(std::span<std::uint8_t> buffer, const Options& options) {
    const std::size_t size = buffer.size();
    if (size == 0) {
        return;
    }
    const Path path = supported(options.path) ? options.path : Path::Plain;
    // The state at byte 0: the warm-up of `size` steps.
    const std::uint64_t z = advance(initialState, size);

    const std::size_t threads = std::min<std::size_t>(
        maxThreads, options.threads != 0 ? options.threads : automaticThreads(size));
    const std::size_t share = size / threads + (size % threads != 0 ? 1 : 0);
    const std::size_t part = (share + threadAlignment - 1) / threadAlignment * threadAlignment;
    if (threads <= 1 || part >= size) {
        xorRange(buffer.data(), size, z, path);
        return;
    }

    std::vector<std::jthread> workers;
    workers.reserve(threads - 1);
    std::size_t offset = 0;
    for (; offset + part < size; offset += part) {
        const std::uint64_t partState = advance(z, offset);
        std::uint8_t* partData = buffer.data() + offset;
        try {
            workers.emplace_back([=] { xorRange(partData, part, partState, path); });
        } catch (const std::system_error&) {
            xorRange(partData, part, partState, path); // no thread to spare: do it here
        }
    }
    xorRange(buffer.data() + offset, size - offset, advance(z, offset), path);
}

} // namespace keystream

void applyKeystream(std::span<std::uint8_t> buffer) {
    keystream::apply(buffer, {keystream::fastestPath(), 0});
}

} // namespace glimra::composition
