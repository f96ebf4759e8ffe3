#include "tools/glimra-render/frame_writer.h"

#include "engine/render/image_codec.h"
#include "tools/glimra-render/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace glimra::render_tool {
namespace {

static_assert(fastCompression == engine::render::fastPNGLevel &&
              maxCompression == engine::render::smallestPNGLevel);

// Frames held at once may take this many bytes of pixels (those being encoded need about as
// much again for their compressed data).
constexpr std::size_t pixelBudget = std::size_t{512} << 20;

} // namespace

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
               std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int savedErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = std::strerror(written ? errno : savedErrno);
        // A file cut short would pass for a whole one. Only a plain file is removed: the path
        // may name a device or a link.
        std::error_code ignored;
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

FrameWriter::Sizing FrameWriter::sizingFor(std::size_t pixelsPerFrame) {
    const std::size_t cores = std::max(std::thread::hardware_concurrency(), 1U);
    const std::size_t fit = pixelBudget / std::max<std::size_t>(pixelsPerFrame * 4, 1);
    Sizing sizing;
    // A frame more than there are workers, so the next one can wait its turn while the
    // workers are busy and rendering goes on.
    sizing.maxInFlight = std::clamp<std::size_t>(fit, 1, cores + 1);
    sizing.workers = static_cast<int>(std::min(cores, sizing.maxInFlight));
    return sizing;
}

bool FrameWriter::write(Frame frame) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return inFlight_ < maxInFlight_ || !failures_.empty(); });
    if (!failures_.empty() || stopping_) {
        return false;
    }
    queue_.emplace_back(handedOver_++, std::move(frame));
    ++inFlight_;
    changed_.notify_all();
    return true;
}

void FrameWriter::work() {
    engine::render::PNGEncoder encoder(level_);
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) {
            return;
        }
        const std::size_t index = queue_.front().first;
        std::string file;
        std::string error;
        bool written = false;
        {
            Frame frame = std::move(queue_.front().second);
            queue_.pop_front();
            lock.unlock();
            file = std::move(frame.file);
            const auto png = encoder.encode(frame.width, frame.height, frame.rgba, &error);
            written = png && writeFile(file, *png, error);
        }
        lock.lock();
        if (!written) {
            failures_.push_back({index, "cannot write " + file + ": " + error});
        }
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
