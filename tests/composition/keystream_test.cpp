/*
 * Checks the keystream functions against referenceKeystream, a plain transcription of the
 * multiply-with-carry definition, and against fixed hex values. The ks::step and ks::advance tests
 * tie the packed 64-bit state to a multiplication modulo ks::modulus and to jumping ahead. The
 * path test runs every ks::Path this processor supports, over many sizes and thread counts,
 * against the reference. Further tests pin the empty and one-byte cases, that applying the stream
 * twice restores the input, and that the buffer's length sets where the stream starts.
 */
#include "composition/keystream.h"

#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace glimra::composition;
namespace ks = glimra::composition::keystream;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The keystream exactly as defined: N warm-up steps, then one step per byte.
void referenceKeystream(Bytes& buffer) {
    // An empty buffer gets no warm-up and no steps, so it comes back untouched.
    if (buffer.empty()) {
        return;
    }
    std::uint32_t x = 0x3c91d4a7;
    std::uint32_t c = 0x5e27b10f;
    // x is the output word and c the carry. Each step forms x times the multiplier plus c in 64
    // bits, keeps the low half as the new x and the high half as the next carry.
    auto stepOnce = [&] {
        const std::uint64_t t = std::uint64_t{x} * 0xA24A392E + c;
        x = static_cast<std::uint32_t>(t);
        c = static_cast<std::uint32_t>(t >> 32);
    };
    // The warm-up is as long as the buffer. A 16-byte buffer skips 16 states before its first byte
    // and a 17-byte one skips 17, which the length test relies on.
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        stepOnce();
    }
    // Each byte is XORed with the low eight bits of x before the state steps, so the step after
    // the last byte is never observed.
    for (std::uint8_t& byte : buffer) {
        byte ^= static_cast<std::uint8_t>(x & 0xFF);
        stepOnce();
    }
}

// Gives repeatable content: the same size and seed always give the same bytes, so a failure
// reproduces.
Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// XORing the stream onto zeros leaves the stream itself, so this returns the raw keystream for
// that length.
Bytes keystreamOf(std::size_t size) {
    Bytes bytes(size);
    applyKeystream(bytes);
    return bytes;
}

// Produces lower-case hex, high nibble first: the byte 0x1f becomes "1f".
std::string hex(const std::uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

} // namespace

// Values computed independently of this code base, by a direct transcription of the definition.
TEST(Keystream, MatchesIndependentlyComputedStreams) {
    // Each length has its own stream, because the warm-up equals the length. The 1-, 5- and
    // 16-byte prefixes are therefore unrelated.
    EXPECT_EQ(hex(keystreamOf(1).data(), 1), "11");
    EXPECT_EQ(hex(keystreamOf(5).data(), 5), "edff51e9d8");
    EXPECT_EQ(hex(keystreamOf(16).data(), 16), "df0323bc9c39c1b55f9fe15fbe65d5a2");
    const Bytes thousand = keystreamOf(1000);
    // The 1000-byte stream is checked at its first and at its last eight bytes (offset 992 = 1000
    // - 8).
    EXPECT_EQ(hex(thousand.data(), 8), "d4a7b1173fe8080f");
    EXPECT_EQ(hex(thousand.data() + 992, 8), "33fd85fd366f9c23");
    // An odd length, checked likewise at its start and at offset 4091 = 4099 - 8.
    const Bytes odd = keystreamOf(4099);
    EXPECT_EQ(hex(odd.data(), 8), "6cb394207c04c0c5");
    EXPECT_EQ(hex(odd.data() + 4091, 8), "b72903f8f55f1ab1");
    // A trillion steps is a count no loop here could step through, so only advance can reach the
    // expected state.
    EXPECT_EQ(ks::advance(ks::initialState, 1'000'000'000'000), 0x271a1cdd3e600139u);
}

