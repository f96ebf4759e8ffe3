// The player benchmark's driver: plays the same shader in the packed Glimra application, in a bare
// Qt window and in Pure Data + Gem, taking turns, and measures each from outside the program:
//
//   - start → first frame: from just before the program is started to the first poll that finds the
//     shader's marker (a magenta square at the window's centre) in the window's pixels. The poll
//     reads one pixel of every candidate window (a top-level window of the size asked for) with
//     GetImage every 2 ms, so the figure is good to about 2 ms;
//   - CPU seconds per second of playing: user + system time of the process (all its threads, the
//     software rasteriser's among them) over a fixed window after a warm-up, from /proc/PID/stat;
//     the X server's own CPU over the same window is shown beside it (it copies every frame);
//   - peak RSS: VmHWM from /proc/PID/status just before the program is asked to quit;
//   - frame intervals (median, p99, max) from the program's own frame stamps: the Glimra player's
//     statistics switch (GLIMRA_STATS), the bare window's own lines, Pure Data's stamps file.
//
// bench/player/run.sh builds what is needed, starts a virtual X session and runs this program in
// it; see bench/README.md. Arguments:
//
//   player_bench --work DIR --bare EXE --shader FILE --glimra WxH=EXE [--glimra WxH=EXE]...
//                [--pd EXE --patch FILE] [--xserver PID] [--rounds N] [--warmup S] [--seconds S]
//                [--refresh HZ]

#include "bench/player/frame_stats.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;
using glimra::bench::percentile;
using Stats = std::map<std::string, std::optional<double>>;

constexpr auto kPollInterval = std::chrono::milliseconds(2);
constexpr auto kFirstFrameTimeout = std::chrono::seconds(30);
constexpr auto kQuitTimeout = std::chrono::seconds(10);
constexpr auto kPause = std::chrono::milliseconds(500);

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "player_bench: %s\n", message.c_str());
    std::exit(2);
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// ---- /proc
// ----------------------------------------------------------------------------------------

// User + system CPU seconds of a process, all its threads, ended ones included.
std::optional<double> cpuSeconds(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> words{std::istream_iterator<std::string>(fields),
                                   std::istream_iterator<std::string>()};
    // After the command: state (field 3) ... utime (field 14), stime (field 15).
    if (words.size() < 13) {
        return std::nullopt;
    }
    const double ticks =
        std::strtod(words[11].c_str(), nullptr) + std::strtod(words[12].c_str(), nullptr);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A "Name:  N kB" figure of /proc/PID/status, in MiB.
std::optional<double> statusMiB(pid_t pid, const std::string& name) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::strtod(line.c_str() + name.size() + 1, nullptr) / 1024.0;
        }
    }
    return std::nullopt;
}

// ---- Processes
// ------------------------------------------------------------------------------------

