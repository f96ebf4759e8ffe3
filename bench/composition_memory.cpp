// Peak memory of glimra-render and glimra-pack on compositions made to cost as much as their size
// allows: one property-list element repeated up to the engine's value limit, and six Image
// patches sharing one image that claims the largest size. Prints, for each, the file's size N,
// the peak resident memory, and (peak - the tool's own) / N, the multiple docs/ promises to bound.
//   composition_memory [SCRATCH_FOLDER]

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>
#include <zlib.h>

// Declared here so that posix_spawn can hand each child this process's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Peak resident memory of one run of a tool, in bytes; -1 when it cannot be run.
double peakOf(const std::vector<std::string>& command) {
    // The pointers borrow from the strings in `command`, so they stay valid only for this call;
    // the const_cast is there to fit posix_spawn's signature.
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both of the tool's output streams go to /dev/null, so its messages never break into the
    // table printed here.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    double peak = -1;
    // argv[0] is used as a path, with no PATH search, so GLIMRA_RENDER and GLIMRA_PACK must name
    // the executables themselves. When the spawn fails, peak stays -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        // wait4 returns this child's resource usage. ru_maxrss is read as kilobytes: 51200 becomes
        // 52,428,800 bytes.
        if (wait4(pid, &status, 0, &usage) == pid) {
            peak = static_cast<double>(usage.ru_maxrss) * 1024;
        }
    }
    // The actions are destroyed whether or not the spawn succeeded.
    posix_spawn_file_actions_destroy(&actions);
    return peak;
}

// Places `extraKeys` inside the root patch's dictionary, after its class. An empty string gives
// the smallest composition, which is used for the baseline.
std::string composition(const std::string& extraKeys) {
    return "<plist><dict><key>rootPatch</key><dict><key>class</key><string>QCPatch</string>" +
           extraKeys + "</dict></dict></plist>";
}

// The temporary stream is closed at the end of this statement, so the file is complete before
// file_size or a spawned tool reads it.
void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A PNG of width x height transparent pixels, compressed as far as zlib goes.
std::string emptyPng(unsigned width, unsigned height) {
    // Each chunk holds a 4-byte big-endian length of `data` alone, then the type and data, then a
    // CRC over the type and data only. An empty IEND chunk therefore comes to 12 bytes.
    auto chunk = [](const std::string& type, const std::string& data) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<char>(data.size() >> shift));
        }
        const std::string body = type + data;
        out += body;
        const auto crc = static_cast<unsigned>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<char>(crc >> shift));
        }
        return out;
    };
    std::string header;
    // Width and height are written as 4-byte big-endian values.
    for (unsigned value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.push_back(static_cast<char>(value >> shift));
        }
    }
    header += std::string("\x08\x06\x00\x00\x00", 5);
    z_stream stream{};
    deflateInit(&stream, 9);
    // Each row is a zero filter byte followed by four zero bytes per pixel, so a width of 16384
    // gives 65,537 bytes per row.
    const std::string row(std::size_t{width} * 4 + 1, '\0');
    std::string compressed;
    std::vector<unsigned char> buffer(1 << 16);
    for (unsigned y = 0; y < height; ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        stream.avail_in = static_cast<uInt>(row.size());
        // Only the last row is deflated with Z_FINISH, so every row goes into one zlib stream.
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        // The loop keeps draining while deflate fills the whole 64 KiB buffer, because a full
        // buffer may mean more output is still pending.
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            compressed.append(reinterpret_cast<char*>(buffer.data()),
                              buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) +
           chunk("IEND", "");
}

} // namespace

