/*
 * Support code for the desktop tests: it finds the X session a session script started, either the
 * shared one whose files lie in GLIMRA_X11_SESSION_DIR or a private one that OwnSession starts and
 * stops. ChildProcess runs a program with a pipe on its stdin and a reader thread that splits its
 * stdout into lines under mutex_, signalling changed_ after each chunk. The waiting methods match
 * those lines against POSIX extended regular expressions, and waitForLine moves the shared cursor
 * taken_ past each line it examines. The X-tool helpers run xwininfo, xprop and ImageMagick and
 * parse their text output. Probe starts the probe program and reads its "ready" line, which
 * waitUntilActive and the other calls rely on.
 */
#include "tests/appkit_qt/desktop_session.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <regex.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// The calling process's environment, which environmentWith copies.
extern char** environ;

namespace glimra::appkit::qt::test {

namespace {

// Every inherited entry whose name is not in changes is kept, and then each change with a
// non-empty value is appended. An empty value therefore removes the variable, as Probe does with
// QT_QPA_PLATFORM. An entry with no '=' is compared by its whole text.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (!changes.contains(name)) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (!value.empty()) {
            result.push_back(name + "=" + value);
        }
    }
    return result;
}

// The pointers point into strings, so strings must outlive the result and must not be resized. The
// trailing nullptr ends the list, as posix_spawnp requires for argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Only the first occurrence of label counts. strtod skips the spaces after it, so "Width: 640"
// gives 640. A label followed by no number gives 0, not nullopt.
std::optional<double> numberAfter(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtod(text.c_str() + at + label.size(), nullptr);
}

} // namespace

// Only the first whitespace-separated word of the file is read. On a missing or empty file it
// returns an empty string and sets error.
std::string sessionDisplay(std::string& error) {
    std::ifstream file(std::string(GLIMRA_X11_SESSION_DIR) + "/display");
    std::string display;
    if (!(file >> display) || display.empty()) {
        error = "no X session runs for the desktop tests: CTest starts one with "
                "tests/appkit_qt/x11_session.sh (run the tests through ctest)";
        return {};
    }
    return display;
}

// Each value is the first line of its file, and a missing file gives an empty string. monitors is
// 2 only when the file reads exactly "2", and 1 otherwise. capture and close may be empty, but
// display and desktop must not be.
std::optional<Session> loadSession(const std::string& dir) {
    const auto read = [&](const char* name) {
        std::ifstream file(dir + "/" + name);
        std::string line;
        std::getline(file, line);
        return line;
    };
    Session session;
    session.dir = dir;
    session.display = read("display");
    session.desktop = read("desktop");
    session.capture = read("capture");
    session.close = read("close");
    session.monitors = read("monitors") == "2" ? 2 : 1;
    if (session.display.empty() || session.desktop.empty()) {
        return std::nullopt;
    }
    return session;
}

std::optional<Session> sharedSession(std::string& error) {
    auto session = loadSession(GLIMRA_X11_SESSION_DIR);
    if (!session) {
        error = "no X session runs for the desktop tests: CTest starts one with "
                "tests/appkit_qt/x11_session.sh (run the tests through ctest)";
    }
    return session;
}

// stderr is merged into the captured output, so the error text holds the script's diagnostics. The
// session is loaded only after a clean exit, and waitForExit gives nullopt after 60 s, which never
// compares equal to 0. Waiting for the end of output ensures that allLines holds every line before
// the error is built.
OwnSession::OwnSession(const std::string& desktop, int monitors)
    : dir_(makeTemporaryDirectory()) {
    ChildProcess start(
        {GLIMRA_X11_SESSION_SCRIPT, "start", dir_, GLIMRA_DESKTOP_QUERY},
        {{"GLIMRA_TEST_DESKTOP", desktop}, {"GLIMRA_TEST_MONITORS", std::to_string(monitors)}},
        true);
    start.closeInput();
    const auto status = start.waitForExit(60s);
    start.waitForEndOfOutput();
    if (status == 0) {
        session_ = loadSession(dir_);
    }
    if (!session_) {
        error_ = "the session did not start:";
        for (const std::string& line : start.allLines()) {
            error_ += "\n" + line;
        }
    }
}

