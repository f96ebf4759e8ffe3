/*
 * Encodes frames to PNG on a pool of worker threads fed through a bounded queue. write blocks
 * while maxInFlight_ frames are queued or being written. Each worker takes the front frame,
 * encodes and writes it with the lock released, and records any failure under the frame's
 * hand-over index. finish sets stopping_, lets the workers empty the queue, joins them and reports
 * the failures in hand-over order. One mutex guards all shared state, and writers and workers wait
 * on one condition variable for different conditions, hence notify_all.
 */
#include "tools/glimra-render/frame_writer.h"

#include "engine/render/image_codec.h"
#include "tools/glimra-render/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <sched.h>
#include <system_error>
#include <utility>

namespace glimra::render_tool {
namespace {

static_assert(fastCompression == engine::render::fastPNGLevel &&
              maxCompression == engine::render::smallestPNGLevel);

// What the frames in flight may take: each frame's pixels, and as much again for the working
// memory of the worker encoding it.
constexpr std::size_t memoryBudget = std::size_t{512} << 20;

} // namespace

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
               std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // Workers write at once: strerror is not safe on several threads, the error category is.
    if (!file) {
        error = std::generic_category().message(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose may overwrite errno, so the write's own errno is kept for the message when the write
    // failed.
    const int savedErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = std::generic_category().message(written ? errno : savedErrno);
        // A file cut short would pass for a whole one. Only a plain file is removed: the path
        // may name a device or a link.
        std::error_code ignored;
        // symlink_status does not follow a link, so a link is never taken for a plain file.
        if (std::filesystem::symlink_status(path, ignored).type() ==
            std::filesystem::file_type::regular) {
            std::filesystem::remove(path, ignored);
        }
        return false;
    }
    return true;
}

FrameWriter::FrameWriter(int level, int workers, std::size_t maxInFlight)
    : level_(level)
    , maxInFlight_(std::max<std::size_t>(maxInFlight, 1)) {
    for (int i = 0; i < std::max(workers, 1); ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

FrameWriter::~FrameWriter() {
    finish();
}

FrameWriter::Sizing FrameWriter::sizingFor(std::size_t pixelsPerFrame, std::size_t cores) {
    cores = std::max<std::size_t>(cores, 1);
    // Each pixel costs 4 bytes of RGBA and as much again to encode. A 1920×1080 frame needs
    // 16,588,800 bytes, so 32 fit in 512 MiB; with 8 cores that is clamped to 9 in flight and 8
    // workers. An 8192×8192 frame takes the whole budget, so fit is 1.
    const std::size_t fit = memoryBudget / std::max<std::size_t>(pixelsPerFrame * 4 * 2, 1);
    Sizing sizing;
    sizing.maxInFlight = std::clamp<std::size_t>(fit, 1, cores + 1);
    sizing.workers = static_cast<int>(std::min(cores, sizing.maxInFlight));
    return sizing;
}

std::size_t FrameWriter::availableCores() {
    cpu_set_t cpus;
    // The affinity mask may allow fewer cores than the machine has; hardware_concurrency, which
    // may answer 0, is the fallback.
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&cpus));
    }
    return std::max(std::thread::hardware_concurrency(), 1U);
}

bool FrameWriter::write(Frame frame) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return inFlight_ < maxInFlight_ || !failures_.empty(); });
    // A write made once finish has begun takes nothing, as the workers may already have returned.
    if (!failures_.empty() || stopping_) {
        return false;
    }
    queue_.emplace_back(handedOver_++, std::move(frame));
    ++inFlight_;
    changed_.notify_all();
    return true;
}

void FrameWriter::work() {
    // Each worker owns its encoder, so encoding needs no lock.
    engine::render::PNGEncoder encoder(level_);
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        // A worker returns only when stopping and the queue is empty, so every frame handed over
        // is finished first.
        if (queue_.empty()) {
            return;
        }
        const std::size_t index = queue_.front().first;
        std::string file;
        std::string error;
        bool written = false;
        {
            // The frame lives in this block only, so its pixels are freed before the lock is taken
            // again.
            Frame frame = std::move(queue_.front().second);
            queue_.pop_front();
            lock.unlock();
            file = std::move(frame.file);
            // Nothing may escape a worker thread; what does counts against the frame.
            try {
                const auto png = encoder.encode(frame.width, frame.height, frame.rgba, &error);
                written = png && writeFile(file, *png, error);
            } catch (const std::exception& exception) {
                error = exception.what();
            }
        }
        lock.lock();
        if (!written) {
            failures_.push_back({index, "cannot write " + file + ": " + error});
        }
        // inFlight_ falls only once the file is done, so frames being encoded still count against
        // the limit.
        --inFlight_;
        changed_.notify_all();
    }
}

std::vector<std::string> FrameWriter::finish() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // After one call workers_ is empty, so the destructor's call joins nothing.
    for (std::thread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    std::sort(failures_.begin(), failures_.end(),
              [](const Failure& a, const Failure& b) { return a.index < b.index; });
    std::vector<std::string> messages;
    for (const Failure& failure : failures_) {
        messages.push_back(failure.message);
    }
    return messages;
}

} // namespace glimra::render_tool
