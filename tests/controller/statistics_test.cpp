// The player's statistics (GLIMRA_STATS): the histograms they keep, the switch, the report the
// player writes when it quits, and the figures in it.
#include "controller/statistics.h"
#include "tests/controller/player_fixture.h"
#include "tests/engine/composition_builder.h"
#include "tests/foundation/test_support.h"

#include <cmath>
#include <cstdlib>
#include <gmock/gmock.h>
#include <map>
#include <sstream>
#include <vector>

namespace glimra::controller::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ---- The histogram ------------------------------------------------------------------------------

struct PercentileCase {
    const char* what;
    std::vector<std::int64_t> values;
    double p;
    double expected;
};

TEST(DurationHistogram, PercentilesLieWithinABucketOfTheTruth) {
    std::vector<std::int64_t> microseconds;
    for (std::int64_t i = 1; i <= 1000; ++i) {
        microseconds.push_back(i * 1000);
    }
    const std::int64_t beyond = DurationHistogram::kLongest * 2;
    const std::vector<PercentileCase> cases{
        {"median of 1..1000 us", microseconds, 0.5, 500'000},
        {"p99 of 1..1000 us", microseconds, 0.99, 990'000},
        {"the whole of 1..1000 us is the largest", microseconds, 1.0, 1'000'000},
        {"nothing below the first is the smallest", microseconds, 0.0, 1'000},
        {"short durations are exact", {3, 3, 7}, 0.5, 3},
        {"the top of short durations", {3, 3, 7}, 1.0, 7},
        {"a negative duration counts as zero", {-5, 10}, 0.0, 0},
        {"beyond the last bucket is kept exactly", {beyond}, 0.5, static_cast<double>(beyond)},
        {"one value is every percentile", {16'666'667}, 0.99, 16'666'667},
    };
    for (const auto& c : cases) {
        DurationHistogram histogram;
        for (const std::int64_t value : c.values) {
            histogram.record(value);
        }
        const auto found = histogram.percentile(c.p);
        ASSERT_TRUE(found) << c.what;
        EXPECT_NEAR(*found, c.expected, std::abs(c.expected) * 0.008 + 0.5) << c.what;
        EXPECT_EQ(histogram.count(), c.values.size()) << c.what;
    }
}

// Durations that are all alike (a display refreshing evenly) read exactly, not as their bucket.
TEST(DurationHistogram, AlikeDurationsReadExactly) {
    DurationHistogram histogram;
    for (int frame = 0; frame < 1000; ++frame) {
        histogram.record(16'666'667);
    }
    histogram.record(16'700'000); // in the same bucket, one in a thousand
    EXPECT_DOUBLE_EQ(*histogram.percentile(0.5), (16'666'667.0 * 1000 + 16'700'000) / 1001);
    histogram.record(33'333'333);
    EXPECT_DOUBLE_EQ(*histogram.percentile(1.0), 33'333'333);
    EXPECT_EQ(histogram.max(), 33'333'333);
}

TEST(DurationHistogram, EmptyHasNoFigures) {
    DurationHistogram histogram;
    EXPECT_FALSE(histogram.percentile(0.5));
    EXPECT_FALSE(histogram.max());
    histogram.record(42);
    EXPECT_EQ(histogram.max(), 42);
}

// Hours of frames (3 million at 60 Hz: 14 hours) go into the same fixed buckets.
TEST(DurationHistogram, HoursOfFrames) {
    DurationHistogram histogram;
    for (std::int64_t i = 0; i < 3'000'000; ++i) {
        histogram.record(16'000'000 + (i % 1000) * 1000);
    }
    EXPECT_EQ(histogram.count(), 3'000'000u);
    EXPECT_NEAR(*histogram.percentile(0.5), 16'500'000, 16'500'000 * 0.008);
}

// ---- The switch ---------------------------------------------------------------------------------

struct SwitchCase {
    const char* value;
    bool on;
    bool standardError;
};

TEST(StatisticsDestination, TheSwitchReads) {
    const std::vector<SwitchCase> cases{
        {nullptr, false, false},
        {"", false, false},
        {"0", false, false},
        {"1", true, true},
        {"/tmp/s.log", true, false},
        {"stats.log", true, false},
        {"00", true, false /*a file named 00*/},
    };
    for (const auto& c : cases) {
        const auto destination = StatisticsDestination::fromValue(c.value);
        EXPECT_EQ(destination.has_value(), c.on) << (c.value ? c.value : "(unset)");
        if (destination) {
            EXPECT_EQ(destination->standardError, c.standardError) << c.value;
            EXPECT_EQ(destination->path, c.standardError ? "" : c.value);
        }
    }
}

// ---- Frames -------------------------------------------------------------------------------------

appkit::CVTimeStamp refreshStamp(std::int64_t refresh) {
    appkit::CVTimeStamp stamp;
    stamp.videoTimeScale = 60000;
    stamp.videoTime = refresh * 1000;
    stamp.videoRefreshPeriod = 1000;
    stamp.flags = appkit::kCVTimeStampVideoTimeValid | appkit::kCVTimeStampVideoRefreshPeriodValid;
    return stamp;
}

struct SkipCase {
    const char* what;
    std::vector<std::int64_t> refreshes; // -1: a stamp without a video time
    std::uint64_t skipped;
};

// Refreshes missed are the whole periods between successive frames' video times, less one.
TEST(PlayerStatistics, SkippedRefreshesComeFromTheVideoTimes) {
    const std::vector<SkipCase> cases{
        {"every refresh", {1, 2, 3, 4}, 0},
        {"two missed", {1, 2, 5}, 2},
        {"the same refresh twice", {1, 1, 2}, 0},
        {"back in time starts afresh", {10, 4, 5, 7}, 1},
        {"an invalid stamp starts afresh", {1, -1, 9, 10}, 0},
    };
    for (const auto& c : cases) {
        PlayerStatistics statistics({});
        std::int64_t flushed = 0;
        for (const std::int64_t refresh : c.refreshes) {
            appkit::CVTimeStamp stamp = refreshStamp(refresh);
            if (refresh < 0) {
                stamp.flags = 0;
            }
            statistics.recordFrame(flushed += 16'000'000, &stamp, {.player = 1000}, true);
        }
        EXPECT_EQ(statistics.skippedRefreshes(), c.skipped) << c.what;
        EXPECT_EQ(statistics.frameCount(), c.refreshes.size()) << c.what;
    }
}

struct FirstFrameCase {
    const char* what;
    // In order: 'W' the window is brought to the front, 'o' a frame finished off screen, 'S' a
    // frame presented on screen.
    const char* events;
    int counted; // the frame (0, 1...) that marks the first frame; -1: none
};

// The first frame is the first presented on screen after the window was brought to the front:
// frames finished before the window system shows it do not count.
TEST(PlayerStatistics, TheFirstFrameIsTheFirstOnScreen) {
    const std::vector<FirstFrameCase> cases{
        {"on screen at once", "WSS", 0}, {"off screen until mapped", "WooS", 2},
        {"never on screen", "Woo", -1},  {"before the window, even on screen", "SoWoS", 3},
        {"no window", "SS", -1},
    };
    constexpr std::int64_t second = 1'000'000'000;
    for (const auto& c : cases) {
        PlayerStatistics statistics({});
        const std::int64_t base = PlayerStatistics::now();
        int frame = 0;
        for (const char* event = c.events; *event != 0; ++event) {
            if (*event == 'W') {
                statistics.markPhase(PlayerStatistics::Phase::WindowShown);
            } else {
                // Frame n ends its flush n + 1 seconds after the start of the case.
                statistics.recordFrame(base + (frame + 1) * second, nullptr, {.player = 1000},
                                       *event == 'S');
                ++frame;
            }
        }
        const auto firstFrame = statistics.phaseMilliseconds(PlayerStatistics::Phase::FirstFrame);
        const auto window = statistics.phaseMilliseconds(PlayerStatistics::Phase::WindowShown);
        if (c.counted < 0) {
            EXPECT_FALSE(firstFrame) << c.what;
            continue;
        }
        ASSERT_TRUE(firstFrame && window) << c.what;
        // The window came less than a second after the base: which frame counted shows in the
        // whole seconds between the two.
        EXPECT_EQ(static_cast<int>((*firstFrame - *window) / 1000.0), c.counted) << c.what;
    }
}

// The fields of a report line after its "glimra-stats: WHAT" head.
std::map<std::string, std::string> fieldsOf(const std::string& text, const std::string& what) {
    const std::string head = "glimra-stats: " + what + " ";
    std::map<std::string, std::string> fields;
    const std::size_t at = text.find(head);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no \"" << head << "\" line in: " << text;
        return fields;
    }
    const std::size_t end = text.find('\n', at);
    std::istringstream line(text.substr(at + head.size(), end - at - head.size()));
    for (std::string field; line >> field;) {
        const std::size_t equals = field.find('=');
        if (equals == std::string::npos) {
            ADD_FAILURE() << "not a key=value field: " << field;
            continue;
        }
        fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return fields;
}

double number(const std::map<std::string, std::string>& fields, const std::string& key) {
    const auto found = fields.find(key);
    if (found == fields.end() || found->second == "-") {
        ADD_FAILURE() << key << " has no figure";
        return std::nan("");
    }
    return std::stod(found->second);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Before anything happened, every figure that needs something to have happened reads "-".
TEST(PlayerStatistics, WhatNeverHappenedReadsAsADash) {
    const std::string report = PlayerStatistics({}).report();
    const auto startup = fieldsOf(report, "startup");
    for (const char* key : {"plugins_ms", "composition_ms", "window_ms", "first_frame_ms"}) {
        EXPECT_EQ(startup.at(key), "-") << key;
    }
    const auto frames = fieldsOf(report, "frames");
    EXPECT_EQ(frames.at("count"), "0");
    EXPECT_EQ(frames.at("skipped"), "0");
    for (const char* key : {"interval_median_ms", "interval_p99_ms", "interval_max_ms",
                            "player_median_us", "player_p99_us", "render_median_us",
                            "render_p99_us", "flush_median_us", "flush_p99_us"}) {
        EXPECT_EQ(frames.at(key), "-") << key;
    }
    EXPECT_THAT(report, ::testing::MatchesRegex("glimra-stats: startup [^\n]*\n"
                                                "glimra-stats: frames [^\n]*\n"));
}

// Each step of a frame has figures of its own, so that a late frame shows which step ran long:
// here the flush of the two slowest frames.
TEST(PlayerStatistics, EachStepOfAFrameHasItsOwnFigures) {
    PlayerStatistics statistics({});
    std::int64_t flushed = 0;
    for (int frame = 0; frame < 100; ++frame) {
        const bool slow = frame == 30 || frame == 70;
        statistics.recordFrame(
            flushed += 16'000'000, nullptr,
            {.player = 20'000, .render = 300'000, .flush = slow ? 12'000'000 : 4'000'000}, true);
    }
    const auto frames = fieldsOf(statistics.report(), "frames");
    struct Figure {
        const char* key;
        double microseconds;
    };
    // Alike durations read exactly; the 99th of 100 is the faster of the two slow ones.
    for (const Figure& figure : std::vector<Figure>{{"player_median_us", 20},
                                                    {"player_p99_us", 20},
                                                    {"render_median_us", 300},
                                                    {"render_p99_us", 300},
                                                    {"flush_median_us", 4000},
                                                    {"flush_p99_us", 12000}}) {
        EXPECT_DOUBLE_EQ(number(frames, figure.key), figure.microseconds) << figure.key;
    }
}

// ---- The player ---------------------------------------------------------------------------------

class Statistics : public PlayerTest {
protected:
    void TearDown() override {
        unsetenv("GLIMRA_STATS");
        PlayerTest::TearDown();
    }

    // Starts a player with GLIMRA_STATS set to value (nullptr: unset), after ending the one
    // before, if any, and notes how many frames set-up rendered.
    void startWith(const char* value) {
        controller.reset();
        app.reset();
        if (value == nullptr) {
            unsetenv("GLIMRA_STATS");
        } else {
            setenv("GLIMRA_STATS", value, 1);
        }
        start();
        setUpFrames = controller->statistics() ? controller->statistics()->frameCount() : 0;
    }

    std::uint64_t setUpFrames = 0;

    // The frames at 1, 2, ... seconds, each with what it queued for the main thread.
    void playFrames(int count) {
        for (int frame = 1; frame <= count; ++frame) {
            frameAt(frame);
        }
    }

    // The figures of a report: the phases in order, the frame count as expected.
    void expectSensibleReport(const std::string& report, std::uint64_t frames) const {
        const auto startup = fieldsOf(report, "startup");
        const double plugIns = number(startup, "plugins_ms");
        const double composition = number(startup, "composition_ms");
        const double window = number(startup, "window_ms");
        const double firstFrame = number(startup, "first_frame_ms");
        EXPECT_GE(plugIns, 0);
        EXPECT_LE(plugIns, composition);
        EXPECT_LE(composition, window);
        EXPECT_LE(window, firstFrame);
        const auto figures = fieldsOf(report, "frames");
        EXPECT_EQ(figures.at("count"), std::to_string(setUpFrames + frames));
        EXPECT_EQ(figures.at("skipped"), "0");
        const double median = number(figures, "interval_median_ms");
        EXPECT_GE(median, 0);
        EXPECT_LE(median, number(figures, "interval_p99_ms"));
        EXPECT_LE(number(figures, "interval_p99_ms"), number(figures, "interval_max_ms"));
        EXPECT_GT(number(figures, "player_median_us"), 0);
        EXPECT_LE(number(figures, "player_median_us"), number(figures, "player_p99_us"));
        for (const char* step : {"render", "flush"}) {
            const std::string key = step;
            EXPECT_GE(number(figures, key + "_median_us"), 0) << step;
            EXPECT_LE(number(figures, key + "_median_us"), number(figures, key + "_p99_us"))
                << step;
        }
    }
};

// Unset, empty or "0": no statistics are kept and nothing is reported.
TEST_F(Statistics, OffReportsNothing) {
    for (const char* value : {static_cast<const char*>(nullptr), "", "0"}) {
        glimra::test::StderrCapture captured;
        startWith(value);
        EXPECT_EQ(controller->statistics(), nullptr);
        playFrames(3);
        controller->applicationWillTerminate({});
        controller.reset();
        EXPECT_THAT(captured.text(), Not(HasSubstr("glimra-stats"))) << (value ? value : "unset");
    }
}

// "1": the two lines go to standard error when the application terminates, once, with the
// frames rendered counted (the will-terminate frame among them).
TEST_F(Statistics, TerminatingReportsOnStandardError) {
    glimra::test::StderrCapture captured;
    startWith("1");
    ASSERT_NE(controller->statistics(), nullptr);
    playFrames(5);
    controller->applicationWillTerminate({});
    controller.reset(); // the report is not written again
    const std::string text = captured.text();
    EXPECT_EQ(occurrences(text, "glimra-stats: startup "), 1u) << text;
    EXPECT_EQ(occurrences(text, "glimra-stats: frames "), 1u) << text;
    expectSensibleReport(text, 6);
}

// Without terminating (a main loop that ends), the report comes when the controller goes.
TEST_F(Statistics, TheControllerGoingReports) {
    glimra::test::StderrCapture captured;
    startWith("1");
    playFrames(2);
    controller.reset();
    EXPECT_EQ(fieldsOf(captured.text(), "frames").at("count"), std::to_string(setUpFrames + 2));
}

// Any other value names a file the report is appended to.
TEST_F(Statistics, AFileGetsEachReportAppended) {
    const glimra::test::TempDir folder;
    const std::string path = folder / "stats.log";
    glimra::test::writeFile(path, "an earlier line\n");
    for (int run = 1; run <= 2; ++run) {
        glimra::test::StderrCapture captured;
        startWith(path.c_str());
        playFrames(run * 3);
        controller->applicationWillTerminate({});
        EXPECT_THAT(captured.text(), Not(HasSubstr("glimra-stats")))
            << "all of it went to the file";
        const std::string text = glimra::test::readFile(path);
        EXPECT_TRUE(text.starts_with("an earlier line\nglimra-stats: startup ")) << text;
        EXPECT_EQ(occurrences(text, "\n"), 1u + 2u * static_cast<unsigned>(run)) << text;
        // The latest report is the last two lines.
        const std::size_t latest = text.rfind("glimra-stats: startup ");
        expectSensibleReport(text.substr(latest), static_cast<std::uint64_t>(run * 3 + 1));
    }
}

// A file that cannot be opened: one log line naming it, and the report on standard error.
TEST_F(Statistics, AnUnwritableFileFallsBackToStandardError) {
    const glimra::test::TempDir folder;
    for (const std::string& path : {folder / "missing/stats.log", folder.path()}) {
        glimra::test::StderrCapture captured;
        startWith(path.c_str());
        playFrames(2);
        controller->applicationWillTerminate({});
        const std::string text = captured.text();
        EXPECT_EQ(occurrences(text, "cannot be appended to " + path + " ("), 1u) << text;
        EXPECT_EQ(occurrences(text, "\n"), 3u) << "one log line and the report: " << text;
        expectSensibleReport(text, 3);
    }
}

// Frames from the display link: how late it woke for each refresh, and the refreshes it missed
// when it woke more than a period late.
TEST_F(Statistics, TheLinkReportsLateWakesAndMissedRefreshes) {
    const glimra::test::StderrCapture quiet; // the report when the controller goes
    startWith("1");
    constexpr std::int64_t late = 2'000'000; // 2 ms after each refresh
    constexpr std::int64_t period = 1'000'000'000 / 60;
    for (int wake = 1; wake <= 6; ++wake) {
        const auto deadline = clock->nextDeadline();
        ASSERT_TRUE(deadline);
        // The fourth wake comes three refreshes further on: the link skips them.
        clock->setNow(*deadline + late + (wake == 4 ? 3 * period : 0));
    }
    ASSERT_TRUE(clock->nextDeadline()); // the last frame is done
    appkit::CVDisplayLinkStop(controller->_displayLink);
    const auto figures = fieldsOf(controller->statistics()->report(), "frames");
    EXPECT_EQ(figures.at("count"), std::to_string(setUpFrames + 6));
    EXPECT_EQ(figures.at("skipped"), "3");
    // The link's clock is the test's: the figures are exact, to the nanosecond.
    EXPECT_NEAR(number(figures, "wake_late_median_us"), 2000, 0.002);
    EXPECT_NEAR(number(figures, "wake_late_p99_us"), (late + 3 * period) / 1000.0, 0.002);
}

// Each way the application quits writes the report, with every frame rendered counted: those the
// test rendered, and the notification frames on the way out. In a child process, since the
// player quits; the report goes to a file the test reads afterwards.
class Quitting : public Statistics {
protected:
    // The same file in this process and in the child, which runs the test afresh.
    const std::string path =
        std::string(std::getenv("GLIMRA_PLAYER_TEST_CONFIG")) + "/quitting-stats.log";

    void SetUp() override {
        std::remove(path.c_str());
        startWith(path.c_str());
        playFrames(3);
    }
    void TearDown() override {
        controller.reset();
        std::remove(path.c_str());
        Statistics::TearDown();
    }

    // The report the child wrote, with the frames the test rendered and those on the way out.
    void expectReported(std::uint64_t framesOnTheWay) {
        const std::string text = glimra::test::readFile(path);
        EXPECT_EQ(occurrences(text, "glimra-stats: frames "), 1u) << text;
        expectSensibleReport(text, 3 + framesOnTheWay);
    }
};

TEST_F(Quitting, Terminate) {
    EXPECT_EXIT(
        {
            appkit::NSApp->terminate(nullptr);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    expectReported(1);
}

TEST_F(Quitting, TheQuitCommand) {
    EXPECT_EXIT(
        {
            app->app().sendAction("terminate:", nullptr, nullptr);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    expectReported(1);
}

TEST_F(Quitting, ClosingTheWindow) {
    EXPECT_EXIT(
        {
            controller->appWindow->close();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    expectReported(2);
}

TEST_F(Quitting, TheCompositionsRequest) {
    EXPECT_EXIT(
        {
            requestApplication(
                engine::test::dict({{"applicationShouldTerminate", engine::test::yes()}}));
            frameAt(100);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    expectReported(2);
}

} // namespace
} // namespace glimra::controller::test
