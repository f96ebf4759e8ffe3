#pragma once

#include <array>
#include <cstdlib>
#include <gtest/gtest.h>
#include <initializer_list>

// Checking rendered pixels: colours compared with a small tolerance, and probes given as a table
// of {x, y, colour}.

namespace glimra::test {

using Rgba = std::array<int, 4>;

inline ::testing::AssertionResult near(const Rgba& actual, const Rgba& expected,
                                       int tolerance = 2) {
    for (std::size_t c = 0; c < 4; ++c) {
        if (std::abs(actual[c] - expected[c]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "got (" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", "
                   << actual[3] << "), expected (" << expected[0] << ", " << expected[1] << ", "
                   << expected[2] << ", " << expected[3] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// One pixel to look at: y counts rows from the top.
struct PixelProbe {
    int x;
    int y;
    Rgba colour;
};

// Checks every probe against pixelAt(x, y); a failure names the probe's place.
template <class PixelAt>
void expectPixels(const PixelAt& pixelAt, std::initializer_list<PixelProbe> probes) {
    for (const PixelProbe& probe : probes) {
        EXPECT_TRUE(near(pixelAt(probe.x, probe.y), probe.colour))
            << "at (" << probe.x << ", " << probe.y << ")";
    }
}

} // namespace glimra::test