// The stop script runs even when the start failed, and the directory is removed whatever stop
// reports.
OwnSession::~OwnSession() {
    ChildProcess stop({GLIMRA_X11_SESSION_SCRIPT, "stop", dir_}, {}, true);
    stop.closeInput();
    if (!stop.waitForExit(60s)) {
        stop.kill();
    }
    removeDirectory(dir_);
}

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Works:
        return "works";
    case Outcome::NearestThing:
        return "nearest thing";
    case Outcome::NotPossible:
        return "not possible";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

void recordOutcome(const Session& session, const std::string& feature, Outcome outcome,
                   const std::string& note) {
    // Each call opens the shared results file in append mode and adds one tab-separated line:
    // desktop, feature, outcome, note. This is the shared directory even when session is an
    // OwnSession.
    std::ofstream(std::string(GLIMRA_X11_SESSION_DIR) + "/results.tsv", std::ios::app)
        << session.desktop << '\t' << feature << '\t' << outcomeName(outcome) << '\t' << note
        << '\n';
}

// ---- Patterns ----------------------------------------------------------------------------------

struct PatternState {
    // Kept behind a pointer so that the header needs no regex.h.
    regex_t compiled{};
};

Pattern::Pattern(const std::string& expression)
    : state_(std::make_unique<PatternState>()) {
    // Compiled as an extended expression. A pattern that does not compile throws, so a bad pattern
    // fails the test instead of never matching.
    if (::regcomp(&state_->compiled, expression.c_str(), REG_EXTENDED) != 0) {
        throw std::invalid_argument("bad pattern: " + expression);
    }
}

Pattern::~Pattern() {
    ::regfree(&state_->compiled);
}

// Only the first match in text is used. groups receives capture groups 1 to 9 without the whole
// match, so for the Probe's three-group pattern groups[0] is the window id. A group that took no
// part in the match gives an empty string.
bool Pattern::search(const std::string& text, std::vector<std::string>* groups) const {
    std::array<regmatch_t, 10> matches{};
    if (::regexec(&state_->compiled, text.c_str(), matches.size(), matches.data(), 0) != 0) {
        return false;
    }
    if (groups != nullptr) {
        groups->clear();
        for (std::size_t index = 1; index <= state_->compiled.re_nsub && index < matches.size();
             ++index) {
            const regmatch_t& match = matches[index];
            groups->push_back(
                match.rm_so < 0 ? std::string()
                                : text.substr(static_cast<std::size_t>(match.rm_so),
                                              static_cast<std::size_t>(match.rm_eo - match.rm_so)));
        }
    }
    return true;
}