// Starts argv[0] with its output into the log file and the given variables added to the
// environment.
pid_t launch(const std::vector<std::string>& argv, const std::string& log,
             const std::vector<std::pair<std::string, std::string>>& environment) {
    std::vector<char*> arguments;
    for (const auto& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        die(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out >= 0 && in >= 0) {
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        for (const auto& [name, value] : environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        ::execv(arguments[0], arguments.data());
        std::fprintf(stderr, "cannot start %s: %s\n", arguments[0], std::strerror(errno));
        ::_exit(127);
    }
    return pid;
}

// Waits for the process to end, up to the timeout; true when it ended (and was reaped).
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, int* status) {
    const auto until = Clock::now() + timeout;
    do {
        const pid_t done = ::waitpid(pid, status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < until);
    return false;
}

bool running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// A TCP port on the loopback interface that nothing listens on now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        die("no free TCP port on the loopback interface");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Sends one FUDI message ("quit;") to Pure Data's [netreceive] on the loopback interface.
bool sendToPd(int port, const std::string& message) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool sent = fd >= 0 &&
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
    if (fd >= 0) {
        ::close(fd);
    }
    return sent;
}

// ---- The X server
// ---------------------------------------------------------------------------------

// Watches the top-level windows that appear, and reads the centre pixel of those of a given size.
class WindowWatcher {
public:
    WindowWatcher() {
        int screenNumber = 0;
        connection_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection_) != 0) {
            die("cannot connect to the X server (is DISPLAY set?)");
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        if (screens.rem <= 0 || screens.data == nullptr) {
            die("the X server has no screen " + std::to_string(screenNumber));
        }
        root_ = screens.data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~WindowWatcher() { xcb_disconnect(connection_); }
    WindowWatcher(const WindowWatcher&) = delete;
    WindowWatcher& operator=(const WindowWatcher&) = delete;

    // Forgets the windows seen so far; those that appear from now on are candidates.
    void reset() {
        drain();
        windows_.clear();
        mapped_.clear();
    }

    // Takes in the window events that arrived.
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            switch (event->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (created->parent == root_ && created->override_redirect == 0) {
                    watch(created->window, created->width, created->height);
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                const auto* configured = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                if (const auto found = windows_.find(configured->window); found != windows_.end()) {
                    found->second = {configured->width, configured->height};
                }
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (windows_.count(mapped->window) != 0 && mapped_.count(mapped->window) == 0) {
                    mapped_[mapped->window] = Clock::now();
                }
                break;
            }
            case XCB_DESTROY_NOTIFY:
                windows_.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
                break;
            default:
                break; // errors of requests about windows that went away, and the rest
            }
            std::free(event);
        }
    }

    // When the window was first mapped (as its map event arrived), if it was.
    std::optional<Clock::time_point> mappedAt(xcb_window_t window) const {
        const auto found = mapped_.find(window);
        return found != mapped_.end() ? std::optional(found->second) : std::nullopt;
    }

    // The window of the given size whose centre shows the marker, if one does now.
    std::optional<xcb_window_t> markerWindow(int width, int height) {
        drain();
        std::vector<std::pair<xcb_window_t, xcb_get_image_cookie_t>> asked;
        for (const auto& [window, size] : windows_) {
            if (size.first == width && size.second == height) {
                asked.emplace_back(window,
                                   xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                                                 static_cast<std::int16_t>(width / 2),
                                                 static_cast<std::int16_t>(height / 2), 1, 1, ~0u));
            }
        }
        std::optional<xcb_window_t> found;
        for (const auto& [window, cookie] : asked) {
            xcb_generic_error_t* error = nullptr;
            xcb_get_image_reply_t* reply = xcb_get_image_reply(connection_, cookie, &error);
            std::free(error); // not mapped yet
            if (reply == nullptr) {
                continue;
            }
            // 24- and 32-bit visuals: one pixel is B, G, R, X in memory on this little-endian
            // server.
            const std::uint8_t* pixel = xcb_get_image_data(reply);
            if ((reply->depth == 24 || reply->depth == 32) &&
                xcb_get_image_data_length(reply) >= 4 && pixel[2] >= 240 && pixel[1] <= 15 &&
                pixel[0] >= 240) {
                found = window;
            }
            std::free(reply);
        }
        return found;
    }

private:
    void watch(xcb_window_t window, int width, int height) {
        // Size changes come as the window's own structure events; one made before this request
        // is caught by asking for the geometry after it.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
        windows_[window] = {width, height};
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (geometry != nullptr) {
            windows_[window] = {geometry->width, geometry->height};
            std::free(geometry);
        }
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::map<xcb_window_t, std::pair<int, int>> windows_;
    std::map<xcb_window_t, Clock::time_point> mapped_;
};

// ---- The programs
// ---------------------------------------------------------------------------------

enum class Kind { Glimra, Bare, Gem };

const char* nameOf(Kind kind) {
    switch (kind) {
    case Kind::Glimra:
        return "glimra";
    case Kind::Bare:
        return "bare-qt";
    case Kind::Gem:
        return "pd+gem";
    }
    return "?";
}