TEST(Keystream, StepIsMultiplicationModuloMOnReachableStates) {
    // The product of a 64-bit state and the multiplier can exceed 64 bits, so mcg forms it in 128
    // bits before reducing modulo ks::modulus.
    __extension__ typedef unsigned __int128 Wide;
    auto mcg = [](std::uint64_t z) {
        return static_cast<std::uint64_t>(static_cast<Wide>(z) * ks::multiplier % ks::modulus);
    };
    // Along the stream itself.
    std::uint64_t z = ks::initialState;
    // The first million states from ks::initialState must each match mcg and stay below the
    // modulus. This shows the stream keeps out of the states where the two views part.
    for (int i = 0; i < 1'000'000; ++i) {
        const std::uint64_t next = ks::step(z);
        ASSERT_EQ(next, mcg(z)) << "after " << i << " steps";
        ASSERT_LT(next, ks::modulus);
        z = next;
    }
    // Anywhere in 0 < z < m, including its edges.
    std::mt19937_64 random(7);
    // Edge states: the two smallest, all ones in the low word with no carry, the two largest below
    // the modulus, and a carry one below the multiplier with a low word of zero and of nearly all
    // ones.
    std::vector<std::uint64_t> states = {1,
                                         2,
                                         0xFFFFFFFF,
                                         ks::modulus - 1,
                                         ks::modulus - 2,
                                         (std::uint64_t{ks::multiplier - 1} << 32),
                                         (std::uint64_t{ks::multiplier - 1} << 32) | 0xFFFFFFFE};
    for (int i = 0; i < 100'000; ++i) {
        // Maps any 64-bit draw into 1 .. m-1: the remainder lies in 0 .. m-2 and the +1 shifts it
        // up, so neither 0 nor m occurs.
        states.push_back(random() % (ks::modulus - 1) + 1);
    }
    for (std::uint64_t state : states) {
        ASSERT_EQ(ks::step(state), mcg(state)) << std::hex << state;
    }
    // Where the views part, on states the stream never reaches: m is a fixed point of the
    // generator but becomes 0 under the multiplication, and a carry of a or more exceeds m.
    EXPECT_EQ(ks::step(ks::modulus), ks::modulus);
    EXPECT_EQ(mcg(ks::modulus), 0u);
    EXPECT_NE(ks::step(0xFFFFFFFFFFFFFFFF), mcg(0xFFFFFFFFFFFFFFFF));
}

