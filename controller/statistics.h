#pragma once

#include "platform/appkit/display_link.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The player's statistics, asked for with the environment variable GLIMRA_STATS
// (docs/statistics.md): how long start-up took to reach each of its phases, and how evenly and how
// cheaply frames came. Recording is cheap and never allocates: durations go into histograms of a
// fixed size made with the statistics, so memory stays the same however long the player runs.
// The report is two lines, written once, when the application quits.

namespace glimra::controller {

// Notes the time the process started: the first thing main() does. A process that never notes it
// (a test) counts from the kernel's start time of the process instead.
void noteProcessStart();

// Durations in nanoseconds, counted in buckets of a fixed logarithmic scale: one bucket per
// nanosecond below 256 ns, above that 128 buckets per doubling, so a bucket spans less than 0.8%
// of the durations in it. Each bucket also keeps the sum of its durations: a percentile is the
// mean of its bucket, within 0.8% of the true value and exact when the bucket's durations are all
// alike. Durations from 2^40 ns (about 18 minutes) up share the last bucket; the smallest and the
// largest are also kept exactly. A negative duration (a clock that went back) counts as 0. Not
// thread-safe on its own.
class DurationHistogram {
public:
    void record(std::int64_t nanoseconds);

    std::uint64_t count() const { return count_; }
    // Nullopt when nothing was recorded.
    std::optional<std::int64_t> max() const;
    // The duration that a fraction p (0..1) of the recorded ones do not exceed, by nearest rank:
    // the mean of the bucket holding it.
    // Nullopt when nothing was recorded.
    std::optional<double> percentile(double p) const;

    static constexpr int kSubBucketBits = 7;
    static constexpr std::int64_t kLongest = (std::int64_t{1} << 40) - 1;
    static constexpr std::size_t kBucketCount = (std::size_t{40 - kSubBucketBits} + 1)
                                                << kSubBucketBits;

private:
    static std::size_t bucketOf(std::uint64_t nanoseconds);

    std::array<std::uint64_t, kBucketCount> counts_{};
    std::array<std::uint64_t, kBucketCount> sums_{};
    std::uint64_t count_ = 0;
    std::int64_t min_ = 0;
    std::int64_t max_ = 0;
};

// Where GLIMRA_STATS sends the report: standard error, or appended to a file.
struct StatisticsDestination {
    bool standardError = true;
    std::string path;

    // Off (nullopt) for a value that is unset, empty or "0"; standard error for "1"; any other
    // value names the file.
    static std::optional<StatisticsDestination> fromValue(const char* value);
};

class PlayerStatistics {
public:
    // The phases of start-up, in the order they happen.
    enum class Phase : std::uint8_t {
        PlugInsLoaded,   // the bundle's plug-ins are loaded
        CompositionRead, // the composition is read and descrambled
        WindowShown,     // the window is brought to the front
        FirstFrame,      // after that, a first frame of the composition is presented on screen
    };
    static constexpr std::size_t kPhaseCount = 4;

    explicit PlayerStatistics(StatisticsDestination destination);
    // The statistics GLIMRA_STATS asks for; null when it is off.
    static std::unique_ptr<PlayerStatistics> fromEnvironment();

    // The clock everything is measured on: the monotonic clock, in nanoseconds.
    static std::int64_t now();

    // The phase is reached now; only its first time counts. Any thread.
    void markPhase(Phase phase);
    // Milliseconds from the process's start to the phase; nullopt when it has not happened.
    std::optional<double> phaseMilliseconds(Phase phase) const;

    // How long the steps of a frame took, in nanoseconds: the player's own work, outside the
    // renderer and the flush; the renderer's (evaluating the composition and issuing its drawing);
    // the flush (finishing the drawing and presenting it in the window).
    struct FrameDurations {
        std::int64_t player = 0;
        std::int64_t render = 0;
        std::int64_t flush = 0;
    };

    // A frame was rendered: its flush ended at flushed (now()), it was rendered for timeStamp
    // (may be null), and its steps took durations. onScreen: the frame drew the composition and was
    // presented in a window on screen. The first such frame after the window was shown marks
    // Phase::FirstFrame; frames finished while the window is not yet on screen do not.
    // stampIsCurrent: the stamp is the refresh under way (a notification frame's), not the one the
    // frame is for (a display link frame's), so the frame shows at the refresh after it. Any
    // thread.
    void recordFrame(std::int64_t flushed, const appkit::CVTimeStamp* timeStamp,
                     const FrameDurations& durations, bool onScreen, bool stampIsCurrent = false);
    // The display link woke for a refresh lateNanoseconds after the refresh's time.
    void recordWake(std::int64_t lateNanoseconds);

    std::uint64_t frameCount() const;
    std::uint64_t skippedRefreshes() const;
    // The player's own work per frame, in nanoseconds, at the fraction p; nullopt with no frame.
    std::optional<double> playerPercentile(double p) const;

    // The two report lines, each ending in a newline.
    std::string report() const;
    // Writes the report to its destination, the first time only: appended to the file in one
    // write, or, when the file cannot be written, on standard error after one log line saying so.
    void reportOnce();

private:
    const StatisticsDestination destination_;
    std::int64_t processStart_ = 0;              // on the clock of now()
    std::optional<double> processStartToMainMs_; // kernel start to main(), when both known
    std::array<std::atomic<std::int64_t>, kPhaseCount> phases_;
    std::atomic<bool> reported_{false};

    mutable std::mutex mutex_; // the frame figures below
    DurationHistogram intervals_;
    DurationHistogram player_;
    DurationHistogram render_;
    DurationHistogram flush_;
    DurationHistogram wakes_;
    std::uint64_t frames_ = 0;
    std::uint64_t skipped_ = 0;
    std::optional<std::int64_t> lastFlush_;
    // The video time of the refresh the latest frame shows at, when its stamp had one, with the
    // stamp's scale.
    std::optional<std::int64_t> lastVideoTime_;
    std::int32_t lastVideoTimeScale_ = 0;
};

} // namespace glimra::controller