struct Size {
    int width = 0;
    int height = 0;
    std::string glimra; // the packed application's executable for this size
    std::string label() const { return std::to_string(width) + "x" + std::to_string(height); }
};

struct Options {
    std::string work;
    std::string bare;
    std::string shader;
    std::string pd;
    std::string patch;
    std::vector<Size> sizes;
    pid_t xserver = 0;
    int rounds = 5;
    double warmup = 1.0;
    double seconds = 5.0;
    double refresh = 60.0;
};

struct Run {
    std::optional<double> mappedMs; // start → the window mapped, by the window manager
    std::optional<double> firstFrameMs;
    std::optional<double> cpu;        // CPU seconds per second
    std::optional<double> xserverCpu; // the X server's, over the same window
    std::optional<double> peakRssMiB;
    std::optional<double> framesPerSecond; // the program's frame count over its time playing
    Stats frames;
    Stats startup;
    std::string problem; // empty when the run went as planned
};

std::optional<double> statOf(const Stats& stats, const std::string& key) {
    const auto found = stats.find(key);
    return found != stats.end() ? found->second : std::nullopt;
}

// One program, one size: start it, see its first frame, measure, quit it.
Run measure(const Options& options, WindowWatcher& watcher, Kind kind, const Size& size,
            int round) {
    Run run;
    const std::string tag =
        std::string(nameOf(kind)) + "-" + size.label() + "-" + std::to_string(round);
    const std::string log = options.work + "/" + tag + ".log";
    const std::string stats = options.work + "/" + tag + ".stats";
    ::unlink(stats.c_str());
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> environment;
    int pdPort = 0;
    switch (kind) {
    case Kind::Glimra:
        argv = {size.glimra};
        environment = {{"GLIMRA_STATS", stats}};
        break;
    case Kind::Bare:
        argv = {options.bare, options.shader, std::to_string(size.width),
                std::to_string(size.height)};
        break;
    case Kind::Gem:
        pdPort = freePort();
        // Without -nrt Pure Data run by root takes real-time priority, and its rasteriser threads
        // with it: the other programs play at normal priority, so it does too.
        argv = {options.pd,
                "-nrt",
                "-nogui",
                "-noaudio",
                "-nomidi",
                "-stderr",
                "-open",
                options.patch,
                "-send",
                "bench-config " + std::to_string(size.width) + " " + std::to_string(size.height) +
                    " " + std::to_string(pdPort) + " " + stats};
        break;
    }

    watcher.reset();
    const Clock::time_point start = Clock::now();
    const pid_t pid = launch(argv, log, environment);
    std::optional<xcb_window_t> window;
    while (!(window = watcher.markerWindow(size.width, size.height))) {
        if (!running(pid)) {
            run.problem = "ended before its first frame (see " + log + ")";
            return run;
        }
        if (Clock::now() - start > kFirstFrameTimeout) {
            run.problem = "no first frame within 30 s (see " + log + ")";
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    const Clock::time_point firstFrame = Clock::now();
    if (window) {
        run.firstFrameMs = msBetween(start, firstFrame);
        if (const auto mapped = watcher.mappedAt(*window)) {
            run.mappedMs = msBetween(start, *mapped);
        }

        // CPU over the measuring window, after the warm-up.
        std::this_thread::sleep_until(firstFrame +
                                      std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(options.warmup)));
        const Clock::time_point from = Clock::now();
        const auto cpuFrom = cpuSeconds(pid);
        const auto xFrom = options.xserver > 0 ? cpuSeconds(options.xserver) : std::nullopt;
        std::this_thread::sleep_until(from + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(options.seconds)));
        const auto cpuTo = cpuSeconds(pid);
        const auto xTo = options.xserver > 0 ? cpuSeconds(options.xserver) : std::nullopt;
        const double wall = msBetween(from, Clock::now()) / 1000.0;
        if (cpuFrom && cpuTo) {
            run.cpu = (*cpuTo - *cpuFrom) / wall;
        }
        if (xFrom && xTo) {
            run.xserverCpu = (*xTo - *xFrom) / wall;
        }
        run.peakRssMiB = statusMiB(pid, "VmHWM");
    }

    const double playingSeconds = msBetween(firstFrame, Clock::now()) / 1000.0;

    // Quit it the way it quits: the player's Ctrl+Q (its Quit menu command), SIGTERM for the bare
    // window (it prints its statistics), "quit;" to Pure Data's [netreceive].
    bool asked = false;
    if (kind == Kind::Glimra && window) {
        const std::string command = "xdotool windowactivate --sync " + std::to_string(*window) +
                                    " key --clearmodifiers ctrl+q >/dev/null 2>&1";
        asked = std::system(command.c_str()) == 0;
    } else if (kind == Kind::Bare) {
        asked = ::kill(pid, SIGTERM) == 0;
    } else if (kind == Kind::Gem) {
        asked = sendToPd(pdPort, "quit;\n");
    }
    int status = 0;
    if (!asked || !waitForExit(pid, kQuitTimeout, &status)) {
        if (run.problem.empty()) {
            run.problem = asked ? "did not quit within 10 s of being asked; killed"
                                : "could not be asked to quit; killed";
        }
        ::kill(pid, SIGKILL);
        waitForExit(pid, std::chrono::milliseconds(5000), &status);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (run.problem.empty()) {
            run.problem =
                "quit with status " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }

    // The program's own figures.
    switch (kind) {
    case Kind::Glimra: {
        const std::string text = readFile(stats);
        run.frames = glimra::bench::readStatsLine(text, "frames");
        run.startup = glimra::bench::readStatsLine(text, "startup");
        break;
    }
    case Kind::Bare: {
        const std::string text = readFile(log);
        run.frames = glimra::bench::readStatsLine(text, "frames");
        run.startup = glimra::bench::readStatsLine(text, "startup");
        break;
    }
    case Kind::Gem: {
        // One stamp a line, in ms since the window was asked for.
        std::istringstream stamps(readFile(stats));
        std::vector<double> intervals;
        double previous = 0;
        double stamp = 0;
        bool first = true;
        while (stamps >> stamp) {
            if (!first) {
                intervals.push_back(stamp - previous);
            }
            previous = stamp;
            first = false;
        }
        if (!first) {
            run.frames = glimra::bench::readStatsLine(
                glimra::bench::framesLine(intervals, 1000.0 / options.refresh, {}), "frames");
        }
        break;
    }
    }
    if (const auto count = statOf(run.frames, "count"); count && window && playingSeconds > 0) {
        run.framesPerSecond = *count / playingSeconds;
    }
    return run;
}

// ---- Printing ---------------------------------------------------------------------------------

std::string show(std::optional<double> value, int decimals = 1, const char* unit = "") {
    return value ? glimra::bench::figure(value, decimals) + unit : "n/a";
}

void printRun(int round, Kind kind, const Size& size, const Run& run) {
    std::printf("round %d  %-8s %-9s mapped %6s ms, first frame %6s ms  cpu %6s s/s (X server %5s)"
                "  peak rss %6s MiB  %5s frames/s, intervals median %6s p99 %6s max %6s ms  "
                "skipped %s%s%s\n",
                round, size.label().c_str(), nameOf(kind), show(run.mappedMs).c_str(),
                show(run.firstFrameMs).c_str(), show(run.cpu, 3).c_str(),
                show(run.xserverCpu, 3).c_str(), show(run.peakRssMiB).c_str(),
                show(run.framesPerSecond).c_str(),
                show(statOf(run.frames, "interval_median_ms"), 2).c_str(),
                show(statOf(run.frames, "interval_p99_ms"), 2).c_str(),
                show(statOf(run.frames, "interval_max_ms"), 2).c_str(),
                show(statOf(run.frames, "skipped"), 0).c_str(),
                run.problem.empty() ? "" : "  PROBLEM: ", run.problem.c_str());
    std::fflush(stdout);
}

// The median over rounds of one figure; absent when no round has it.
template <typename Get> std::optional<double> medianOf(const std::vector<Run>& runs, Get get) {
    std::vector<double> values;
    for (const Run& run : runs) {
        if (const std::optional<double> value = get(run)) {
            values.push_back(*value);
        }
    }
    return percentile(values, 0.5);
}

struct Summary {
    std::optional<double> mappedMs, firstFrameMs, cpu, xserverCpu, peakRssMiB, framesPerSecond,
        median, p99, max, skipped;
};

Summary summarise(const std::vector<Run>& runs) {
    Summary s;
    s.mappedMs = medianOf(runs, [](const Run& r) { return r.mappedMs; });
    s.firstFrameMs = medianOf(runs, [](const Run& r) { return r.firstFrameMs; });
    s.cpu = medianOf(runs, [](const Run& r) { return r.cpu; });
    s.xserverCpu = medianOf(runs, [](const Run& r) { return r.xserverCpu; });
    s.peakRssMiB = medianOf(runs, [](const Run& r) { return r.peakRssMiB; });
    s.framesPerSecond = medianOf(runs, [](const Run& r) { return r.framesPerSecond; });
    s.median = medianOf(runs, [](const Run& r) { return statOf(r.frames, "interval_median_ms"); });
    s.p99 = medianOf(runs, [](const Run& r) { return statOf(r.frames, "interval_p99_ms"); });
    s.max = medianOf(runs, [](const Run& r) { return statOf(r.frames, "interval_max_ms"); });
    s.skipped = medianOf(runs, [](const Run& r) { return statOf(r.frames, "skipped"); });
    return s;
}

std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
    if (!a || !b || *b <= 0) {
        return std::nullopt;
    }
    return *a / *b;
}