TEST(Keystream, AdvanceMatchesStepping) {
    std::uint64_t z = ks::initialState;
    // Starts at zero steps, so advance(initialState, 0) must return the state unchanged.
    for (std::uint64_t steps = 0; steps < 3000; ++steps) {
        ASSERT_EQ(ks::advance(ks::initialState, steps), z) << steps;
        z = ks::step(z);
    }
    const std::uint64_t start = 0x123456789ABCDEFu;
    z = start;
    for (int i = 0; i < 12345; ++i) {
        z = ks::step(z);
    }
    EXPECT_EQ(ks::advance(start, 12345), z);
    // Advancing must add up: 1,000,000,007 steps and then 999,999,993 steps must land where
    // 2,000,000,000 steps do.
    EXPECT_EQ(ks::advance(ks::advance(start, 1'000'000'007), 999'999'993),
              ks::advance(start, 2'000'000'000));
}

TEST(Keystream, EveryPathAndThreadCountMatchesTheReference) {
    // Sizes sit one below, at and one above powers of two, with a few odd values up to just over 3
    // MiB, so lengths that are no multiple of any power of two appear beside exact ones.
    const std::vector<std::size_t> sizes = {0,
                                            1,
                                            2,
                                            3,
                                            7,
                                            8,
                                            9,
                                            31,
                                            32,
                                            33,
                                            63,
                                            64,
                                            65,
                                            127,
                                            128,
                                            129,
                                            255,
                                            511,
                                            512,
                                            513,
                                            1023,
                                            1024,
                                            1025,
                                            2047,
                                            2048,
                                            2049,
                                            4095,
                                            4096,
                                            4097,
                                            8191,
                                            12345,
                                            16385,
                                            65535,
                                            65536,
                                            65543,
                                            99999,
                                            100003,
                                            size_t{1} << 20,
                                            (size_t{1} << 20) + 13,
                                            (size_t{3} << 20) + 4097};
    // Every path this processor runs; the log says which ran and which it lacks.
    std::vector<ks::Path> paths;
    std::string ran;
    std::string lacked;
    for (const auto& [path, name] :
         {std::pair{ks::Path::Plain, "plain"}, std::pair{ks::Path::Avx2, "AVX2"},
          std::pair{ks::Path::Avx512, "AVX-512"}}) {
        // Each path's name is appended to ran or lacked, comma-separated. Only supported paths are
        // run, since the others cannot execute on this processor.
        std::string& list = ks::supported(path) ? ran : lacked;
        list += list.empty() ? name : std::string(", ") + name;
        if (ks::supported(path)) {
            paths.push_back(path);
        }
    }
    std::printf("keystream paths tested: %s; not on this processor: %s\n", ran.c_str(),
                lacked.empty() ? "none" : lacked.c_str());
    // RecordProperty puts both lists into the test's XML report as well as the printed log.
    RecordProperty("paths_tested", ran);
    RecordProperty("paths_lacking", lacked);
    for (std::size_t size : sizes) {
        // Seeding by size gives each size different yet repeatable input. The expected bytes come
        // from the reference alone.
        const Bytes plain = randomBytes(size, static_cast<std::uint32_t>(size));
        Bytes expected = plain;
        referenceKeystream(expected);
        for (ks::Path path : paths) {
            // Each combination of path and thread count, 0 included, must reproduce the reference
            // byte for byte.
            for (unsigned threads : {1u, 2u, 3u, 5u, 0u}) {
                SCOPED_TRACE("size " + std::to_string(size) + ", path " +
                             std::to_string(static_cast<int>(path)) + ", threads " +
                             std::to_string(threads));
                Bytes buffer = plain;
                ks::apply(buffer, {path, threads});
                ASSERT_EQ(buffer, expected);
            }
        }
        // applyKeystream, called with no options, must agree with the reference too.
        Bytes buffer = plain;
        applyKeystream(buffer);
        ASSERT_EQ(buffer, expected) << "size " << size;
    }
}

TEST(Keystream, ZeroAndOneByte) {
    Bytes empty;
    applyKeystream(empty);
    EXPECT_TRUE(empty.empty());

    // One byte: one warm-up step, the byte takes x after it, one more step (unobservable).
    Bytes one = {0x5A};
    applyKeystream(one);
    const std::uint64_t afterOneStep = ks::step(ks::initialState);
    // The byte is XORed with the low eight bits of the 64-bit state after one step, matching the
    // reference's x & 0xFF.
    EXPECT_EQ(one[0], 0x5A ^ static_cast<std::uint8_t>(afterOneStep));
}

TEST(Keystream, IsItsOwnInverse) {
    // 5 << 20 is 5 MiB. Even the one-byte case changes, since the one-byte stream is 0x11 by the
    // first test. The second call has the same length and so the same stream, which undoes the
    // XOR.
    for (std::size_t size : {std::size_t{1}, std::size_t{777}, std::size_t{5} << 20}) {
        const Bytes plain = randomBytes(size, 99);
        Bytes buffer = plain;
        applyKeystream(buffer);
        EXPECT_NE(buffer, plain);
        applyKeystream(buffer);
        EXPECT_EQ(buffer, plain) << size;
    }
}

TEST(Keystream, LengthChangesTheStreamFromByteZero) {
    // Two files with the same beginning but different lengths are scrambled differently from
    // their first byte on: the stream of a 17-byte file is that of a 16-byte file moved by one.
    const Bytes sixteen = keystreamOf(16);
    const Bytes seventeen = keystreamOf(17);
    EXPECT_NE(Bytes(sixteen.begin(), sixteen.begin() + 8),
              Bytes(seventeen.begin(), seventeen.begin() + 8));
    EXPECT_EQ(Bytes(sixteen.begin() + 1, sixteen.end()),
              Bytes(seventeen.begin(), seventeen.begin() + 15));
}
