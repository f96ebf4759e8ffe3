#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// What the desktop tests drive: the X session (started by x11_session.sh before the tests), child
// processes whose output is read line by line, the X tools, and the probe application.
//
// Nothing here sleeps for a fixed time to let something happen: every wait polls for its
// condition and gives up at a deadline.

namespace glimra::appkit::qt::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a test waits for something the X server, the window manager or the probe does.
inline constexpr auto kPatience = 10s;

// The display of the session the desktop tests run in (":N"); empty, with the reason in error,
// when no session is running.
std::string sessionDisplay(std::string& error);

// A desktop session as x11_session.sh started it: the shared one the tests run in, or one a test
// starts for itself (with two outputs, say).
struct Session {
    std::string dir;
    std::string display; // ":N"
    std::string desktop; // "openbox", "openbox+picom", "xfwm4", "i3", "weston", "sway"
    int monitors = 1;    // outputs side by side, 1440 x 900 each
    std::string capture; // a command that writes a PNG of the outputs to the file it is given
    // A command that closes the window whose id it is given as the desktop's user does, where
    // that is a window manager's command (i3's and sway's kill); empty elsewhere.
    std::string close;
    // Whether X clients run through XWayland under a Wayland compositor.
    bool wayland() const { return desktop == "weston" || desktop == "sway"; }
};
// The session x11_session.sh started in dir; nullopt while none runs there.
std::optional<Session> loadSession(const std::string& dir);
// The shared session the desktop tests run in; nullopt, with the reason in error, without one.
std::optional<Session> sharedSession(std::string& error);

// A session started for one test, with the shared session's desktop, and stopped with it.
class OwnSession {
public:
    // monitors: 1 or 2. Whether it started is session().has_value(); why not is in error().
    explicit OwnSession(const std::string& desktop, int monitors);
    ~OwnSession();
    OwnSession(const OwnSession&) = delete;
    OwnSession& operator=(const OwnSession&) = delete;

    const std::optional<Session>& session() const { return session_; }
    const std::string& error() const { return error_; }

private:
    std::string dir_;
    std::optional<Session> session_;
    std::string error_;
};

// What a desktop does with one feature the player asks of it, as the desktop tests measured it.
enum class Outcome : std::uint8_t {
    Works,        // as asked
    NearestThing, // the desktop cannot do it; the player does the nearest thing it can
    NotPossible,  // the desktop cannot do it, and nothing near it either
};
const char* outcomeName(Outcome outcome);
// Adds a line "desktop, feature, outcome, note" to the shared session's results (results.tsv in
// its directory), from which the desktop matrix makes its table (tests/desktops/table.sh).
void recordOutcome(const Session& session, const std::string& feature, Outcome outcome,
                   const std::string& note = "");

// A POSIX extended regular expression. (libstdc++'s <regex> trips GCC's uninitialised-use
// warning in sanitizer builds.)
class Pattern {
public:
    explicit Pattern(const std::string& expression);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // Whether the pattern occurs in text; the parenthesised groups it matched, when asked.
    bool search(const std::string& text, std::vector<std::string>* groups = nullptr) const;

private:
    std::unique_ptr<struct PatternState> state_;
};

// Calls condition every 20 ms until it answers true or timeout passes; answers the last answer.
template <class Condition>
bool eventually(Condition condition, Clock::duration timeout = kPatience) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// A child process with its standard input and output connected to us; standard error goes to
// ours, or joins its output when captureErrors is set. Output is collected line by line on a
// thread of its own.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, bool captureErrors = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void write(const std::string& line);
    void closeInput();

    // Waits for a line, after the ones already taken, that matches the regular expression; the
    // line, or nullopt at the deadline. Lines before it are taken too.
    std::optional<std::string> waitForLine(const std::string& pattern,
                                           Clock::duration timeout = kPatience);
    // Waits for a line among all the process has written, taken or not; takes none.
    std::optional<std::string> waitForAnyLine(const std::string& pattern,
                                              Clock::duration timeout = kPatience);
    // Waits until the process has closed its output (all of it has been read).
    bool waitForEndOfOutput(Clock::duration timeout = kPatience);
    // Every line not yet taken, taking none.
    std::vector<std::string> pendingLines() const;
    // Every line seen so far.
    std::vector<std::string> allLines() const;

    // The exit status once the process has ended: its status code, or 128 + the signal that
    // ended it. nullopt if it is still running at the deadline.
    std::optional<int> waitForExit(Clock::duration timeout = kPatience);
    void kill();