const char* verdict(std::optional<bool> met) {
    return !met ? "n/a " : (*met ? "met " : "MISS");
}

Options parse(int argc, char** argv) {
    Options options;
    auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc) {
            die(std::string(argv[i]) + " needs a value");
        }
        return argv[++i];
    };
    auto number = [&](int& i) {
        const std::string text = value(i);
        char* end = nullptr;
        const double parsed = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size() || !(parsed > 0) || parsed > 1e6) {
            die(std::string(argv[i - 1]) + " needs a positive number, not \"" + text + "\"");
        }
        return parsed;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--work") {
            options.work = value(i);
        } else if (argument == "--bare") {
            options.bare = value(i);
        } else if (argument == "--shader") {
            options.shader = value(i);
        } else if (argument == "--pd") {
            options.pd = value(i);
        } else if (argument == "--patch") {
            options.patch = value(i);
        } else if (argument == "--xserver") {
            options.xserver = static_cast<pid_t>(number(i));
        } else if (argument == "--rounds") {
            options.rounds = static_cast<int>(number(i));
        } else if (argument == "--warmup") {
            options.warmup = number(i);
        } else if (argument == "--seconds") {
            options.seconds = number(i);
        } else if (argument == "--refresh") {
            options.refresh = number(i);
        } else if (argument == "--glimra") {
            const std::string entry = value(i);
            Size size;
            int consumed = 0;
            if (std::sscanf(entry.c_str(), "%dx%d=%n", &size.width, &size.height, &consumed) != 2 ||
                consumed == 0 || size.width <= 0 || size.height <= 0 || size.width > 16384 ||
                size.height > 16384) {
                die("--glimra takes WIDTHxHEIGHT=EXECUTABLE, not \"" + entry + "\"");
            }
            size.glimra = entry.substr(static_cast<std::size_t>(consumed));
            options.sizes.push_back(size);
        } else {
            die("unknown argument \"" + argument +
                "\" (see the comment at the top of "
                "bench/player/player_bench.cpp)");
        }
    }
    if (options.work.empty() || options.bare.empty() || options.shader.empty() ||
        options.sizes.empty()) {
        die("--work, --bare, --shader and at least one --glimra are needed");
    }
    if (options.pd.empty() != options.patch.empty()) {
        die("--pd and --patch go together");
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::vector<Kind> kinds = {Kind::Glimra, Kind::Bare};
    if (!options.pd.empty()) {
        kinds.push_back(Kind::Gem);
    }
    std::printf("player_bench: %d rounds; per run: start → first frame, then %.1f s warm-up and "
                "%.1f s of CPU; %.0f Hz; programs take turns.\n",
                options.rounds, options.warmup, options.seconds, options.refresh);
    if (options.pd.empty()) {
        std::printf("player_bench: Pure Data + Gem is not installed: its column is left out.\n");
    }
    std::fflush(stdout);

    WindowWatcher watcher;
    std::map<std::pair<std::size_t, Kind>, std::vector<Run>> results;
    for (int round = 1; round <= options.rounds; ++round) {
        for (std::size_t s = 0; s < options.sizes.size(); ++s) {
            // Each round starts with another program, so none always follows the same one.
            for (std::size_t k = 0; k < kinds.size(); ++k) {
                const Kind kind = kinds[(k + static_cast<std::size_t>(round) - 1) % kinds.size()];
                const Run run = measure(options, watcher, kind, options.sizes[s], round);
                printRun(round, kind, options.sizes[s], run);
                results[{s, kind}].push_back(run);
                std::this_thread::sleep_for(kPause);
            }
        }
    }

    const double period = 1000.0 / options.refresh;
    std::printf("\nMedians over %d rounds (frame period %.2f ms):\n", options.rounds, period);
    for (std::size_t s = 0; s < options.sizes.size(); ++s) {
        const Size& size = options.sizes[s];
        std::printf("\n%s\n  %-9s %9s %12s %9s %10s %9s %10s %9s %22s %8s\n", size.label().c_str(),
                    "program", "mapped", "first frame", "cpu s/s", "cpu ms/fr", "frames/s",
                    "X cpu s/s", "peak MiB", "interval med/p99/max", "skipped");
        std::map<Kind, Summary> summaries;
        bool assumed = false;
        for (const Kind kind : kinds) {
            const Summary m = summarise(results[{s, kind}]);
            summaries[kind] = m;
            // CPU per frame drawn; one frame a refresh when the program does not count its frames.
            std::string perFrame = "n/a";
            if (m.cpu && m.framesPerSecond) {
                perFrame = show(*m.cpu * 1000.0 / *m.framesPerSecond, 2);
            } else if (m.cpu) {
                perFrame = show(*m.cpu * period, 2, "*");
                assumed = true;
            }
            std::printf("  %-9s %6s ms %9s ms %9s %10s %9s %10s %9s %8s/%6s/%6s ms %6s\n",
                        nameOf(kind), show(m.mappedMs).c_str(), show(m.firstFrameMs).c_str(),
                        show(m.cpu, 3).c_str(), perFrame.c_str(), show(m.framesPerSecond).c_str(),
                        show(m.xserverCpu, 3).c_str(), show(m.peakRssMiB).c_str(),
                        show(m.median, 2).c_str(), show(m.p99, 2).c_str(), show(m.max, 2).c_str(),
                        show(m.skipped, 0).c_str());
        }
        if (assumed) {
            std::printf("  * the program's frame count is missing: one frame a refresh assumed\n");
        }
        const Summary& g = summaries[Kind::Glimra];
        const Summary& b = summaries[Kind::Bare];
        std::printf("  glimra ÷ bare Qt: first frame %s, cpu %s, peak rss %s (%s MiB more)\n",
                    show(ratio(g.firstFrameMs, b.firstFrameMs), 2, "×").c_str(),
                    show(ratio(g.cpu, b.cpu), 2, "×").c_str(),
                    show(ratio(g.peakRssMiB, b.peakRssMiB), 2, "×").c_str(),
                    show(g.peakRssMiB && b.peakRssMiB
                             ? std::optional<double>(*g.peakRssMiB - *b.peakRssMiB)
                             : std::nullopt)
                        .c_str());
        std::optional<double> gemFirst;
        if (summaries.count(Kind::Gem) != 0) {
            const Summary& p = summaries[Kind::Gem];
            gemFirst = p.firstFrameMs;
            std::printf("  glimra ÷ pd+gem:  first frame %s, cpu %s, peak rss %s\n",
                        show(ratio(g.firstFrameMs, p.firstFrameMs), 2, "×").c_str(),
                        show(ratio(g.cpu, p.cpu), 2, "×").c_str(),
                        show(ratio(g.peakRssMiB, p.peakRssMiB), 2, "×").c_str());
        }

        auto both = [](std::optional<double> x, std::optional<double> y, auto test) {
            return x && y ? std::optional<bool>(test(*x, *y)) : std::nullopt;
        };
        const auto firstVsBare =
            both(g.firstFrameMs, b.firstFrameMs, [](double x, double y) { return x <= y; });
        const auto firstVsGem =
            both(g.firstFrameMs, gemFirst, [](double x, double y) { return x < y; });
        const auto cpu = both(g.cpu, b.cpu, [](double x, double y) { return x <= 1.05 * y; });
        const auto rss = both(g.peakRssMiB, b.peakRssMiB,
                              [](double x, double y) { return (x - y) * 1048576.0 <= 15e6; });
        const auto p99 = both(g.p99, std::optional<double>(period),
                              [](double x, double y) { return std::abs(x - y) <= 1.0; });
        std::printf("  goals: [%s] first frame ≤ 1.0× bare Qt   [%s] first frame below Pd+Gem   "
                    "[%s] cpu ≤ 1.05× bare Qt\n"
                    "         [%s] peak rss ≤ bare Qt + 15 MB   [%s] interval p99 within 1 ms of "
                    "%.2f ms\n",
                    verdict(firstVsBare), verdict(firstVsGem), verdict(cpu), verdict(rss),
                    verdict(p99), period);
        // CPU per second compares like with like only when both draw at the refresh rate.
        for (const Kind kind : {Kind::Glimra, Kind::Bare}) {
            const auto rate = summaries[kind].framesPerSecond;
            if (rate && *rate < 0.95 * options.refresh) {
                std::printf(
                    "  note: %s drew %.1f frames/s, short of %.0f: its cpu s/s is for fewer "
                    "frames; compare cpu ms/fr\n",
                    nameOf(kind), *rate, options.refresh);
            }
        }
        std::vector<std::string> phases = {"plugins_ms", "composition_ms", "window_ms",
                                           "first_frame_ms"};
        std::printf("  glimra's own start-up phases (median ms):");
        for (const std::string& phase : phases) {
            std::printf(" %s=%s", phase.c_str(),
                        show(medianOf(results[{s, Kind::Glimra}], [&](const Run& r) {
                            return statOf(r.startup, phase);
                        })).c_str());
        }
        std::printf(
            "; frame work median %s us, p99 %s us (bare Qt %s / %s us)\n",
            show(medianOf(results[{s, Kind::Glimra}],
                          [](const Run& r) { return statOf(r.frames, "player_median_us"); }))
                .c_str(),
            show(medianOf(results[{s, Kind::Glimra}],
                          [](const Run& r) { return statOf(r.frames, "player_p99_us"); }))
                .c_str(),
            show(medianOf(results[{s, Kind::Bare}],
                          [](const Run& r) { return statOf(r.frames, "player_median_us"); }))
                .c_str(),
            show(medianOf(results[{s, Kind::Bare}], [](const Run& r) {
                return statOf(r.frames, "player_p99_us");
            })).c_str());
    }
    return 0;
}