// ---- Child processes ----------------------------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, bool captureErrors) {
    std::array<int, 2> input{};
    std::array<int, 2> output{};
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions give the child
    // copies on 0, 1 and 2 that stay open.
    if (::pipe2(input.data(), O_CLOEXEC) != 0 || ::pipe2(output.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // Without captureErrors the child writes its errors to the test's own stderr.
    if (captureErrors) {
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    }
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = environmentWith(env);
    auto argumentPointers = pointers(arguments);
    auto environmentPointers = pointers(environment);
    // posix_spawnp searches PATH for argv[0] and returns an error number instead of setting errno,
    // hence strerror(failed).
    const int failed = posix_spawnp(&pid_, argumentPointers[0], &actions, nullptr,
                                    argumentPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // The parent closes the child's ends in either case, so the reader sees end-of-file once every
    // process holding the write end has closed it.
    if (failed != 0) {
        ::close(input[1]);
        ::close(output[0]);
        throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(failed));
    }
    input_ = input[1];
    // The thread captures this, so the object must stay at its address until the destructor joins
    // the thread.
    reader_ = std::thread([this, fd = output[0]] { readOutput(fd); });
}

// Closing stdin first lets a child that reads until end-of-file finish on its own. SIGKILL follows
// after 5 s. The join waits until the output pipe reaches end-of-file.
ChildProcess::~ChildProcess() {
    closeInput();
    if (!waitForExit(5s)) {
        kill();
    }
    reader_.join();
}

// pending belongs to this thread alone. The lock is held only while complete lines move into
// lines_, and waiters are woken after each chunk read.
void ChildProcess::readOutput(int fd) {
    std::string pending;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        // An interrupted read is retried. Any other error, or end-of-file, ends the loop.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        pending.append(buffer.data(), static_cast<std::size_t>(count));
        std::lock_guard lock(mutex_);
        for (std::size_t end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n')) {
            lines_.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    // A last line without a trailing newline is still kept.
    if (!pending.empty()) {
        lines_.push_back(pending);
    }
    ended_ = true;
    changed_.notify_all();
}

// Writes go nowhere after closeInput. A short or failed write is not retried.
void ChildProcess::write(const std::string& line) {
    const std::string text = line + "\n";
    if (input_ >= 0) {
        // A probe that has ended reads nothing more; the test sees that in what it waits for.
        [[maybe_unused]] const ssize_t written = ::write(input_, text.data(), text.size());
    }
}

void ChildProcess::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

// Lines are consumed from taken_ onward, so a line examined here without matching is never seen by
// a later waitForLine. The deadline is fixed once for the whole call.
std::optional<std::string> ChildProcess::waitForLine(const std::string& pattern,
                                                     Clock::duration timeout) {
    const Pattern expression(pattern);
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        while (taken_ < lines_.size()) {
            const std::string& line = lines_[taken_++];
            if (expression.search(line)) {
                return line;
            }
        }
        // When the output has ended or the wait times out, lines that arrived meanwhile are still
        // examined on the next pass. nullopt comes only once none remain unexamined.
        if (ended_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (taken_ == lines_.size()) {
                return std::nullopt;
            }
        }
    }
}

// Unlike waitForLine, this scans every line from the first and leaves taken_ alone, so it also
// finds lines already consumed. It returns the earliest match, or nullopt on timeout or when
// output ends without one.
std::optional<std::string> ChildProcess::waitForAnyLine(const std::string& pattern,
                                                        Clock::duration timeout) {
    const Pattern expression(pattern);
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
        for (const std::string& line : lines_) {
            if (expression.search(line)) {
                found = line;
                return true;
            }
        }
        return ended_;
    });
    return found;
}

bool ChildProcess::waitForEndOfOutput(Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return ended_; });
}

// Lines not yet examined by waitForLine.
std::vector<std::string> ChildProcess::pendingLines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin() + static_cast<std::ptrdiff_t>(taken_), lines_.end()};
}

std::vector<std::string> ChildProcess::allLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// Once the child has been reaped, its status is cached and returned at once. Otherwise it polls
// waitpid without blocking. nullopt means the child was not reaped within timeout.
std::optional<int> ChildProcess::waitForExit(Clock::duration timeout) {
    if (status_) {
        return status_;
    }
    eventually(
        [this] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_) {
                return false;
            }
            // Exit codes are shell-style: a child killed by SIGKILL (9) reports 128 + 9 = 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeout);
    return status_;
}

void ChildProcess::kill() {
    // After the child is reaped its pid no longer names it, so no signal is sent.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        waitForExit(5s);
    }
}

// Does nothing unless GLIMRA_PROBE_TSAN_OPTIONS is defined. Otherwise the probe options are
// appended after any inherited TSAN_OPTIONS, separated by a space.
void addSanitizerSettings([[maybe_unused]] std::map<std::string, std::string>& environment) {
#ifdef GLIMRA_PROBE_TSAN_OPTIONS
    const char* inherited = std::getenv("TSAN_OPTIONS");
    environment["TSAN_OPTIONS"] =
        std::string(inherited != nullptr ? inherited : "") + " " + GLIMRA_PROBE_TSAN_OPTIONS;
#endif
}

// ---- X tools ------------------------------------------------------------------------------------

std::optional<std::string> runTool(const std::string& display,
                                   const std::vector<std::string>& argv) {
    // stderr is not captured. A non-zero exit, an exit later than kPatience, or output that has
    // not ended all give nullopt. The lines are rejoined, each ending in '\n'.
    ChildProcess tool(argv, {{"DISPLAY", display}});
    tool.closeInput();
    const auto status = tool.waitForExit(kPatience);
    if (status != 0) {
        return std::nullopt;
    }
    if (!tool.waitForEndOfOutput(kPatience)) {
        return std::nullopt;
    }
    std::string output;
    for (const std::string& line : tool.allLines()) {
        output += line + "\n";
    }
    return output;
}

