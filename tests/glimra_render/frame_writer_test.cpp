// The frame writer: every frame handed over reaches its own file whole, failures are reported in
// frame order, and nothing is held beyond what a frame size allows.

#include "engine/render/image_codec.h"
#include "tools/glimra-render/frame_writer.h"
#include "tools/glimra-render/options.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace glimra::render_tool {
namespace {

namespace fs = std::filesystem;

// A frame whose size and pixels tell it from its neighbours.
Frame numberedFrame(const fs::path& file, int number) {
    Frame frame{file.string(), 1 + number % 7, 1 + number % 5, {}};
    for (int i = 0; i < frame.width * frame.height; ++i) {
        for (int channel = 0; channel < 4; ++channel) {
            frame.rgba.push_back(static_cast<std::uint8_t>(number * 31 + i * 7 + channel * 60));
        }
    }
    return frame;
}

// The pixels in a PNG file, or nothing when it is missing or unreadable.
std::vector<std::uint8_t> pixelsIn(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)),
                                          std::istreambuf_iterator<char>());
    std::string error;
    const engine::ImageRef image = engine::render::decodeImage(bytes, &error);
    return image ? image->pixels() : std::vector<std::uint8_t>();
}

class FrameWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("glimra-frame-writer-test-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

TEST_F(FrameWriterTest, WritesEveryFrameWholeUnderItsOwnName) {
    constexpr int frames = 40;
    std::vector<Frame> sent;
    {
        FrameWriter writer(fastCompression, 3, 2);
        for (int number = 0; number < frames; ++number) {
            sent.push_back(
                numberedFrame(folder_ / ("f-" + std::to_string(number) + ".png"), number));
            ASSERT_TRUE(writer.write(sent.back()));
        }
        EXPECT_TRUE(writer.finish().empty());
    }
    for (const Frame& frame : sent) {
        EXPECT_EQ(pixelsIn(frame.file), frame.rgba) << frame.file;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), frames);
}

// The frames before a failure are written, each failure names its file, in frame order however
// the workers finished, and once a failure is known the writer takes no more frames; whatever it
// took is written or reported, never lost. With one worker, frames are written in turn, so the
// failure is known by the time the frames in flight after it are handed over.
TEST_F(FrameWriterTest, ReportsFailuresInFrameOrderAndThenTakesNoMore) {
    constexpr int frames = 200;
    const fs::path missing = folder_ / "missing";
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        constexpr std::size_t maxInFlight = 4;
        std::vector<Frame> handedOver;
        std::vector<std::string> messages;
        {
            FrameWriter writer(fastCompression, workers, maxInFlight);
            for (int number = 0; number < frames; ++number) {
                const bool fails = number == 4 || number == 5;
                Frame frame = numberedFrame(
                    (fails ? missing : folder_) / ("f-" + std::to_string(number) + ".png"), number);
                if (!writer.write(frame)) {
                    break;
                }
                handedOver.push_back(std::move(frame));
            }
            messages = writer.finish();
            EXPECT_FALSE(writer.write(numberedFrame(folder_ / "late.png", 0)));
        }
        ASSERT_GE(handedOver.size(), 5U) << "no frame failed before the fifth";
        if (workers == 1) {
            EXPECT_LE(handedOver.size(), 5 + maxInFlight - 1);
        }
        std::vector<std::string> expected;
        for (const Frame& frame : handedOver) {
            if (fs::path(frame.file).parent_path() == missing) {
                expected.push_back("cannot write " + frame.file + ": No such file or directory");
            } else {
                EXPECT_EQ(pixelsIn(frame.file), frame.rgba) << frame.file;
            }
        }
        EXPECT_EQ(messages, expected);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(handedOver.size() - expected.size()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
}

// A write that fails part-way, on a device that is always full: the reason is given and the
// device itself is left alone.
TEST(FrameWriterFile, AFullDeviceIsReportedAndKept) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    std::string error;
    EXPECT_FALSE(writeFile("/dev/full", std::vector<std::uint8_t>(100000, 1), error));
    EXPECT_EQ(error, "No space left on device");
    EXPECT_TRUE(fs::exists("/dev/full"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// A worker a core and a frame more in flight; at least one frame, and no more than fit in the
// memory set aside (512 MiB for pixels and working memory, twice the pixels a frame).
TEST(FrameWriterSizing, BoundsFramesInFlightByCoresAndMemory) {
    struct Case {
        std::size_t pixels;
        std::size_t cores;
        int workers;
        std::size_t maxInFlight;
    };
    const Case cases[] = {
        {1920 * 1080, 2, 2, 3},
        {1920 * 1080, 1, 1, 2},
        {1920 * 1080, 0, 1, 2},
        {1920 * 1080, 64, 32, 32},
        {std::size_t{16} << 20, 8, 4, 4}, // 64 MiB of pixels a frame
        {std::size_t{64} << 20, 8, 1, 1},
        {std::size_t{200} << 20, 8, 1, 1},
        {0, 4, 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pixels) + " pixels, " + std::to_string(c.cores) + " cores");
        const FrameWriter::Sizing sizing = FrameWriter::sizingFor(c.pixels, c.cores);
        EXPECT_EQ(sizing.workers, c.workers);
        EXPECT_EQ(sizing.maxInFlight, c.maxInFlight);
    }
    EXPECT_GE(FrameWriter::availableCores(), 1U);
}

} // namespace
} // namespace glimra::render_tool
