// Image sequences as glimra-render writes them, at 1920×1080 by default.
//
// Speed: frames per second of a composition rendered only; rendered and read back; and rendered,
// read back and written as PNG files by glimra-render's own frame writer (worker threads, fast
// compression, every file on disk before the round ends). The three take turns in rounds, so
// load from elsewhere on the machine falls on all alike. Figures are per wall-clock second
// (median and best round) and per second of the process's CPU time (all threads).
//
// Size and encoding time, on frames of the same composition: the PNG encoder at its fast and
// smallest levels against zlib's default level (6) compressing the very rows the fast level
// filtered, and against libpng's own writer (its filters, zlib's default level, compressing
// twice as glimra-render used to). Times are one thread's CPU time per frame.
//
//   png_sequence [--composition FILE.qtz] [--size WxH] [--frames PER_ROUND] [--rounds N]
//                [--level FAST_LEVEL] [--samples N] [--small-samples N]
//
// --level replaces the fast level, to weigh another against it.

#include "engine/composition.h"
#include "engine/render/image_codec.h"
#include "engine/renderer.h"
#include "platform/foundation/object.h"
#include "platform/gl/offscreen_context.h"
#include "tools/glimra-render/frame_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <epoxy/gl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <png.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
namespace render = glimra::engine::render;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "png_sequence: %s\n", message.c_str());
    std::exit(1);
}