std::optional<Rect> parseRect(const std::string& text) {
    Rect rect;
    char comma1 = 0;
    char comma2 = 0;
    char comma3 = 0;
    std::istringstream in(text);
    // Text such as "10,20,640,480" gives x=10, y=20, width=640, height=480. Anything after the
    // fourth number is ignored.
    if (!(in >> rect.x >> comma1 >> rect.y >> comma2 >> rect.width >> comma3 >> rect.height) ||
        comma1 != ',' || comma2 != ',' || comma3 != ',') {
        return std::nullopt;
    }
    return rect;
}

std::ostream& operator<<(std::ostream& out, const Rect& rect) {
    return out << rect.x << ',' << rect.y << ',' << rect.width << ',' << rect.height;
}

// The geometry is the absolute position on the root window. All five numbers must be present, and
// viewable depends only on the map-state text.
std::optional<WindowInfo> windowInfo(const std::string& display, const std::string& id) {
    const auto output = runTool(display, {"xwininfo", "-id", id});
    if (!output) {
        return std::nullopt;
    }
    WindowInfo info;
    const auto x = numberAfter(*output, "Absolute upper-left X:");
    const auto y = numberAfter(*output, "Absolute upper-left Y:");
    const auto width = numberAfter(*output, "Width:");
    const auto height = numberAfter(*output, "Height:");
    const auto depth = numberAfter(*output, "Depth:");
    if (!x || !y || !width || !height || !depth) {
        return std::nullopt;
    }
    info.geometry = Rect{*x, *y, *width, *height};
    info.depth = static_cast<int>(*depth);
    info.viewable = output->find("Map State: IsViewable") != std::string::npos;
    return info;
}

std::string windowProperty(const std::string& display, const std::string& id,
                           const std::string& property) {
    // An empty id queries the root window.
    const auto output = id.empty() ? runTool(display, {"xprop", "-root", property})
                                   : runTool(display, {"xprop", "-id", id, property});
    if (!output) {
        return {};
    }
    // "NAME(TYPE) = value", "NAME(TYPE): window id # 0x...", or "NAME(TYPE):" and lines below.
    const std::size_t equals = output->find(" = ");
    const std::size_t colon = output->find("):");
    std::string value;
    // Whichever marker comes first decides the form. "_NET_ACTIVE_WINDOW(WINDOW): window id #
    // 0x1a00003" takes the colon branch and gives "window id # 0x1a00003" after trimming.
    if (equals != std::string::npos && (colon == std::string::npos || equals < colon)) {
        value = output->substr(equals + 3);
    } else if (colon != std::string::npos) {
        value = output->substr(colon + 2);
    }
    // Each pass removes one trailing newline or, failing that, one leading space, until neither is
    // left.
    while (!value.empty() && (value.back() == '\n' || value.front() == ' ')) {
        value.erase(value.back() == '\n' ? value.size() - 1 : 0, 1);
    }
    return value;
}