private:
    void readOutput(int fd);

    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::size_t taken_ = 0;
    bool ended_ = false;
    std::optional<int> status_;
};

// Adds what a program of this build that runs the desktop stack needs in its environment (the
// ThreadSanitizer settings of a TSan build, whose desktop libraries are not instrumented).
void addSanitizerSettings(std::map<std::string, std::string>& environment);

// Runs an X tool on the session's display and answers its standard output (nullopt when it
// fails).
std::optional<std::string> runTool(const std::string& display,
                                   const std::vector<std::string>& argv);

// A rectangle as the probe writes it ("X,Y,W,H") or the X tools report it.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};
std::optional<Rect> parseRect(const std::string& text);
std::ostream& operator<<(std::ostream& out, const Rect& rect);

// What xwininfo says of a window: its place on the root window and size, in X pixels, its depth
// and whether it is mapped and viewable.
struct WindowInfo {
    Rect geometry;
    int depth = 0;
    bool viewable = false;
};
std::optional<WindowInfo> windowInfo(const std::string& display, const std::string& id);
// The value of a window property as xprop prints it, after the " = " (empty when it has none).
std::string windowProperty(const std::string& display, const std::string& id,
                           const std::string& property);
// The colour of one pixel of the screen, as 0xRRGGBB.
std::optional<std::uint32_t> screenPixel(const std::string& display, int x, int y);
// The same read through the session's capture command, which sees what a compositor shows.
std::optional<std::uint32_t> screenPixel(const Session& session, int x, int y);
// Whether a colour read (0xRRGGBB) differs from the expected one by at most a few steps in each
// channel.
bool near(std::optional<std::uint32_t> colour, std::uint32_t expected);

// The probe application (probe_app.cpp) in the session, with a fresh runtime and configuration
// directory of its own unless given one.
class Probe {
public:
    struct Options {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::string display;    // the session's when empty
        std::string configHome; // a fresh directory when empty
        bool waitUntilReady = true;
    };
    explicit Probe(Options options);
    ~Probe();

    ChildProcess& process() { return *process_; }
    const std::string& display() const { return display_; }
    const std::string& configHome() const { return configHome_; }
    // The X11 window ("0x..."), its frame in screen coordinates and the title-bar height, as the
    // ready line gave them.
    const std::string& windowId() const { return windowId_; }
    Rect readyFrame() const { return readyFrame_; }
    double titleBarHeight() const { return titleBarHeight_; }

    void send(const std::string& command) { process_->write(command); }
    std::optional<std::string> waitFor(const std::string& pattern,
                                       Clock::duration timeout = kPatience) {
        return process_->waitForLine(pattern, timeout);
    }
    // Sends a command and waits for the probe to have carried it out; the "done" line.
    std::optional<std::string> perform(const std::string& command);
    // Runs an X tool on the probe's display.
    std::optional<std::string> tool(const std::vector<std::string>& argv) const {
        return runTool(display_, argv);
    }
    // Waits until the window manager says the probe's window has the focus.
    bool waitUntilActive();

private:
    std::string display_;
    std::string runtimeDir_;
    std::string configHome_;
    bool ownsConfigHome_ = false;
    std::unique_ptr<ChildProcess> process_;
    std::string windowId_;
    Rect readyFrame_;
    double titleBarHeight_ = -1;
};

// A directory made for a test and removed with everything in it afterwards.
std::string makeTemporaryDirectory();
void removeDirectory(const std::string& path);

} // namespace glimra::appkit::qt::test
