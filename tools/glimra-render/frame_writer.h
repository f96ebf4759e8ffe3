#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Encodes rendered frames as PNG files and writes them on worker threads, so the next frame
// renders while earlier ones are compressed and written.

namespace glimra::render_tool {

// One frame to write: 8-bit straight RGBA, rows top-down, and the file it goes to.
struct Frame {
    std::string file;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Writes a file's bytes. On failure puts the reason in error and removes a plain file it
// left partly written.
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

class FrameWriter {
public:
    // Frames are compressed at `level` (0 to 12) by `workers` threads; at most `maxInFlight`
    // frames are held at once, handed over but not yet written.
    FrameWriter(int level, int workers, std::size_t maxInFlight);
    // Waits for every frame handed over.
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // How many workers and frames in flight suit frames of this many pixels with this many
    // cores: a worker a core and a frame more in flight, so the next frame can wait its turn
    // while rendering goes on; but no more than fit in a fixed amount of memory, and at least one.
    struct Sizing {
        int workers = 1;
        std::size_t maxInFlight = 1;
    };
    static Sizing sizingFor(std::size_t pixelsPerFrame, std::size_t cores = availableCores());

    // The cores this process may run on.
    static std::size_t availableCores();

    // Hands a frame over, waiting while maxInFlight frames are held. Answers false, taking
    // nothing, once a frame has failed: the caller should stop rendering.
    bool write(Frame frame);

    // Waits until every frame handed over has been written or has failed. Answers one line for
    // each failure, "cannot write FILE: REASON", in the order the frames were handed over.
    std::vector<std::string> finish();

private:
    struct Failure {
        std::size_t index;
        std::string message;
    };

    void work();

    const int level_;
    const std::size_t maxInFlight_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::size_t, Frame>> queue_;
    std::size_t inFlight_ = 0; // queued or being written
    std::size_t handedOver_ = 0;
    bool stopping_ = false;
    std::vector<Failure> failures_;
    std::vector<std::thread> workers_;
};

} // namespace glimra::render_tool
