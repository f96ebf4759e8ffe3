/*
 * Collects how long start-up took to reach each phase and how frames were timed, then writes both
 * once as a two-line report. noteProcessStart stores main()'s first steady-clock reading in a
 * process-wide atomic. The PlayerStatistics constructor reads that atomic, falling back to the
 * kernel's start time from /proc/self/stat moved onto the same clock. Phase times are atomics set
 * by compare-exchange, so only a first mark counts and no lock is taken. Frame figures are
 * DurationHistograms behind one mutex shared by the recorders, the accessors and report, and
 * reportOnce appends report's text to a file or standard error.
 */
#include "controller/statistics.h"

#include "platform/foundation/log.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <unistd.h>

namespace glimra::controller {

namespace {

// main()'s first clock reading, on the clock of PlayerStatistics::now(); -1 until noted.
std::atomic<std::int64_t> processStartReading{-1};

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t nanoseconds(const timespec& time) {
    // Seconds are widened to 64 bits before scaling, so {2 s, 500 ns} gives 2,000,000,500.
    return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

// The kernel's start time of this process on the clock of PlayerStatistics::now(), from the
// "starttime" field of /proc/self/stat (clock ticks since boot, on the boot-time clock, which
// also counts suspended time; the monotonic clock does not). Nullopt when it cannot be read.
std::optional<std::int64_t> kernelProcessStart() {
    // The stat line is read with a single read of at most 1024 bytes; fields that lie past what
    // was read are never seen, and the field loop below then returns nullopt.
    std::array<char, 1024> buffer{};
    const int file = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return std::nullopt;
    }
    const ssize_t length = ::read(file, buffer.data(), buffer.size());
    ::close(file);
    if (length <= 0) {
        return std::nullopt;
    }
    const std::string_view text(buffer.data(), static_cast<std::size_t>(length));
    // The command name, in parentheses, may hold spaces: fields are counted after its end. The
    // first field after it is the third; starttime is the 22nd.
    const std::size_t nameEnd = text.rfind(')');
    // rfind takes the last ')', so a command name that itself holds ')' still ends at the right
    // place; a line with no ')' at all is refused.
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(nameEnd + 1);
    // The counter starts at 0 for field 3, so field 22 is counter 19.
    constexpr int kStartTimeField = 22 - 3;
    // Each pass skips the spaces before a field and takes the field up to the next space; running
    // out of fields before counter 19 gives nullopt.
    for (int field = 0;; ++field) {
        const std::size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(begin);
        // find returns npos for the line's last field, so the field then runs to the end of the
        // text.
        const std::size_t end = std::min(rest.find(' '), rest.size());
        if (field == kStartTimeField) {
            std::uint64_t ticks = 0;
            const auto parsed = std::from_chars(rest.data(), rest.data() + end, ticks);
            const long ticksPerSecond = sysconf(_SC_CLK_TCK);
            timespec boot{};
            timespec monotonic{};
            // The parse must consume the whole field, so "123abc" is refused rather than read as
            // 123; a non-positive tick rate or a failing clock also gives nullopt.
            if (parsed.ec != std::errc() || parsed.ptr != rest.data() + end ||
                ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0 ||
                clock_gettime(CLOCK_MONOTONIC, &monotonic) != 0) {
                return std::nullopt;
            }
            const auto perSecond = static_cast<std::uint64_t>(ticksPerSecond);
            if (ticks / perSecond > static_cast<std::uint64_t>(boot.tv_sec)) {
                return std::nullopt; // a start after now: not a time to trust
            }
            // Whole seconds and the remaining ticks are converted separately so ticks are never
            // multiplied by a billion; with 100 ticks per second, 1234 ticks gives 12 s plus 34 ×
            // 1e9 / 100 = 340,000,000 ns.
            const auto started =
                static_cast<std::int64_t>(ticks / perSecond) * kNanosecondsPerSecond +
                static_cast<std::int64_t>((ticks % perSecond) *
                                          static_cast<std::uint64_t>(kNanosecondsPerSecond) /
                                          perSecond);
            // boot minus started is the process's age, suspended time included; taking it off the
            // monotonic reading places the start on that clock, e.g. boot 500 s, started 480 s,
            // monotonic 450 s gives 430 s.
            return nanoseconds(monotonic) - (nanoseconds(boot) - started);
        }
        rest.remove_prefix(end);
    }
}

// Milliseconds with three decimals, whatever the process's locale.
void appendMilliseconds(std::string& line, std::optional<double> value) {
    // A missing, NaN or infinite value prints as "-", so every key always has a value.
    if (!value || !std::isfinite(*value)) {
        line += '-';
        return;
    }
    std::array<char, 64> text{};
    // to_chars ignores the locale, so the decimal point is always '.'; 12.3456 prints as "12.346".
    const auto written =
        std::to_chars(text.data(), text.data() + text.size(), *value, std::chars_format::fixed, 3);
    line.append(text.data(), written.ptr);
}

// Each field is " key=value", the leading space separating it from the previous one.
void appendField(std::string& line, std::string_view key, std::optional<double> value) {
    line += ' ';
    line += key;
    line += '=';
    appendMilliseconds(line, value);
}

void appendCount(std::string& line, std::string_view key, std::uint64_t value) {
    line += ' ';
    line += key;
    line += '=';
    line += std::to_string(value);
}

// A missing value stays missing; 2,500,000 ns with a unit of 1e6 gives 2.5.
std::optional<double> scaled(std::optional<double> nanoseconds, double unit) {
    if (!nanoseconds) {
        return std::nullopt;
    }
    return *nanoseconds / unit;
}

// Writes all of text to the descriptor; false when it cannot.
bool writeAll(int descriptor, std::string_view text) {
    // Short writes are continued from where they stopped and EINTR is retried; any other failure
    // returns false with errno still set, which reportOnce reads.
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

void noteProcessStart() {
    std::int64_t unset = -1;
    // Only a call that finds the -1 sentinel stores its reading, so later calls leave the first
    // one in place.
    processStartReading.compare_exchange_strong(unset, PlayerStatistics::now());
}

// ---- DurationHistogram --------------------------------------------------------------------------

std::size_t DurationHistogram::bucketOf(std::uint64_t nanoseconds) {
    // Below 2 << 7 = 256 each nanosecond value is its own bucket.
    constexpr std::uint64_t kExact = std::uint64_t{2} << kSubBucketBits;
    if (nanoseconds < kExact) {
        return static_cast<std::size_t>(nanoseconds);
    }
    // shift keeps the top 8 bits, so value >> shift lies in 128..255; 1000 ns has bit width 10,
    // shift 2, 1000 >> 2 = 250, bucket 2 × 128 + 250 = 506; 256 lands in bucket 256, right after
    // 255, and kLongest in 4351, the last of kBucketCount.
    const int shift = static_cast<int>(std::bit_width(nanoseconds)) - 1 - kSubBucketBits;
    return (static_cast<std::size_t>(shift) << kSubBucketBits) +
           static_cast<std::size_t>(nanoseconds >> shift);
}

void DurationHistogram::record(std::int64_t nanoseconds) {
    // Negatives count as 0; capping at kLongest keeps the bucket index in range, while min_ and
    // max_ take the uncapped value so the extremes stay exact.
    const std::int64_t value = std::max<std::int64_t>(nanoseconds, 0);
    const std::int64_t kept = std::min(value, kLongest);
    const std::size_t bucket = bucketOf(static_cast<std::uint64_t>(kept));
    ++counts_[bucket];
    // kLongest times the most durations a bucket can count in any real run stays in 64 bits.
    sums_[bucket] += static_cast<std::uint64_t>(kept);
    // The first duration sets both extremes directly instead of comparing against their initial 0.
    min_ = count_ == 0 ? value : std::min(min_, value);
    max_ = count_ == 0 ? value : std::max(max_, value);
    ++count_;
}

std::optional<std::int64_t> DurationHistogram::max() const {
    if (count_ == 0) {
        return std::nullopt;
    }
    return max_;
}

std::optional<double> DurationHistogram::percentile(double p) const {
    if (count_ == 0) {
        return std::nullopt;
    }
    // A non-finite p is taken as 1, giving the largest bucket.
    const double clamped = std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 1.0;
    // Nearest rank, clamped to 1..count: 200 durations at p = 0.99 give rank 198, and p = 0 gives
    // rank 1.
    const auto rank = std::clamp<std::uint64_t>(
        static_cast<std::uint64_t>(std::ceil(clamped * static_cast<double>(count_))), 1, count_);
    std::uint64_t seen = 0;
    for (std::size_t bucket = 0; bucket < counts_.size(); ++bucket) {
        seen += counts_[bucket];
        if (seen >= rank) {
            const double mean =
                static_cast<double>(sums_[bucket]) / static_cast<double>(counts_[bucket]);
            // The bucket mean is held within the recorded extremes, so a bucket of capped
            // durations cannot report beyond max_.
            return std::clamp(mean, static_cast<double>(min_), static_cast<double>(max_));
        }
    }
    return static_cast<double>(max_);
}

// ---- StatisticsDestination ----------------------------------------------------------------------

std::optional<StatisticsDestination> StatisticsDestination::fromValue(const char* value) {
    // A null, empty or "0" value turns statistics off, "1" keeps the default standard error, and
    // any other text becomes the path with standardError false.
    if (value == nullptr || *value == '\0' || std::string_view(value) == "0") {
        return std::nullopt;
    }
    if (std::string_view(value) == "1") {
        return StatisticsDestination{};
    }
    return StatisticsDestination{false, value};
}

// ---- PlayerStatistics ---------------------------------------------------------------------------

PlayerStatistics::PlayerStatistics(StatisticsDestination destination)
    : destination_(std::move(destination)) {
    // The kernel start is read even when main() noted its start, to give exec_to_main_ms.
    const std::optional<std::int64_t> kernelStart = kernelProcessStart();
    const std::int64_t noted = processStartReading.load();
    if (noted >= 0) {
        processStart_ = noted;
        if (kernelStart) {
            // The gap from kernel start to main(), in milliseconds; it stays unset when the kernel
            // start cannot be read.
            processStartToMainMs_ = static_cast<double>(noted - *kernelStart) / 1e6;
        }
    } else {
        // Without a noted start, the kernel's start is used, else construction time.
        processStart_ = kernelStart.value_or(now());
    }
    for (auto& phase : phases_) {
        // -1 marks a phase not yet reached; markPhase and recordFrame only replace that value.
        phase.store(-1);
    }
}

std::unique_ptr<PlayerStatistics> PlayerStatistics::fromEnvironment() {
    auto destination = StatisticsDestination::fromValue(std::getenv("GLIMRA_STATS"));
    if (!destination) {
        return nullptr;
    }
    return std::make_unique<PlayerStatistics>(std::move(*destination));
}

std::int64_t PlayerStatistics::now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PlayerStatistics::markPhase(Phase phase) {
    std::int64_t unset = -1;
    // at() throws on an out-of-range phase, and the compare-exchange keeps the first time.
    phases_.at(static_cast<std::size_t>(phase)).compare_exchange_strong(unset, now());
}

std::optional<double> PlayerStatistics::phaseMilliseconds(Phase phase) const {
    const std::int64_t reached = phases_.at(static_cast<std::size_t>(phase)).load();
    if (reached < 0) {
        return std::nullopt;
    }
    // Nanoseconds since the process start over 1e6, e.g. 150,000,000 ns gives 150.0 ms.
    return static_cast<double>(reached - processStart_) / 1e6;
}

void PlayerStatistics::recordFrame(std::int64_t flushed, const appkit::CVTimeStamp* timeStamp,
                                   const FrameDurations& durations, bool onScreen,
                                   bool stampIsCurrent) {
    // FirstFrame uses the flush time rather than now(), needs WindowShown already marked, and is
    // set before the lock because phases are atomics.
    if (onScreen && phases_[static_cast<std::size_t>(Phase::WindowShown)].load() >= 0) {
        std::int64_t unset = -1;
        phases_[static_cast<std::size_t>(Phase::FirstFrame)].compare_exchange_strong(unset,
                                                                                     flushed);
    }
    std::lock_guard lock(mutex_);
    ++frames_;
    player_.record(durations.player);
    render_.record(durations.render);
    flush_.record(durations.flush);
    if (lastFlush_) {
        // Only frames after the first have an interval between consecutive flushes.
        intervals_.record(flushed - *lastFlush_);
    }
    lastFlush_ = flushed;

    // Refreshes missed: whole refresh periods between the refreshes successive frames show at,
    // less the one a frame is due. A frame shows at its stamp's refresh, or at the one after it
    // when the stamp is the refresh under way. A frame that goes back in video time starts the
    // count afresh from its own.
    constexpr std::uint64_t kNeeded =
        appkit::kCVTimeStampVideoTimeValid | appkit::kCVTimeStampVideoRefreshPeriodValid;
    // A stamp lacking video time, refresh period or a positive scale breaks the chain, so the next
    // frame counts no skips across the gap.
    if (timeStamp == nullptr || (timeStamp->flags & kNeeded) != kNeeded ||
        timeStamp->videoRefreshPeriod <= 0 || timeStamp->videoTimeScale <= 0) {
        lastVideoTime_.reset();
        return;
    }
    // A stamp of the refresh under way shows one period later; near the top of int64 the period is
    // not added, to avoid overflow.
    const std::int64_t shown =
        timeStamp->videoTime +
        (stampIsCurrent && timeStamp->videoTime <= std::numeric_limits<std::int64_t>::max() -
                                                       timeStamp->videoRefreshPeriod
             ? timeStamp->videoRefreshPeriod
             : 0);
    // A different time scale or a frame not past the last one counts nothing and just restarts the
    // count from this frame.
    if (lastVideoTime_ && lastVideoTimeScale_ == timeStamp->videoTimeScale &&
        shown > *lastVideoTime_) {
        // last 1000, shown 1400, period 100 gives 4 periods, so 3 refreshes were skipped;
        // consecutive refreshes give 1 period and none.
        const std::uint64_t periods =
            (static_cast<std::uint64_t>(shown) - static_cast<std::uint64_t>(*lastVideoTime_)) /
            static_cast<std::uint64_t>(timeStamp->videoRefreshPeriod);
        if (periods > 1) {
            skipped_ += periods - 1;
        }
    }
    lastVideoTime_ = shown;
    lastVideoTimeScale_ = timeStamp->videoTimeScale;
}

void PlayerStatistics::recordWake(std::int64_t lateNanoseconds) {
    std::lock_guard lock(mutex_);
    wakes_.record(lateNanoseconds);
}

std::uint64_t PlayerStatistics::frameCount() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::uint64_t PlayerStatistics::skippedRefreshes() const {
    std::lock_guard lock(mutex_);
    return skipped_;
}

std::optional<double> PlayerStatistics::playerPercentile(double p) const {
    std::lock_guard lock(mutex_);
    return player_.percentile(p);
}

std::string PlayerStatistics::report() const {
    // The start-up line needs no lock, since phases are atomics and the process start is fixed at
    // construction.
    std::string text = "glimra-stats: startup";
    appendField(text, "plugins_ms", phaseMilliseconds(Phase::PlugInsLoaded));
    appendField(text, "composition_ms", phaseMilliseconds(Phase::CompositionRead));
    appendField(text, "window_ms", phaseMilliseconds(Phase::WindowShown));
    appendField(text, "first_frame_ms", phaseMilliseconds(Phase::FirstFrame));
    appendField(text, "exec_to_main_ms", processStartToMainMs_);
    text += "\nglimra-stats: frames";
    {
        // One lock covers all frame figures, so the frame line is from a single moment.
        std::lock_guard lock(mutex_);
        constexpr double kMillisecond = 1e6;
        constexpr double kMicrosecond = 1e3;
        appendCount(text, "count", frames_);
        appendField(text, "interval_median_ms", scaled(intervals_.percentile(0.5), kMillisecond));
        appendField(text, "interval_p99_ms", scaled(intervals_.percentile(0.99), kMillisecond));
        const auto longest = intervals_.max();
        appendField(
            text, "interval_max_ms",
            scaled(longest ? std::optional<double>(static_cast<double>(*longest)) : std::nullopt,
                   kMillisecond));
        appendCount(text, "skipped", skipped_);
        appendField(text, "player_median_us", scaled(player_.percentile(0.5), kMicrosecond));
        appendField(text, "player_p99_us", scaled(player_.percentile(0.99), kMicrosecond));
        appendField(text, "wake_late_median_us", scaled(wakes_.percentile(0.5), kMicrosecond));
        appendField(text, "wake_late_p99_us", scaled(wakes_.percentile(0.99), kMicrosecond));
        appendField(text, "render_median_us", scaled(render_.percentile(0.5), kMicrosecond));
        appendField(text, "render_p99_us", scaled(render_.percentile(0.99), kMicrosecond));
        appendField(text, "flush_median_us", scaled(flush_.percentile(0.5), kMicrosecond));
        appendField(text, "flush_p99_us", scaled(flush_.percentile(0.99), kMicrosecond));
    }
    text += '\n';
    return text;
}

void PlayerStatistics::reportOnce() {
    // exchange lets only the first caller, on any thread, write the report.
    if (reported_.exchange(true)) {
        return;
    }
    const std::string text = report();
    if (!destination_.standardError) {
        // Appended, created with mode 0644 when absent.
        const int file =
            ::open(destination_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0) {
            const bool written = writeAll(file, text);
            // errno is saved before close can change it, so the log line names the write's
            // failure.
            const int error = errno;
            ::close(file);
            if (written) {
                return;
            }
            errno = error;
        }
        // Reached when open or the write failed; errno then describes that failure.
        foundation::NSLog("Glimra: the statistics cannot be appended to %s (%s); they go to "
                          "standard error",
                          destination_.path.c_str(), std::strerror(errno));
    }
    // The write to standard error is the last resort, and its result is not checked.
    writeAll(STDERR_FILENO, text);
}

} // namespace glimra::controller