std::optional<std::uint32_t> screenPixel(const std::string& display, int x, int y) {
    const auto output = runTool(display, {"import", "-window", "root", "-crop",
                                          "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                                          "-depth", "8", "txt:-"});
    if (!output) {
        return std::nullopt;
    }
    // The last '#' in ImageMagick's txt output is followed by RRGGBB, so "#FF8000" gives 0xFF8000.
    // Fewer than six characters after it give nullopt.
    const std::size_t hash = output->rfind('#');
    if (hash == std::string::npos || hash + 7 > output->size()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(
        std::strtoul(output->substr(hash + 1, 6).c_str(), nullptr, 16));
}

std::optional<std::uint32_t> screenPixel(const Session& session, int x, int y) {
    if (!session.wayland()) {
        return screenPixel(session.display, x, y);
    }
    // The compositor draws what is on the outputs; XWayland's root window holds none of it.
    const std::string directory = makeTemporaryDirectory();
    const std::string shot = directory + "/screen.png";
    std::optional<std::uint32_t> pixel;
    // The capture command writes a PNG to shot, and the path is single-quoted for sh. The pixel is
    // then read from that file with the same crop as the X case.
    if (runTool(session.display, {"sh", "-c", session.capture + " '" + shot + "'"})) {
        const auto output =
            runTool(session.display,
                    {"convert", shot, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                     "-depth", "8", "txt:-"});
        const std::size_t hash = output ? output->rfind('#') : std::string::npos;
        if (hash != std::string::npos && hash + 7 <= output->size()) {
            pixel = static_cast<std::uint32_t>(
                std::strtoul(output->substr(hash + 1, 6).c_str(), nullptr, 16));
        }
    }
    // The temporary directory is removed whether or not a pixel was read.
    removeDirectory(directory);
    return pixel;
}

// ---- The probe ----------------------------------------------------------------------------------

std::string makeTemporaryDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "glimra-desktop-test.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the directory.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

void removeDirectory(const std::string& path) {
    std::error_code ignored;
    // Failures are swallowed instead of thrown, so cleanup from destructors cannot throw and a
    // missing path is fine.
    std::filesystem::remove_all(path, ignored);
}

Probe::Probe(Options options)
    : display_(options.display)
    , runtimeDir_(makeTemporaryDirectory())
    , configHome_(options.configHome) {
    // Without an explicit display, the shared session's display is used, and its absence is an
    // exception.
    if (display_.empty()) {
        std::string error;
        display_ = sessionDisplay(error);
        if (display_.empty()) {
            throw std::runtime_error(error);
        }
    }
    // A config directory is created here and removed with the probe only when none was given.
    if (configHome_.empty()) {
        configHome_ = makeTemporaryDirectory();
        ownsConfigHome_ = true;
    }
    std::vector<std::string> argv{GLIMRA_QT_PROBE};
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    std::map<std::string, std::string> environment{{"DISPLAY", display_},
                                                   {"XDG_RUNTIME_DIR", runtimeDir_},
                                                   {"XDG_CONFIG_HOME", configHome_},
                                                   {"QT_QPA_PLATFORM", ""}};
    addSanitizerSettings(environment);
    // Options are applied last, so they override the defaults, DISPLAY included.
    for (const auto& [name, value] : options.environment) {
        environment[name] = value;
    }
    process_ = std::make_unique<ChildProcess>(argv, environment);
    if (!options.waitUntilReady) {
        return;
    }
    const auto ready = process_->waitForLine("^ready ");
    // ADD_FAILURE does not stop the test. The constructor returns with windowId_ empty and
    // readyFrame_ default, which later calls see.
    if (!ready) {
        ADD_FAILURE() << "the probe did not open its window";
        return;
    }
    const Pattern fields("id=(0x[0-9a-f]+) frame=([^ ]+) titlebar=([0-9.]+)");
    std::vector<std::string> match;
    if (fields.search(*ready, &match)) {
        windowId_ = match[0];
        // A frame that does not parse becomes a default Rect instead of failing.
        readyFrame_ = parseRect(match[1]).value_or(Rect{});
        titleBarHeight_ = std::stod(match[2]);
    }
}

Probe::~Probe() {
    // The probe is stopped before its runtime and config directories are removed.
    process_.reset();
    removeDirectory(runtimeDir_);
    if (ownsConfigHome_) {
        removeDirectory(configHome_);
    }
}

std::optional<std::string> Probe::perform(const std::string& command) {
    send(command);
    // The verb is the first word. "move 10 20" waits for a line starting "done move ", and a
    // command with no space uses the whole command.
    const std::string verb = command.substr(0, command.find(' '));
    return waitFor("^done " + verb + " ");
}

bool Probe::waitUntilActive() {
    // The ids are compared as numbers, so differing zero padding still matches. An empty windowId_
    // gives 0.
    const unsigned long id = std::strtoul(windowId_.c_str(), nullptr, 16);
    return eventually([&] {
        const std::string active = windowProperty(display_, "", "_NET_ACTIVE_WINDOW");
        const std::size_t hash = active.find("0x");
        return hash != std::string::npos && std::strtoul(active.c_str() + hash, nullptr, 16) == id;
    });
}

// Whether two colours differ by at most a few steps in each channel.
bool near(std::optional<std::uint32_t> colour, std::uint32_t expected) {
    if (!colour) {
        return false;
    }
    // Only the low three bytes (blue, green, red in 0xRRGGBB) are compared. 0xFF8000 against
    // 0xFA8403 differs by 5, 4 and 3, all within the tolerance of 6, so the colours are near.
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((*colour >> shift) & 0xff);
        const int b = static_cast<int>((expected >> shift) & 0xff);
        if (std::abs(a - b) > 6) {
            return false;
        }
    }
    return true;
}

} // namespace glimra::appkit::qt::test