int main(int argc, char** argv) {
    // A folder given here is removed together with all its contents at the end of the run.
    const fs::path scratch =
        argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "glimra-memory";
    fs::create_directories(scratch);
    // Both macros must be defined when this file is compiled.
    const std::string render = GLIMRA_RENDER;
    const std::string pack = GLIMRA_PACK;

    write(scratch / "tiny.qtz", composition(""));
    // These baseline peaks are subtracted from every later peak.
    const double renderBase =
        peakOf({render, (scratch / "tiny.qtz").string(), "-o", (scratch / "out.png").string()});
    const double packBase = peakOf(
        {pack, (scratch / "tiny.qtz").string(), "-o", (scratch / "Out.app").string(), "--force"});
    std::printf("own memory: glimra-render %.0f MB, glimra-pack %.0f MB\n", renderBase / 1e6,
                packBase / 1e6);
    std::printf("%-34s %10s %12s %8s %12s %8s\n", "composition", "N (bytes)", "render peak", "x N",
                "pack peak", "x N");

    // That is 1,048,560 elements, 16 short of 2^20, even though the label prints "x 2^20".
    const std::size_t values = (std::size_t{1} << 20) - 16;
    const std::pair<const char*, const char*> elements[] = {
        {"<true/>", "<true/>"},
        {"<dict/>", "<dict/>"},
        {"<string>a</string>", "<string>a</string>"},
        {"<real>1</real>", "<real>1</real>"},
        {"<integer>1</integer>", "<integer>1</integer>"},
    };
    for (const auto& [name, element] : elements) {
        std::string repeated;
        // "<integer>1</integer>" is 20 bytes, so this loop builds about 21 MB.
        for (std::size_t i = 0; i < values; ++i) {
            repeated += element;
        }
        // The same file is overwritten for each element.
        const fs::path file = scratch / "dense.qtz";
        write(file, composition("<key>x</key><array>" + repeated + "</array>"));
        // N counts the whole file, wrapper included.
        const double n = static_cast<double>(fs::file_size(file));
        const double r = peakOf({render, file.string(), "-o", (scratch / "out.png").string()});
        const double p =
            peakOf({pack, file.string(), "-o", (scratch / "Out.app").string(), "--force"});
        // For example, a 200 MB peak over a 50 MB baseline on a 7.34 MB file prints 20.4.
        std::printf("%-34s %10.0f %9.0f MB %8.1f %9.0f MB %8.1f\n",
                    (std::string(name) + " x 2^20").c_str(), n, r / 1e6, (r - renderBase) / n,
                    p / 1e6, (p - packBase) / n);
    }

    // 16384 × 4096 is 67,108,864 pixels; at four bytes each that is 268,435,456 bytes, the 268 MB
    // printed below.
    write(scratch / "big.png", emptyPng(16384, 4096));
    std::string nodes;
    std::string outputs;
    // Nodes i0 to i5 all name big.png, and each publishes its width port.
    for (int i = 0; i < 6; ++i) {
        const std::string key = "i" + std::to_string(i);
        nodes += "<dict><key>key</key><string>" + key +
                 "</string><key>class</key><string>Image</string><key>state</key><dict><key>"
                 "inputs</key><dict><key>path</key><string>big.png</string></dict></dict></dict>";
        outputs += "<dict><key>key</key><string>" + key + "</string><key>node</key><string>" + key +
                   "</string><key>port</key><string>width</string></dict>";
    }
    const fs::path six = scratch / "six-images.qtz";
    write(six, composition("<key>state</key><dict><key>nodes</key><array>" + nodes +
                           "</array><key>publishedOutputPorts</key><array>" + outputs +
                           "</array></dict>"));
    // Only glimra-render is measured on this composition.
    const double r = peakOf({render, six.string(), "-o", (scratch / "out.png").string()});
    std::printf("six Image patches, one %ju-byte PNG of 16384x4096: render peak %.0f MB "
                "(own memory + %.0f MB; the pixel budget is 268 MB)\n",
                static_cast<std::uintmax_t>(fs::file_size(scratch / "big.png")), r / 1e6,
                (r - renderBase) / 1e6);
    fs::remove_all(scratch);
    return 0;
}