double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A composition played as glimra-render plays it.
class Player {
public:
    Player(const std::string& path, int width, int height) {
        std::ifstream file(path, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto composition = glimra::engine::QCComposition::compositionWithData(bytes);
        if (!composition) {
            die("cannot load " + path);
        }
        glimra::gl::CGLPixelFormat format;
        format.doubleBuffer = true;
        format.depthSize = 24;
        std::string error;
        context_ = glimra::gl::OffscreenContext::create(format, width, height, &error);
        if (!context_) {
            die("no OpenGL context: " + error);
        }
        renderer_ = glimra::engine::QCRenderer::initWithCGLContext(
            context_.get(), &context_->pixelFormat(), nullptr, composition);
        if (!renderer_) {
            die("no renderer for " + path);
        }
    }

    void render(double time) {
        if (!renderer_->renderAtTime(time, arguments_)) {
            die("a frame could not be drawn");
        }
        context_->flushBuffer();
    }
    // Waits for the frame to be drawn, as reading it back does.
    void finish() {
        context_->makeCurrent();
        glFinish();
        context_->doneCurrent();
    }
    glimra::gl::PixelBuffer read() { return context_->readPixels(); }

private:
    std::unique_ptr<glimra::gl::OffscreenContext> context_;
    std::unique_ptr<glimra::engine::QCRenderer> renderer_;
    glimra::foundation::Dictionary arguments_;
};

enum class Mode { Render, RenderAndRead, RenderReadAndWrite };
constexpr const char* modeNames[] = {"render only", "render + read back",
                                     "render + read + write PNG"};

struct Rate {
    double wall = 0; // frames per wall-clock second
    double cpu = 0;  // frames per second of process CPU time
};

Rate round(Player& player, Mode mode, int frames, int level, double& time, const fs::path& folder,
           const glimra::render_tool::FrameWriter::Sizing& sizing) {
    const Clock::time_point start = Clock::now();
    const double cpuStart = seconds(CLOCK_PROCESS_CPUTIME_ID);
    {
        glimra::render_tool::FrameWriter writer(level, sizing.workers, sizing.maxInFlight);
        for (int frame = 0; frame < frames; ++frame) {
            player.render(time);
            time += 1.0 / 30.0;
            if (mode == Mode::Render) {
                player.finish();
                continue;
            }
            glimra::gl::PixelBuffer pixels = player.read();
            if (mode == Mode::RenderReadAndWrite &&
                !writer.write({(folder / ("f-" + std::to_string(frame) + ".png")).string(),
                               pixels.width, pixels.height, std::move(pixels.rgba)})) {
                break;
            }
        }
        for (const std::string& failure : writer.finish()) {
            die(failure);
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    return {frames / elapsed, cpu > 0 ? frames / cpu : 0};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::size_t bigEndian(const Bytes& bytes, std::size_t at) {
    return std::size_t{bytes[at]} << 24 | std::size_t{bytes[at + 1]} << 16 |
           std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// The rows a PNG file's IDAT chunks hold, inflated: exactly what its encoder filtered (RGB or
// RGBA, as its header says).
Bytes filteredRows(const Bytes& png) {
    if (png.size() < 33) {
        die("no PNG header");
    }
    const std::size_t bytesPerPixel = png[25] == 2 ? 3 : 4;
    const std::size_t size = (bigEndian(png, 16) * bytesPerPixel + 1) * bigEndian(png, 20);
    Bytes deflated;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = bigEndian(png, at);
        if (std::equal(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       png.begin() + static_cast<std::ptrdiff_t>(at + 8), "IDAT")) {
            const auto data = png.begin() + static_cast<std::ptrdiff_t>(at + 8);
            deflated.insert(deflated.end(), data, data + static_cast<std::ptrdiff_t>(length));
        }
        at += length + 12;
    }
    Bytes rows(size);
    uLongf length = rows.size();
    if (uncompress(rows.data(), &length, deflated.data(), deflated.size()) != Z_OK ||
        length != size) {
        die("the encoder's rows do not inflate");
    }
    return rows;
}

// Signature, IHDR, one IDAT's framing and IEND: what a PNG file adds to its compressed rows.
constexpr std::size_t pngFraming = 8 + 25 + 12 + 12;

struct Encoding {
    double bytes = 0;
    double cpuSeconds = 0;
    int frames = 0;

    void add(std::size_t size, double cpu) {
        bytes += static_cast<double>(size);
        cpuSeconds += cpu;
        ++frames;
    }
    double meanBytes() const { return frames > 0 ? bytes / frames : 0; }
    double meanMilliseconds() const { return frames > 0 ? cpuSeconds * 1000 / frames : 0; }
};

// Runs what and answers the bytes it made, adding them and its thread CPU time to `into`.
template <class What> Bytes measured(Encoding& into, What what) {
    const double start = seconds(CLOCK_THREAD_CPUTIME_ID);
    Bytes bytes = what();
    into.add(bytes.size(), seconds(CLOCK_THREAD_CPUTIME_ID) - start);
    return bytes;
}

Bytes libpngWriter(const glimra::gl::PixelBuffer& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(pixels.width);
    image.height = static_cast<png_uint_32>(pixels.height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.rgba.data(), 0, nullptr);
    Bytes bytes(size);
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.rgba.data(), 0, nullptr) ==
        0) {
        die("libpng cannot write a frame");
    }
    bytes.resize(size);
    return bytes;
}

Bytes zlibDefault(const Bytes& rows) {
    uLongf size = compressBound(rows.size());
    Bytes deflated(size);
    if (compress2(deflated.data(), &size, rows.data(), rows.size(), Z_DEFAULT_COMPRESSION) !=
        Z_OK) {
        die("zlib cannot compress a frame");
    }
    deflated.resize(size + pngFraming);
    return deflated;
}

Bytes encoded(render::PNGEncoder& encoder, const glimra::gl::PixelBuffer& pixels) {
    std::string error;
    auto png = encoder.encode(pixels.width, pixels.height, pixels.rgba, &error);
    if (!png) {
        die(error);
    }
    return std::move(*png);
}

} // namespace

int main(int argc, char** argv) {
    std::string composition = std::string(GLIMRA_EXAMPLES) + "/plasma.qtz";
    int width = 1920;
    int height = 1080;
    int frames = 30;
    int rounds = 5;
    int samples = 10;
    int smallSamples = 2;
    int level = render::fastPNGLevel;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--composition") {
            composition = argv[i + 1];
        } else if (option == "--size") {
            if (std::sscanf(argv[i + 1], "%dx%d", &width, &height) != 2) {
                die("--size wants WIDTHxHEIGHT");
            }
        } else if (option == "--frames") {
            frames = std::atoi(argv[i + 1]);
        } else if (option == "--rounds") {
            rounds = std::atoi(argv[i + 1]);
        } else if (option == "--level") {
            level = std::atoi(argv[i + 1]);
        } else if (option == "--samples") {
            samples = std::atoi(argv[i + 1]);
        } else if (option == "--small-samples") {
            smallSamples = std::atoi(argv[i + 1]);
        } else {
            die("usage: png_sequence [--composition FILE.qtz] [--size WxH] [--frames PER_ROUND] "
                "[--rounds N] [--level FAST_LEVEL] [--samples N] [--small-samples N]");
        }
    }
    if (width < 1 || height < 1 || width > 16384 || height > 16384 || frames < 1 ||
        frames > 100000 || rounds < 1 || rounds > 1000 || samples < 1 || samples > 1000 ||
        smallSamples < 0 || smallSamples > samples || level < 0 ||
        level > render::smallestPNGLevel) {
        die("unusable --size, --frames, --rounds, --level, --samples or --small-samples");
    }

    Player player(composition, width, height);
    const auto sizing = glimra::render_tool::FrameWriter::sizingFor(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    char folderTemplate[] = "/tmp/png_sequence.XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        die("no temporary folder");
    }
    const fs::path folder = folderTemplate;

    std::printf("%s at %dx%d: %d rounds of %d frames; %d writer threads, at most %zu frames in "
                "flight\n",
                composition.c_str(), width, height, rounds, frames, sizing.workers,
                sizing.maxInFlight);
    double time = 0;
    // Warm up: first frames compile programs and fault pages in.
    round(player, Mode::RenderReadAndWrite, std::max(frames / 4, 2), level, time, folder, sizing);
    std::vector<Rate> rates[3];
    const Mode modes[] = {Mode::Render, Mode::RenderAndRead, Mode::RenderReadAndWrite};
    for (int i = 0; i < rounds; ++i) {
        std::printf("round %d:", i + 1);
        for (int m = 0; m < 3; ++m) {
            // Each round starts with a different mode.
            const int mode = (m + i) % 3;
            rates[mode].push_back(round(player, modes[mode], frames, level, time, folder, sizing));
        }
        for (int mode = 0; mode < 3; ++mode) {
            std::printf("  %s %.2f fps", modeNames[mode], rates[mode].back().wall);
        }
        std::printf("\n");
    }
    std::uintmax_t written = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        written += entry.file_size();
    }
    const double writtenPerFrame = static_cast<double>(written) / frames;
    fs::remove_all(folder);

    std::printf("\n                             wall fps median   wall fps best   frames per CPU "
                "second\n");
    double medians[3];
    double cpus[3];
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<double> wall;
        std::vector<double> cpu;
        for (const Rate& rate : rates[mode]) {
            wall.push_back(rate.wall);
            cpu.push_back(rate.cpu);
        }
        medians[mode] = median(wall);
        cpus[mode] = median(cpu);
        std::printf("  %-26s %15.2f %15.2f %23.2f\n", modeNames[mode], medians[mode],
                    *std::max_element(wall.begin(), wall.end()), cpus[mode]);
    }
    std::printf("  writing / render only      %15.3f %15s %23.3f   (goal >= 0.5)\n",
                medians[2] / medians[0], "", cpus[2] / cpus[0]);
    std::printf("  writing / render + read    %15.3f %15s %23.3f\n", medians[2] / medians[1], "",
                cpus[2] / cpus[1]);
    std::printf("  files written: %.0f bytes a frame\n", writtenPerFrame);

    // Size and time per frame, on frames 1/30 s apart.
    Encoding fast;
    Encoding small;
    Encoding zlib;
    Encoding zlibOnSmallSamples; // the reference for the smallest level, on the same frames
    Encoding libpng;
    // As the frame writer's workers do, an encoder for many frames.
    render::PNGEncoder fastEncoder(level);
    render::PNGEncoder smallEncoder(render::smallestPNGLevel);
    for (int sample = 0; sample < samples; ++sample) {
        player.render(static_cast<double>(sample) / 30.0);
        const glimra::gl::PixelBuffer pixels = player.read();
        const Bytes png = measured(fast, [&] { return encoded(fastEncoder, pixels); });
        const Bytes rows = filteredRows(png);
        const Bytes reference = measured(zlib, [&] { return zlibDefault(rows); });
        measured(libpng, [&] { return libpngWriter(pixels); });
        if (sample < smallSamples) {
            measured(small, [&] { return encoded(smallEncoder, pixels); });
            zlibOnSmallSamples.add(reference.size(), 0);
        }
        // The encoder's own rows, decoded, are the frame: a check that the figures are of
        // faithful files.
        const glimra::engine::ImageRef decoded = render::decodeImage(png);
        if (!decoded || decoded->pixels() != pixels.rgba) {
            die("a frame does not decode to its pixels");
        }
    }
    std::printf("\nPer frame, over %d frames (%d for the smallest level); CPU time of one "
                "thread\n",
                samples, smallSamples);
    std::printf("                                              bytes   vs zlib 6   encode ms\n");
    auto line = [](const std::string& name, const Encoding& encoding, const Encoding& reference) {
        if (encoding.frames > 0) {
            std::printf("  %-38s %10.0f %11.3f %11.1f\n", name.c_str(), encoding.meanBytes(),
                        encoding.meanBytes() / reference.meanBytes(), encoding.meanMilliseconds());
        }
    };
    line("fast (level " + std::to_string(level) + ")", fast, zlib);
    line("smallest (level " + std::to_string(render::smallestPNGLevel) + ")", small,
         zlibOnSmallSamples);
    line("zlib level 6 on the fast level's rows", zlib, zlib);
    line("libpng's writer (as before: 2 passes)", libpng, zlib);
    std::printf("  fast vs zlib level 6: %.3f (goal <= 1.3); fast vs libpng's writer: %.3f\n",
                fast.meanBytes() / zlib.meanBytes(), fast.meanBytes() / libpng.meanBytes());
    return 0;
}
