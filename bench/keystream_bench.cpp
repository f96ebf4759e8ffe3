// The keystream's XOR pass against the plain definition and against the floor of touching every
// byte once (XOR with a constant byte, in place, same thread count).
//
//   keystream_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include "composition/keystream.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace ks = glimra::composition::keystream;

namespace {

// The keystream as defined, one generator step at a time: N warm-up steps, then one per byte.
void naiveKeystream(std::uint8_t* data, std::size_t size) {
    std::uint32_t x = ks::initialX;
    std::uint32_t c = ks::initialC;
    auto step = [&] {
        const std::uint64_t t = std::uint64_t{x} * ks::multiplier + c;
        x = static_cast<std::uint32_t>(t);
        c = static_cast<std::uint32_t>(t >> 32);
    };
    for (std::size_t i = 0; i < size; ++i) {
        step();
    }
    for (std::size_t i = 0; i < size; ++i) {
        data[i] ^= static_cast<std::uint8_t>(x);
        step();
    }
}

// In 64-byte blocks, so the compiler uses the widest registers the build allows.
void constantXor(std::uint8_t* data, std::size_t size) {
    using Block = std::uint8_t __attribute__((vector_size(64)));
    const Block key = Block{} + std::uint8_t{0x5A};
    std::size_t i = 0;
    for (; i + sizeof(Block) <= size; i += sizeof(Block)) {
        Block block;
        std::memcpy(&block, data + i, sizeof block);
        block ^= key;
        std::memcpy(data + i, &block, sizeof block);
    }
    for (; i < size; ++i) {
        data[i] ^= 0x5A;
    }
}

// The floor split across threads the way the keystream splits its work.
void constantXorThreads(std::uint8_t* data, std::size_t size, unsigned threads) {
    if (threads <= 1) {
        constantXor(data, size);
        return;
    }
    const std::size_t part = (size / threads + 4095) / 4096 * 4096;
    std::vector<std::jthread> workers;
    std::size_t offset = 0;
    for (; offset + part < size; offset += part) {
        workers.emplace_back([=] { constantXor(data + offset, part); });
    }
    constantXor(data + offset, size - offset);
}

unsigned cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<std::uint8_t> buffer(const benchmark::State& state) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(state.range(0)), 0x33);
}

void finish(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    benchmark::DoNotOptimize(bytes.data());
}

void BM_Naive(benchmark::State& state) {
    auto bytes = buffer(state);
    for (auto _ : state) {
        naiveKeystream(bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    finish(state, bytes);
}

void BM_Fast(benchmark::State& state, ks::Path path, unsigned threads) {
    if (!ks::supported(path)) {
        state.SkipWithError("this processor lacks the instructions");
        return;
    }
    auto bytes = buffer(state);
    for (auto _ : state) {
        ks::apply(bytes, {path, threads});
        benchmark::ClobberMemory();
    }
    finish(state, bytes);
}

void BM_FastSingleThread(benchmark::State& state) {
    BM_Fast(state, ks::fastestPath(), 1);
}
void BM_FastAllCores(benchmark::State& state) {
    BM_Fast(state, ks::fastestPath(), cores());
}
void BM_FastAutomatic(benchmark::State& state) {
    BM_Fast(state, ks::fastestPath(), 0);
}
void BM_PathPlain(benchmark::State& state) {
    BM_Fast(state, ks::Path::Plain, 1);
}
void BM_PathAvx2(benchmark::State& state) {
    BM_Fast(state, ks::Path::Avx2, 1);
}
void BM_PathAvx512(benchmark::State& state) {
    BM_Fast(state, ks::Path::Avx512, 1);
}

void BM_FloorSingleThread(benchmark::State& state) {
    auto bytes = buffer(state);
    for (auto _ : state) {
        constantXor(bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    finish(state, bytes);
}

void BM_FloorAllCores(benchmark::State& state) {
    auto bytes = buffer(state);
    for (auto _ : state) {
        constantXorThreads(bytes.data(), bytes.size(), cores());
        benchmark::ClobberMemory();
    }
    finish(state, bytes);
}

// The sizes, and with --benchmark_repetitions the fastest repetition's times beside the mean and
// median (on a shared machine the fastest run is the one least disturbed; the byte rate on that
// row is the lowest of the repetitions, not the fastest run's).
void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(64 << 20);
    b->ComputeStatistics("fastest_time", [](const std::vector<double>& times) {
        return *std::min_element(times.begin(), times.end());
    });
}

} // namespace

BENCHMARK(BM_Naive)->Apply(sizes);
BENCHMARK(BM_FastSingleThread)->Apply(sizes);
BENCHMARK(BM_FloorSingleThread)->Apply(sizes);
BENCHMARK(BM_FastAllCores)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_FloorAllCores)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_FastAutomatic)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_PathPlain)->Apply(sizes);
BENCHMARK(BM_PathAvx2)->Apply(sizes);
BENCHMARK(BM_PathAvx512)->Apply(sizes);

BENCHMARK_MAIN();
