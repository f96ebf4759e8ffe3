// Packed applications in a real X server with a window manager, run the way a user runs them: the
// bundle's own executable, made by glimra-pack, with nothing but the environment a desktop gives
// it. xdotool plays the user; xprop, xwininfo, import and glimra_cursor_image read back what the X
// server and openbox show. The composition (data/probe.qtz) writes what it receives into its
// window title and asks for window and application changes when function keys are pressed.

#include "tests/appkit_qt/desktop_session.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

namespace glimra::player::test {
namespace {

using namespace appkit::qt::test;
namespace fs = std::filesystem;

constexpr double kScreenWidth = 1440;
constexpr double kScreenHeight = 900;
// The probe composition's content size and background colour.
constexpr double kWidth = 400;
constexpr double kHeight = 300;
constexpr std::uint32_t kBackground = 0x336699;
constexpr std::uint32_t kOtherBackground = 0x993333;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The probe composition with further keys in its root dictionary and another background colour
// ("#rrggbb" or "#rrggbbaa").
std::string probeComposition(const std::string& rootKeys, const std::string& background) {
    std::string text = readFile(GLIMRA_PROBE_COMPOSITION);
    const std::string name = "<key>name</key>";
    const std::size_t at = text.find(name);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the probe composition has no name key";
        return text;
    }
    text.insert(at, rootKeys);
    const std::size_t clear = text.find("#336699");
    if (clear != std::string::npos) {
        text.replace(clear, 7, background);
    }
    return text;
}

std::string probeComposition(const std::string& rootKeys = "",
                             std::uint32_t background = kBackground) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", background);
    return probeComposition(rootKeys, colour);
}

// The probe composition at another content size.
std::string sizedProbe(int width, int height, std::uint32_t background) {
    std::string text = probeComposition("", background);
    for (const auto& [key, value] : {std::pair{"width", width}, std::pair{"height", height}}) {
        const std::string from = std::string("<key>velorn.mt.") + key + "</key> <integer>";
        const std::size_t at = text.find(from);
        if (at == std::string::npos) {
            ADD_FAILURE() << "the probe composition has no " << key;
            continue;
        }
        const std::size_t end = text.find('<', at + from.size());
        text.replace(at + from.size(), end - at - from.size(), std::to_string(value));
    }
    return text;
}

// What each desktop is known to do with the features the desktop matrix measures, where that is
// not what was asked (tests/desktops/run.sh runs the suite under each; see docs/desktop.md). A
// measured outcome that differs from the one known fails the test.
struct KnownOutcome {
    const char* desktop;
    const char* feature;
    Outcome outcome;
};
constexpr KnownOutcome kKnownOutcomes[] = {
    // No compositing manager: X shows neither shadows nor alpha.
    {"openbox", "shadow", Outcome::NotPossible},
    {"openbox", "background transparency", Outcome::NotPossible},
    {"i3", "shadow", Outcome::NotPossible},
    {"i3", "background transparency", Outcome::NotPossible},
    // picom blends every window by its alpha: the opaque region is not read.
    {"openbox+picom", "opacity", Outcome::NearestThing},
    // xfwm4 draws a shadow around every framed window, asked for or not.
    {"xfwm4", "shadow", Outcome::NearestThing},
    // i3 floats a fixed-size window at its size, but puts its own border's corner, not the
    // content's, at the place asked for; it has no hint for a level above or below the others
    // (the player raises the window when it takes the level; a desktop-level window cannot go
    // below a floating one). Resizable windows are tiled: the tiling decides their place and size,
    // and i3 has no minimising.
    {"i3", "window opens at size and position", Outcome::NearestThing},
    {"i3", "level: floating", Outcome::NearestThing},
    {"i3", "level: screen saver", Outcome::NearestThing},
    {"i3", "level: desktop", Outcome::NotPossible},
    {"i3", "notification: move", Outcome::NotPossible},
    {"i3", "notification: resize", Outcome::NotPossible},
    {"i3", "notification: minimise", Outcome::NotPossible},
    // A tiled window keeps its tile whatever frame it asks for: full screen is i3's own, without
    // the title bar.
    {"i3", "full screen", Outcome::NearestThing},
    {"i3", "two outputs: opens on the main one", Outcome::NearestThing},
    // xfwm4 keeps a window asked onto the other output with its edge on the first one.
    {"xfwm4", "two outputs: full screen on the window's output", Outcome::NotPossible},
    // Under Wayland the compositor places X windows and keeps them where it put them: weston
    // opens them at a place of its own; neither moves them to the other output when asked.
    // weston's headless backend has one output.
    {"weston", "window opens at size and position", Outcome::NearestThing},
    {"weston", "full screen", Outcome::NotPossible},
    {"weston", "two outputs: opens on the main one", Outcome::NotPossible},
    {"weston", "two outputs: screen change notified", Outcome::NotPossible},
    {"weston", "two outputs: full screen on the window's output", Outcome::NotPossible},
    // weston keeps an X window where it put it, does not minimise it on request, and leaves the
    // focus with the window that has it when another application opens.
    {"weston", "notification: move", Outcome::NotPossible},
    {"weston", "notification: focus", Outcome::NotPossible},
    {"weston", "notification: minimise", Outcome::NotPossible},
    {"sway", "two outputs: screen change notified", Outcome::NotPossible},
    {"sway", "two outputs: full screen on the window's output", Outcome::NotPossible},
    // sway tiles resizable windows as i3 does (full screen is sway's own, no moves or resizes from
    // outside, nothing below a floating window), draws no shadows, and blends X windows by
    // their alpha as picom does. It gives an X window that asks for the focus
    // (_NET_ACTIVE_WINDOW, as a task bar sends it) none, only marks it urgent: that is its
    // focus_on_window_activation setting's default, which is the user's to change.
    {"sway", "full screen", Outcome::NearestThing},
    {"sway", "activation from outside", Outcome::NotPossible},
    {"sway", "level: desktop", Outcome::NotPossible},
    {"sway", "notification: move", Outcome::NotPossible},
    {"sway", "notification: resize", Outcome::NotPossible},
    {"sway", "shadow", Outcome::NotPossible},
    {"sway", "opacity", Outcome::NearestThing},
};

Outcome expectedOutcome(const std::string& desktop, const std::string& feature) {
    for (const KnownOutcome& known : kKnownOutcomes) {
        if (desktop == known.desktop && feature == known.feature) {
            return known.outcome;
        }
    }
    return Outcome::Works;
}

const std::string kStyled = "<key>velorn.mt.resizable</key><true/>"
                            "<key>velorn.mt.closable</key><true/>"
                            "<key>velorn.mt.miniaturizable</key><true/>";

Rect centred(double width, double height) {
    return {(kScreenWidth - width) / 2, (kScreenHeight - height) / 2, width, height};
}

struct Bundle {
    std::string executable;
    std::string identifier;
    fs::path path;
};

// A packed application while it runs: its process (standard output and error read together),
// its window once it shows, and what the composition writes into the title.
class Player {
public:
    Player(std::string display, const Bundle& bundle, const std::string& configHome,
           const std::string& runtimeDir, std::map<std::string, std::string> environment = {})
        : display_(std::move(display)) {
        environment["DISPLAY"] = display_;
        environment["XDG_CONFIG_HOME"] = configHome;
        environment["XDG_RUNTIME_DIR"] = runtimeDir;
        environment["QT_QPA_PLATFORM"] = "";
        addSanitizerSettings(environment);
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{bundle.executable},
                                                  environment, true);
    }

    // An application still running when the test is over is asked to end.
    ~Player() {
        if (!process_->waitForExit(0s)) {
            ::kill(process_->pid(), SIGTERM);
        }
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    ChildProcess& process() { return *process_; }
    const std::string& id() const { return id_; }

    // Waits for the application's window to be on the screen.
    bool waitForWindow() {
        return eventually([&] { return findWindow(); });
    }

    std::string title() const {
        std::string name = windowProperty(display_, id_, "_NET_WM_NAME");
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            name = name.substr(1, name.size() - 2);
        }
        return name;
    }

    // The title's "key=value" fields, the typed text ("t") last, up to the end; empty while the
    // title is not the composition's.
    std::map<std::string, std::string> fields() const {
        const std::string text = title();
        std::map<std::string, std::string> result;
        if (text.rfind("P ", 0) != 0) {
            return result;
        }
        const std::size_t typed = text.find(" t=");
        std::istringstream words(
            text.substr(2, typed == std::string::npos ? std::string::npos : typed - 2));
        for (std::string word; words >> word;) {
            const std::size_t equals = word.find('=');
            if (equals != std::string::npos) {
                result[word.substr(0, equals)] = word.substr(equals + 1);
            }
        }
        if (typed != std::string::npos) {
            result["t"] = text.substr(typed + 3);
        }
        return result;
    }

    // A numeric field of the title (-1 when the title does not have it).
    double number(const std::string& key) const {
        const auto all = fields();
        const auto found = all.find(key);
        return found == all.end() ? -1 : std::strtod(found->second.c_str(), nullptr);
    }

    bool waitForNumber(const std::string& key, double value) const {
        return eventually([&] { return number(key) == value; });
    }

    // Gives the window the focus and presses a key, as a person at the keyboard does.
    void press(const std::string& key) const {
        activate();
        runTool(display_, {"xdotool", "key", key});
    }

    // Presses a key until the title's numeric field grows, up to three times: a key can go astray
    // under some compositors (weston's keys burst). False when it never grew.
    bool pressUntilGrows(const std::string& key, const std::string& field) const {
        const double before = number(field);
        for (int attempt = 0; attempt < 3; ++attempt) {
            press(key);
            if (eventually([&] { return number(field) > before; })) {
                return true;
            }
        }
        return false;
    }

    // Asks the window manager to activate the window and waits until it says it did, or until
    // the composition says its window is key (weston's window manager leaves _NET_ACTIVE_WINDOW
    // at 0 whatever has the focus).
    void activate() const {
        runTool(display_, {"xdotool", "windowactivate", id_});
        const unsigned long id = std::strtoul(id_.c_str(), nullptr, 16);
        eventually([&] {
            const std::string active = windowProperty(display_, "", "_NET_ACTIVE_WINDOW");
            const std::size_t hash = active.find("0x");
            if (hash != std::string::npos &&
                std::strtoul(active.c_str() + hash, nullptr, 16) == id) {
                return true;
            }
            const double becameKey = number("bk");
            return becameKey > 0 && becameKey > number("rk");
        });
    }

    // The content's place and size; an X window that has gone (one the application made again,
    // as it may when its window leaves the window manager's care) is looked for once more.
    Rect content() const {
        auto info = windowInfo(display_, id_);
        if (!info && findWindow()) {
            info = windowInfo(display_, id_);
        }
        return info ? info->geometry : Rect{};
    }

    std::string log() const {
        std::string text;
        for (const std::string& line : process_->allLines()) {
            text += line + "\n";
        }
        return text;
    }

private:
    // Takes the application's shown window, if it has one.
    bool findWindow() const {
        const auto found = runTool(display_, {"xdotool", "search", "--onlyvisible", "--pid",
                                              std::to_string(process_->pid())});
        if (!found || found->empty()) {
            return false;
        }
        const unsigned long id = std::strtoul(found->c_str(), nullptr, 10);
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", id);
        id_ = hex;
        return true;
    }

    std::string display_;
    std::unique_ptr<ChildProcess> process_;
    mutable std::string id_;
};

class PlayerDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        const auto session = sharedSession(error);
        ASSERT_TRUE(session) << error;
        session_ = *session;
        display_ = session_.display;
        work_ = makeTemporaryDirectory();
        fs::create_directories(configHome());
        fs::create_directories(runtimeDir());
        fs::permissions(runtimeDir(), fs::perms::owner_all);
        if (syntheticPointer()) {
            tool({"xdotool", "mousemove", "5", "5"});
        }
    }

    // Whether xdotool may move the pointer and click. Under weston's headless backend XWayland
    // (22.1) crashes on the first synthetic pointer motion: its seat has no pointer.
    bool syntheticPointer() const { return desktop() != "weston"; }

    void TearDown() override { removeDirectory(work_); }

    std::string configHome() const { return work_ + "/config"; }
    std::string runtimeDir() const { return work_ + "/runtime"; }

    std::optional<std::string> tool(const std::vector<std::string>& argv) const {
        return runTool(display_, argv);
    }

    // Packs a composition as <work>/<name>.app with the identifier org.glimra.test.<name>.
    Bundle pack(const std::string& name, const std::string& composition) {
        const fs::path source = fs::path(work_) / (name + ".qtz");
        writeFile(source, composition);
        Bundle bundle;
        bundle.identifier = "org.glimra.test." + name;
        bundle.path = fs::path(work_) / (name + ".app");
        bundle.executable = (bundle.path / "Contents/Linux" / name).string();
        ChildProcess packer({GLIMRA_PACK, source.string(), "-o", bundle.path.string(), "--name",
                             name, "--identifier", bundle.identifier},
                            {}, true);
        packer.closeInput();
        EXPECT_EQ(packer.waitForExit(60s), 0);
        packer.waitForEndOfOutput();
        for (const std::string& line : packer.allLines()) {
            std::cerr << "glimra-pack: " << line << "\n";
        }
        return bundle;
    }

    std::unique_ptr<Player> run(const Bundle& bundle,
                                std::map<std::string, std::string> environment = {},
                                const std::string& display = {}) {
        auto player = std::make_unique<Player>(display.empty() ? display_ : display, bundle,
                                               configHome(), runtimeDir(), std::move(environment));
        EXPECT_TRUE(player->waitForWindow()) << player->log();
        return player;
    }

    std::string preferencesFile(const Bundle& bundle) const {
        return configHome() + "/glimra/" + bundle.identifier + ".plist";
    }

    // The top of the window manager's frame extents ("left, right, top, bottom"), -1 without.
    int titleBarOf(const std::string& id) const {
        const std::string extents = windowProperty(display_, id, "_NET_FRAME_EXTENTS");
        int left = 0;
        int right = 0;
        int top = -1;
        std::sscanf(extents.c_str(), "%d, %d, %d", &left, &right, &top);
        return top;
    }
    // The height of what the window manager draws above a window's content, as the player
    // measures it: the top of the frame extents, or where the window manager sets none (i3), the
    // distance from the top of its frame around the window (its ancestor below the root window;
    // the window itself where the window manager does not reparent it).
    double decorationAbove(const Player& app) const {
        if (const int top = titleBarOf(app.id()); top >= 0) {
            return top;
        }
        std::string frame = app.id();
        for (int depth = 0; depth < 8; ++depth) {
            const std::string tree = tool({"xwininfo", "-tree", "-id", frame}).value_or("");
            const auto idAfter = [&](const std::string& label) {
                const std::size_t at = tree.find(label);
                return at == std::string::npos
                           ? std::string()
                           : tree.substr(at + label.size(),
                                         tree.find_first_of(" \n", at + label.size()) - at -
                                             label.size());
            };
            const std::string parent = idAfter("Parent window id: ");
            if (parent.empty() || parent == idAfter("Root window id: ")) {
                break;
            }
            frame = parent;
        }
        const auto info = windowInfo(display_, frame);
        return info ? app.content().y - info->geometry.y : 0;
    }
    // The bottom of the frame extents, 0 without.
    int bottomBorderOf(const std::string& id) const {
        const std::string extents = windowProperty(display_, id, "_NET_FRAME_EXTENTS");
        int left = 0;
        int right = 0;
        int top = 0;
        int bottom = 0;
        std::sscanf(extents.c_str(), "%d, %d, %d, %d", &left, &right, &top, &bottom);
        return bottom;
    }

    // Whether the window's frame (its content and the window manager's borders around it) or its
    // content and title bar cover the output whose left edge is left, 1440 x 900.
    bool coversOutput(const Player& app, double left) const {
        const Rect content = app.content();
        const std::string extents = windowProperty(display_, app.id(), "_NET_FRAME_EXTENTS");
        int l = 0;
        int r = 0;
        int t = 0;
        int b = 0;
        std::sscanf(extents.c_str(), "%d, %d, %d, %d", &l, &r, &t, &b);
        const bool contentCovers = content.x == left && content.width == kScreenWidth &&
                                   content.y + content.height == kScreenHeight;
        const bool frameCovers = content.x - l == left && content.width + l + r == kScreenWidth &&
                                 content.y - t == 0 && content.height + t + b == kScreenHeight;
        return contentCovers || frameCovers;
    }

    // Checks that a window opened centred on the main screen at its size, or at its size where the
    // desktop is known to place windows itself.
    void expectOpenedCentred(const Player& app, double width, double height) const {
        if (expectedOutcome(desktop(), "window opens at size and position") == Outcome::Works) {
            EXPECT_TRUE(eventually([&] { return app.content() == centred(width, height); }))
                << app.content();
        } else {
            EXPECT_TRUE(eventually([&] {
                const Rect content = app.content();
                return content.width == width && content.height == height;
            })) << app.content();
        }
    }

    // Asks the window manager to close a window the way its user does: Alt+F4 where it has it,
    // the window manager's own command where its key binding runs one (i3, sway), else the EWMH
    // request a task bar makes. False where none of these is there: weston's user closes an X
    // window with the close button of its frame, and it takes no _NET_CLOSE_WINDOW.
    bool askToClose(const Player& player) const {
        if (desktop() == "openbox" || desktop() == "openbox+picom" || desktop() == "xfwm4") {
            player.press("alt+F4");
        } else if (!session_.close.empty()) {
            tool({session_.close, player.id()});
        } else if (windowManagerSupports("_NET_CLOSE_WINDOW")) {
            player.activate();
            closeFromWindowManager(player);
        } else {
            return false;
        }
        return true;
    }

    bool hasState(const Player& player, const std::string& state) const {
        return windowProperty(display_, player.id(), "_NET_WM_STATE").find(state) !=
               std::string::npos;
    }

    std::optional<std::uint32_t> pixel(double x, double y) const {
        return screenPixel(session_, static_cast<int>(x), static_cast<int>(y));
    }

    const std::string& desktop() const { return session_.desktop; }
    bool windowManagerSupports(const std::string& hint) const {
        return windowProperty(display_, "", "_NET_SUPPORTED").find(hint) != std::string::npos;
    }
    bool compositorRuns() const { return tool({GLIMRA_DESKTOP_QUERY, "compositor"}).has_value(); }

    // Records what the desktop did with a feature for the desktop matrix's table, and checks it
    // against what the desktop is known to do.
    void outcome(const std::string& feature, Outcome measured, const std::string& note = "") {
        recordOutcome(session_, feature, measured, note);
        EXPECT_STREQ(outcomeName(measured), outcomeName(expectedOutcome(desktop(), feature)))
            << feature << " on " << desktop() << ": " << note;
    }

    // Asks the window manager to close a window, as a task bar does (_NET_CLOSE_WINDOW).
    void closeFromWindowManager(const Player& player) const {
        tool({GLIMRA_DESKTOP_QUERY, "close", player.id()});
    }

    // A point of the content's background, away from the square in the middle.
    std::optional<std::uint32_t> backgroundPixel(const Player& player) const {
        const Rect content = player.content();
        return pixel(content.x + 10, content.y + 10);
    }

    Session session_;
    std::string display_;
    std::string work_;
};

// ---- Window, frames, pixels -------------------------------------------------------------------

TEST_F(PlayerDesktopTest, OpensCentredWithTitleBarAndPlaysItsComposition) {
    const Bundle bundle = pack("Probe", probeComposition());
    auto app = run(bundle);
    const bool placed = eventually([&] { return app->content() == centred(kWidth, kHeight); });
    const Rect opened = app->content();
    std::ostringstream where;
    where << "asked for " << centred(kWidth, kHeight) << ", the desktop made " << opened;
    outcome("window opens at size and position",
            placed                                               ? Outcome::Works
            : opened.width == kWidth && opened.height == kHeight ? Outcome::NearestThing
                                                                 : Outcome::NotPossible,
            placed ? "" : where.str());
    if (windowManagerSupports("_NET_FRAME_EXTENTS")) {
        EXPECT_GT(titleBarOf(app->id()), 0)
            << "the window manager gives a titled window a title bar";
    }
    const bool titled = eventually([&] { return app->number("fr") >= 0; });
    EXPECT_TRUE(titled) << app->title();
    outcome("title", titled ? Outcome::Works : Outcome::NotPossible, titled ? "" : app->title());

    // The first frames are on the screen: the background, and the square whose colour changes
    // every frame.
    EXPECT_TRUE(eventually([&] { return near(backgroundPixel(*app), kBackground); }))
        << std::hex << backgroundPixel(*app).value_or(0);
    const Rect content = app->content();
    std::set<std::uint32_t> colours;
    constexpr int kSamples = 12;
    for (int i = 0; i < kSamples; ++i) {
        colours.insert(pixel(content.x + kWidth / 2, content.y + kHeight / 2).value_or(0));
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_GE(colours.size(), kSamples * 3 / 4) << "the picture must change as time passes";

    // The display link runs at the display's rate: the composition counts its frames. It renders
    // continuously: frames come in every half second, however busy the machine (a loaded one
    // makes them fewer, never none).
    const double before = app->number("fr");
    const auto start = Clock::now();
    double last = before;
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(500ms);
        const double now = app->number("fr");
        EXPECT_GT(now, last) << "the display link renders continuously: no frame in half a second";
        last = now;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = (last - before) / seconds;
    std::cout << "frames in " << seconds << " s: " << (last - before) << " (" << rate
              << " per second)\n";
    RecordProperty("framesPerSecond", std::to_string(rate));
    EXPECT_LE(rate, 65) << "frames come no faster than the display's 60 Hz";
}

TEST_F(PlayerDesktopTest, ExampleCompositionOpensAsPacked) {
    // examples/compositions/basics.qtz: 480 x 320, cleared to (0.1, 0.1, 0.15).
    const Bundle bundle =
        pack("Basics", readFile(std::string(GLIMRA_EXAMPLES) + "/compositions/basics.qtz"));
    auto app = run(bundle);
    expectOpenedCentred(*app, 480, 320);
    if (windowManagerSupports("_NET_FRAME_EXTENTS")) {
        EXPECT_GT(titleBarOf(app->id()), 0);
    }
    EXPECT_TRUE(eventually([&] { return near(backgroundPixel(*app), 0x1a1a26); }))
        << std::hex << backgroundPixel(*app).value_or(0);
}

TEST_F(PlayerDesktopTest, MenusNameTheComposition) {
    // X11 has no menu bar: holding Control shows a panel listing the menus, drawn as text. Its
    // width follows its longest line, so a long composition name widens it only if the "%@" of
    // "Hide %@", "Quit %@" and "%@ Help" became the name.
    const auto panelWidth = [&](const std::string& bundleName, const std::string& name) {
        std::string text = probeComposition();
        const std::string original = "<string>Player Probe</string>";
        text.replace(text.find(original), original.size(), "<string>" + name + "</string>");
        auto app = run(pack(bundleName, text));
        app->activate();
        const std::string pid = std::to_string(app->process().pid());
        tool({"xdotool", "keydown", "ctrl"});
        double width = -1;
        eventually([&] {
            const auto found = tool(
                {"xdotool", "search", "--all", "--onlyvisible", "--pid", pid, "--name", "^Menus$"});
            if (!found || found->empty()) {
                return false;
            }
            const auto info = windowInfo(display_, found->substr(0, found->find('\n')));
            width = info ? info->geometry.width : -1;
            return info.has_value();
        });
        tool({"xdotool", "keyup", "ctrl"});
        return width;
    };
    const double shortName = panelWidth("ShortName", "P");
    const double longName =
        panelWidth("LongName", "A Composition Whose Name Is Long Enough To Widen The Menus");
    EXPECT_GT(shortName, 0) << "holding Control shows the menus";
    EXPECT_GT(longName, shortName + 100);
}

TEST_F(PlayerDesktopTest, BorderlessWindowIsItsContentWithoutTitle) {
    const Bundle bundle =
        pack("Borderless", probeComposition("<key>velorn.mt.borderless</key><true/>"));
    auto app = run(bundle);
    expectOpenedCentred(*app, kWidth, kHeight);
    EXPECT_LE(titleBarOf(app->id()), 0)
        << "no frame: " << windowProperty(display_, app->id(), "_NET_FRAME_EXTENTS");
    ASSERT_TRUE(eventually([&] { return near(backgroundPixel(*app), kBackground); }));
    std::this_thread::sleep_for(300ms); // frames go on; none may set a title
    EXPECT_TRUE(app->fields().empty()) << "a borderless window takes no title: " << app->title();
}

TEST_F(PlayerDesktopTest, StyleKeysDecideWhatTheWindowManagerMayDo) {
    // Without the style keys the window is titled only: no resizing, and the close and minimise
    // requests a window manager may offer every window are refused.
    {
        auto app = run(pack("Plain", probeComposition()));
        EXPECT_EQ(windowProperty(display_, app->id(), "_NET_WM_ALLOWED_ACTIONS")
                      .find("_NET_WM_ACTION_RESIZE"),
                  std::string::npos);
        askToClose(*app);
        tool({"xdotool", "windowminimize", app->id()});
        std::this_thread::sleep_for(500ms); // a quiet moment for a late request to show
        EXPECT_TRUE(eventually([&] {
            const auto info = windowInfo(display_, app->id());
            return info && info->viewable;
        }));
        EXPECT_FALSE(app->process().waitForExit(0s)) << app->log();
        EXPECT_EQ(app->number("mi"), 0) << app->title();
    }
    // With them it can be resized (closing and minimising are tried in the tests below), where
    // the window manager says what it allows.
    auto app = run(pack("Styled", probeComposition(kStyled)));
    if (windowManagerSupports("_NET_WM_ALLOWED_ACTIONS")) {
        EXPECT_NE(windowProperty(display_, app->id(), "_NET_WM_ALLOWED_ACTIONS")
                      .find("_NET_WM_ACTION_RESIZE"),
                  std::string::npos);
    }
}

TEST_F(PlayerDesktopTest, AutosavedFrameComesBackInTheNextRun) {
    if (desktop() == "weston") {
        GTEST_SKIP() << "weston keeps an X window where it put it: no frame moved from outside";
    }
    const Bundle bundle = pack("Autosaved", probeComposition("<key>velorn.mt.autosaveName</key>"
                                                             "<string>ProbeFrame</string>" +
                                                             kStyled));
    Rect moved;
    {
        auto app = run(bundle);
        tool({"xdotool", "windowmove", app->id(), "100", "150"});
        ASSERT_TRUE(eventually([&] { return app->content().x != centred(kWidth, kHeight).x; }))
            << app->content();
        ASSERT_TRUE(eventually([&] { return app->number("mv") >= 1; })) << app->title();
        moved = app->content();
        app->press("F8");
        EXPECT_EQ(app->process().waitForExit(), 0) << app->log();
    }
    EXPECT_NE(readFile(preferencesFile(bundle)).find("ProbeFrame"), std::string::npos);
    auto again = run(bundle);
    EXPECT_TRUE(eventually([&] { return again->content() == moved; }))
        << again->content() << " instead of " << moved;
}

// ---- Protocol outputs -------------------------------------------------------------------------

TEST_F(PlayerDesktopTest, FrameRequestPlacesTheContentAndHoldsWhileItIsMade) {
    if (desktop() == "i3" || desktop() == "sway") {
        GTEST_SKIP() << desktop() << " tiles resizable windows: the tiling decides their frames";
    }
    auto app = run(pack("Framed", probeComposition(kStyled)));
    ASSERT_TRUE(eventually([&] { return app->number("fr") >= 0; }));
    const double titleBar = titleBarOf(app->id());
    // F7 asks for a frame whose lower-left corner is (100, 150) in screen points from the bottom,
    // with content 320 x 240; the title bar is added above the content.
    const Rect requested{100, kScreenHeight - 150 - 240, 320, 240};
    app->press("F7");
    EXPECT_TRUE(eventually([&] { return app->content() == requested; })) << app->content();
    EXPECT_TRUE(eventually([&] { return app->number("w") == 320; })) << app->title();
    // The window manager's frame holds the title bar above the content.
    EXPECT_GT(titleBar, 0);

    // While the request stands, a window moved away is brought back once the lockout passes.
    tool({"xdotool", "windowmove", app->id(), "600", "300"});
    EXPECT_TRUE(eventually([&] { return app->content() == requested; })) << app->content();

    // Without it, the window stays where it is put.
    app->press("F7");
    tool({"xdotool", "windowmove", app->id(), "600", "300"});
    ASSERT_TRUE(eventually([&] { return app->content().x == 600; })) << app->content();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(app->content().x, 600);
}

TEST_F(PlayerDesktopTest, FullScreenAndBack) {
    auto app = run(pack("Full", probeComposition(kStyled)));
    ASSERT_TRUE(eventually([&] { return app->number("fr") >= 0; })) << app->title();
    const Rect windowed = app->content();
    app->press("F1");
    // The frame becomes the screen's: the content fills it below the title bar. Where the window
    // manager keeps the frame, the window takes the window manager's own full screen instead.
    const bool covers = eventually([&] { return coversOutput(*app, 0); });
    const bool ownFullScreen = hasState(*app, "_NET_WM_STATE_FULLSCREEN");
    std::ostringstream content;
    content << "the content became " << app->content();
    if (ownFullScreen) {
        content << ", in the window manager's own full screen";
        EXPECT_NE(app->log().find("_NET_WM_STATE_FULLSCREEN"), std::string::npos) << app->log();
    }
    outcome("full screen",
            covers && !ownFullScreen ? Outcome::Works
            : covers                 ? Outcome::NearestThing
                                     : Outcome::NotPossible,
            covers && !ownFullScreen ? "" : content.str());
    // The composition is told the size the window got, not the one it asked for.
    EXPECT_TRUE(eventually([&] {
        const Rect got = app->content();
        std::ostringstream size;
        size << got.width << "x" << got.height;
        return app->fields()["w"] == size.str();
    })) << app->title()
        << " in " << app->content();
    app->press("F1");
    EXPECT_TRUE(eventually([&] { return app->content() == windowed; })) << app->content();
    EXPECT_TRUE(eventually([&] { return !hasState(*app, "_NET_WM_STATE_FULLSCREEN"); }));
}

// Two outputs side by side, the left one the main one, in a session of the same desktop started
// for this test: the window opens centred on the main output, moving it to the other output tells
// the composition its screen changed, and full screen then covers the output the window is on.
TEST_F(PlayerDesktopTest, TwoOutputsMainScreenScreenChangeAndFullScreen) {
    const char* const features[] = {"two outputs: opens on the main one",
                                    "two outputs: screen change notified",
                                    "two outputs: full screen on the window's output"};
    OwnSession own(desktop(), 2);
    ASSERT_TRUE(own.session()) << own.error();
    const Session& dual = *own.session();
    if (dual.monitors != 2) {
        for (const char* feature : features) {
            outcome(feature, Outcome::NotPossible,
                    "the compositor's headless backend has one output");
        }
        return;
    }
    auto app = run(pack("Screens", probeComposition()), {}, dual.display);
    ASSERT_TRUE(eventually([&] { return app->number("fr") >= 0; })) << app->title();
    const bool onMain = eventually([&] { return app->content() == centred(kWidth, kHeight); });
    std::ostringstream opened;
    opened << "opened at " << app->content();
    const Rect first = app->content();
    const bool mainOutput = first.x + first.width / 2 < kScreenWidth;
    outcome(features[0],
            onMain       ? Outcome::Works
            : mainOutput ? Outcome::NearestThing
                         : Outcome::NotPossible,
            onMain ? "" : opened.str());

    const double changes = app->number("sc");
    runTool(dual.display, {"xdotool", "windowmove", app->id(), "1640", "200"});
    // Mostly on the other output (a window manager may keep its edge where it was).
    const bool moved = eventually([&] {
        const Rect content = app->content();
        return content.x + content.width / 2 > kScreenWidth;
    });
    const bool told = moved && eventually([&] { return app->number("sc") > changes; });
    std::ostringstream where;
    where << "the window is at " << app->content() << ", " << app->title();
    outcome(features[1], told ? Outcome::Works : Outcome::NotPossible, told ? "" : where.str());

    app->press("F1");
    const bool covers = eventually([&] { return coversOutput(*app, kScreenWidth); });
    std::ostringstream full;
    full << "the content became " << app->content();
    outcome(features[2], covers ? Outcome::Works : Outcome::NotPossible, covers ? "" : full.str());
}

TEST_F(PlayerDesktopTest, EachLevelBecomesTheWindowManagersStacking) {
    if (!windowManagerSupports("_NET_WM_STATE_ABOVE") ||
        !windowManagerSupports("_NET_WM_STATE_BELOW")) {
        GTEST_SKIP() << desktop() << " has no stacking hints; EachLevelStacksAsTheDesktopCan "
                     << "measures what it does instead";
    }
    auto app = run(pack("Levels", probeComposition()));
    // The composition starts at level 1 (normal); each F2 takes the next, 4 wrapping to 0.
    struct Step {
        double level;
        const char* state; // the stacking hint, if any
    };
    const Step steps[] = {{1, nullptr},
                          {2, "_NET_WM_STATE_ABOVE"},
                          {3, "_NET_WM_STATE_ABOVE"},
                          {4, "_NET_WM_STATE_ABOVE"},
                          {0, "_NET_WM_STATE_BELOW"},
                          {1, nullptr}};
    bool first = true;
    for (const Step& step : steps) {
        SCOPED_TRACE("level " + std::to_string(static_cast<int>(step.level)));
        if (!first) {
            app->press("F2");
        }
        first = false;
        ASSERT_TRUE(app->waitForNumber("lv", step.level)) << app->title();
        EXPECT_TRUE(eventually([&] {
            const bool above = hasState(*app, "_NET_WM_STATE_ABOVE");
            const bool below = hasState(*app, "_NET_WM_STATE_BELOW");
            return step.state == nullptr ? !above && !below : hasState(*app, step.state);
        })) << windowProperty(display_, app->id(), "_NET_WM_STATE");
    }
}

// Each level with another application's window overlapping: a window above the others stays in
// front when the other is activated, a desktop-level window stays behind when it is activated
// itself. Where the window manager has no hint for a level, the player raises (lowers) the window
// when it takes the level and says so once in its log: the nearest thing.
TEST_F(PlayerDesktopTest, EachLevelStacksAsTheDesktopCan) {
    struct Case {
        int level;
        const char* feature;
        // A shielding window without a title bar leaves the window manager's care. Without a
        // title bar the composition cannot show its level: it takes the level from the start.
        bool borderless;
    };
    const Case cases[] = {{2, "level: floating", false},
                          {3, "level: screen saver", false},
                          {4, "level: shielding", true},
                          {0, "level: desktop", false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.feature);
        const std::string suffix = std::to_string(test.level);
        auto lower = run(pack("Lower" + suffix, probeComposition("", kOtherBackground)));
        std::string composition = probeComposition();
        if (test.borderless) {
            composition = probeComposition("<key>velorn.mt.borderless</key><true/>");
            const std::string cycle = "mod(n + 1, 5)";
            composition.replace(composition.find(cycle), cycle.size(), suffix);
        }
        auto upper = run(pack("Upper" + suffix, composition));
        // Both are centred, the upper one, opened last, in front; where the desktop places
        // windows itself the lower one is put where the upper one is.
        const auto showing = [&] { return backgroundPixel(*upper); };
        if (!eventually([&] { return near(showing(), kBackground); })) {
            ADD_FAILURE() << "the upper window does not show: " << std::hex << showing().value_or(0)
                          << std::dec << "\n"
                          << upper->log();
            continue;
        }
        const Rect place = upper->content();
        if (lower->content() != place) {
            tool({"xdotool", "windowmove", lower->id(), std::to_string(static_cast<int>(place.x)),
                  std::to_string(static_cast<int>(place.y))});
        }
        const int presses = test.borderless ? 0 : test.level == 0 ? 4 : test.level - 1;
        for (int i = 0; i < presses; ++i) {
            upper->press("F2");
            ASSERT_TRUE(upper->waitForNumber("lv", (i + 2) % 5)) << upper->title();
        }
        const auto noted = [&](const char* which) {
            return upper->log().find(std::string("no hint to keep a window ") + which) !=
                   std::string::npos;
        };
        // What the pixel shows a moment after the stacking changed.
        const auto settled = [&](std::uint32_t colour) {
            std::this_thread::sleep_for(400ms);
            return eventually([&] { return near(showing(), colour); }, 2s);
        };
        if (test.level > 1) {
            lower->activate();
            const bool front = settled(kBackground);
            outcome(test.feature,
                    front            ? Outcome::Works
                    : noted("above") ? Outcome::NearestThing
                                     : Outcome::NotPossible,
                    front            ? ""
                    : noted("above") ? "raised when it takes the level"
                                     : "");
        } else {
            const bool lowered = settled(kOtherBackground);
            upper->activate();
            const bool behind = lowered && settled(kOtherBackground);
            outcome(test.feature,
                    behind                      ? Outcome::Works
                    : lowered && noted("below") ? Outcome::NearestThing
                                                : Outcome::NotPossible,
                    behind    ? ""
                    : lowered ? "lowered when it takes the level"
                              : "");
        }
    }
}

TEST_F(PlayerDesktopTest, ClickThroughLetsAClickLandOnTheWindowBelow) {
    if (!syntheticPointer()) {
        GTEST_SKIP() << "no synthetic pointer under " << desktop();
    }
    auto lower = run(pack("Lower", probeComposition("", kOtherBackground)));
    auto upper = run(pack("Upper", probeComposition()));
    ASSERT_TRUE(eventually([&] { return upper->number("cl") == 0 && lower->number("cl") == 0; }));
    const Rect content = upper->content();
    const std::string x = std::to_string(static_cast<int>(content.x + 20));
    const std::string y = std::to_string(static_cast<int>(content.y + 20));

    upper->activate();
    tool({"xdotool", "mousemove", x, y, "click", "1"});
    ASSERT_TRUE(upper->waitForNumber("cl", 1)) << upper->title();
    EXPECT_EQ(lower->number("cl"), 0);

    upper->press("F3");
    // The window manager follows the window's input shape a moment later: click until a click
    // passes through.
    const bool through = eventually([&] {
        tool({"xdotool", "mousemove", x, y, "click", "1"});
        std::this_thread::sleep_for(100ms);
        return lower->number("cl") >= 1;
    });
    outcome("click-through", through ? Outcome::Works : Outcome::NotPossible,
            through ? "" : "clicks stay with the window: " + lower->title());
    if (through) {
        // Clicks made before the window manager followed the shape may have landed on the upper
        // window; from then on every click passes through.
        const double upperClicks = upper->number("cl");
        const double lowerClicks = lower->number("cl");
        tool({"xdotool", "mousemove", x, y, "click", "1"});
        EXPECT_TRUE(lower->waitForNumber("cl", lowerClicks + 1)) << lower->title();
        EXPECT_EQ(upper->number("cl"), upperClicks) << upper->title();
    }
}

TEST_F(PlayerDesktopTest, PointerHiddenAndShownOverTheWindow) {
    if (!syntheticPointer()) {
        GTEST_SKIP() << "no synthetic pointer under " << desktop();
    }
    auto app = run(pack("Pointer", probeComposition()));
    const Rect content = app->content();
    const auto cursor = [&] { return tool({GLIMRA_CURSOR_IMAGE}).value_or(""); };
    tool({"xdotool", "mousemove", std::to_string(static_cast<int>(content.x + 30)),
          std::to_string(static_cast<int>(content.y + 30))});
    ASSERT_TRUE(eventually([&] { return cursor().find("opaque=0") == std::string::npos; }));
    app->press("F4");
    const bool hidden = eventually([&] { return cursor().find("opaque=0") != std::string::npos; });
    app->press("F4");
    const bool shown = eventually([&] { return cursor().find("opaque=0") == std::string::npos; });
    outcome("cursor hide", hidden && shown ? Outcome::Works : Outcome::NotPossible,
            hidden && shown ? "" : "the cursor: " + cursor());
}

// What a compositing manager shows: a shadow around the window while it asks for one, an opaque
// window drawn opaque whatever the alpha of its frames, and a window that is not opaque showing
// the window below through its transparent parts. Without a compositing manager X shows neither
// shadows nor alpha: the player logs once that the shadow it asks for is not drawn.
TEST_F(PlayerDesktopTest, ShadowOpacityAndTransparencyAsTheDesktopShowsThem) {
    auto backdrop = run(pack("Backdrop", sizedProbe(800, 600, kOtherBackground)));
    // Cleared to transparent black; the probe asks for a shadow and opacity from the start.
    auto app = run(pack("Glass", probeComposition("", "#00000000")));
    ASSERT_TRUE(eventually([&] { return app->number("fr") >= 0; })) << app->title();
    const auto property = [&](const char* name) {
        return windowProperty(display_, app->id(), name);
    };
    // The backdrop under the window, wherever the desktop put the two.
    const Rect behind = backdrop->content();
    const Rect place{behind.x + 200, behind.y + 150, kWidth, kHeight};
    if (app->content() != place) {
        tool({"xdotool", "windowmove", app->id(), std::to_string(static_cast<int>(place.x)),
              std::to_string(static_cast<int>(place.y))});
        eventually([&] { return app->content() == place; });
    }
    app->activate();
    const Rect content = app->content();
    // Just below the window's frame, and inside the content, away from the square.
    const double belowX = content.x + content.width / 2;
    const double belowY = content.y + content.height + bottomBorderOf(app->id()) + 5;
    const double insideX = content.x + 10;
    const double insideY = content.y + 10;
    ASSERT_TRUE(behind.y + behind.height > belowY) << "the backdrop must reach below the window";
    const auto settledPixel = [&](double x, double y) {
        std::this_thread::sleep_for(400ms);
        return pixel(x, y);
    };

    // Shadow and opacity asked for.
    ASSERT_TRUE(eventually([&] { return property("_COMPTON_SHADOW") == "1"; }));
    const auto withShadow = settledPixel(belowX, belowY);
    const auto opaque = pixel(insideX, insideY);
    app->press("F5");
    ASSERT_TRUE(eventually([&] { return property("_COMPTON_SHADOW") == "0"; }));
    const auto withoutShadow = settledPixel(belowX, belowY);
    app->press("F9");
    ASSERT_TRUE(eventually([&] { return property("_NET_WM_OPAQUE_REGION").empty(); }));
    const auto transparent = settledPixel(insideX, insideY);

    std::ostringstream seen;
    seen << std::hex << "below the window 0x" << withShadow.value_or(0) << " with a shadow, 0x"
         << withoutShadow.value_or(0) << " without; inside 0x" << opaque.value_or(0)
         << " opaque, 0x" << transparent.value_or(0) << " not";
    SCOPED_TRACE(seen.str());
    const bool compositor = compositorRuns() || session_.wayland();
    const bool shadowShown = !near(withShadow, kOtherBackground);
    const bool shadowRemoved = near(withoutShadow, kOtherBackground);
    outcome("shadow",
            shadowShown && shadowRemoved ? Outcome::Works
            : shadowShown                ? Outcome::NearestThing
                                         : Outcome::NotPossible,
            shadowShown && shadowRemoved ? ""
            : shadowShown                ? "the desktop draws a shadow around every window"
            : compositor                 ? "the compositor draws no shadow"
                                         : "no compositing manager runs");
    if (!compositor) {
        EXPECT_NE(app->log().find("no compositing manager runs"), std::string::npos) << app->log();
    }
    outcome("opacity", near(opaque, kOtherBackground) ? Outcome::NearestThing : Outcome::Works,
            near(opaque, kOtherBackground)
                ? "the compositor blends by the frames' alpha, opaque region or not"
                : "");
    outcome("background transparency",
            near(transparent, kOtherBackground) ? Outcome::Works : Outcome::NotPossible,
            near(transparent, kOtherBackground) ? ""
            : compositor                        ? "the compositor shows no alpha"
                                                : "no compositing manager runs");
}

TEST_F(PlayerDesktopTest, ShadowAndOpacityReachTheXServer) {
    auto app = run(pack("Shadow", probeComposition()));
    const auto property = [&](const char* name) {
        return windowProperty(display_, app->id(), name);
    };
    EXPECT_TRUE(eventually([&] { return property("_COMPTON_SHADOW") == "1"; }));
    EXPECT_TRUE(eventually([&] { return property("_NET_WM_OPAQUE_REGION") == "0, 0, 400, 300"; }))
        << property("_NET_WM_OPAQUE_REGION");
    app->press("F5");
    EXPECT_TRUE(eventually([&] { return property("_COMPTON_SHADOW") == "0"; }));
    app->press("F9");
    EXPECT_TRUE(eventually([&] { return property("_NET_WM_OPAQUE_REGION").empty(); }));
    app->press("F5");
    app->press("F9");
    EXPECT_TRUE(eventually([&] {
        return property("_COMPTON_SHADOW") == "1" &&
               property("_NET_WM_OPAQUE_REGION") == "0, 0, 400, 300";
    }));
}

TEST_F(PlayerDesktopTest, PreferencesOutliveTheRunAndClosingQuits) {
    const Bundle bundle = pack("Counting", probeComposition(kStyled));
    const std::string file = preferencesFile(bundle);
    {
        auto app = run(bundle);
        ASSERT_TRUE(app->waitForNumber("pr", 0)) << app->title();
        for (int i = 0; i < 3; ++i) {
            app->press("F6");
            ASSERT_TRUE(app->waitForNumber("pr", i + 1)) << app->title();
        }
        // Quitting on the composition's request writes the preferences.
        app->press("F8");
        const auto status = app->process().waitForExit();
        outcome("quit", status == 0 ? Outcome::Works : Outcome::NotPossible,
                status ? "status " + std::to_string(*status) : "still running");
        EXPECT_EQ(status, 0) << app->log();
    }
    const Pattern stored("<key>presses</key>[[:space:]]*<(real|integer)>([0-9.]+)<");
    std::vector<std::string> value;
    const bool saved = stored.search(readFile(file), &value) && std::stod(value[1]) == 3;
    outcome("preferences saved", saved ? Outcome::Works : Outcome::NotPossible,
            saved ? "" : readFile(file));
    ASSERT_TRUE(stored.search(readFile(file), &value)) << readFile(file);
    EXPECT_EQ(std::stod(value[1]), 3);

    // The next run starts from the stored count; closing its window quits and stores the new one.
    auto app = run(bundle);
    ASSERT_TRUE(app->waitForNumber("pr", 3)) << app->title();
    app->press("F6");
    ASSERT_TRUE(app->waitForNumber("pr", 4)) << app->title();
    tool({"xdotool", "windowclose", app->id()});
    EXPECT_EQ(app->process().waitForExit(), 0) << app->log();
    ASSERT_TRUE(stored.search(readFile(file), &value)) << readFile(file);
    EXPECT_EQ(std::stod(value[1]), 4);
}

// Another X client destroying the window outright (an XDestroyWindow, no request to close) right
// after a frame: the application quits with status 0 and its preferences written, round after
// round, wherever among the frames the destroy lands.
TEST_F(PlayerDesktopTest, WindowDestroyedRightAfterAFrameQuitsEveryTime) {
    const Bundle bundle = pack("Destroyed", probeComposition(kStyled));
    const Pattern stored("<key>presses</key>[[:space:]]*<(real|integer)>([0-9.]+)<");
    constexpr int kRounds = 5;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto app = run(bundle);
        ASSERT_TRUE(eventually([&] { return app->number("pr") >= 0; })) << app->title();
        ASSERT_TRUE(app->pressUntilGrows("F6", "pr")) << app->title();
        const double shown = app->number("pr");
        tool({"xdotool", "windowclose", app->id()});
        ASSERT_EQ(app->process().waitForExit(), 0) << app->log();
        std::vector<std::string> value;
        ASSERT_TRUE(stored.search(readFile(preferencesFile(bundle)), &value));
        EXPECT_GE(std::stod(value[1]), shown);
    }
}

// SIGTERM, SIGINT and SIGHUP quit the application as its quit command does: status 0, the
// preference the composition changed on disk, the statistics written.
TEST_F(PlayerDesktopTest, TerminationSignalsQuitWithThePreferencesAndStatisticsWritten) {
    const Bundle bundle = pack("Signalled", probeComposition(kStyled));
    const Pattern stored("<key>presses</key>[[:space:]]*<(real|integer)>([0-9.]+)<");
    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
                                       std::pair{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        const std::string statistics = work_ + "/" + name + ".stats";
        auto app = run(bundle, {{"GLIMRA_STATS", statistics}});
        ASSERT_TRUE(eventually([&] { return app->number("pr") >= 0; })) << app->title();
        ASSERT_TRUE(app->pressUntilGrows("F6", "pr")) << app->title();
        const double presses = app->number("pr");
        ::kill(app->process().pid(), signal);
        ASSERT_EQ(app->process().waitForExit(), 0) << app->log();
        EXPECT_NE(app->log().find(std::string(name) + " received"), std::string::npos)
            << app->log();
        std::vector<std::string> value;
        ASSERT_TRUE(stored.search(readFile(preferencesFile(bundle)), &value));
        EXPECT_GE(std::stod(value[1]), presses);
        EXPECT_NE(readFile(statistics).find("glimra-stats: frames"), std::string::npos)
            << readFile(statistics);
    }
}

TEST_F(PlayerDesktopTest, WindowManagersCloseQuitsWithThePreferencesWritten) {
    const Bundle bundle = pack("Closing", probeComposition(kStyled));
    auto app = run(bundle);
    app->press("F6");
    ASSERT_TRUE(app->waitForNumber("pr", 1)) << app->title();
    if (!askToClose(*app)) {
        GTEST_SKIP() << desktop() << "'s window manager is asked to close windows with the pointer";
    }
    EXPECT_EQ(app->process().waitForExit(), 0) << app->log();
    EXPECT_NE(readFile(preferencesFile(bundle)).find("<key>presses</key>"), std::string::npos);
}

// ---- Notifications and input ------------------------------------------------------------------

TEST_F(PlayerDesktopTest, NotificationsReachTheComposition) {
    auto app = run(pack("Notified", probeComposition(kStyled)));
    app->activate();
    ASSERT_TRUE(eventually([&] { return app->number("bk") >= 1 && app->number("ac") >= 1; }))
        << app->title();
    // Whether a counter grew after an action, as the desktop is known to let it.
    const auto grows = [&](const char* key, const char* feature, const auto& action) {
        SCOPED_TRACE(key);
        const double before = app->number(key);
        action();
        const bool grew = eventually([&] { return app->number(key) > before; });
        outcome(feature, grew ? Outcome::Works : Outcome::NotPossible,
                grew ? "" : std::string(key) + " stayed at " + app->title());
        return grew;
    };

    grows("mv", "notification: move", [&] {
        tool({"xdotool", "windowmove", app->id(), "200", "200"});
    });
    if (grows("rs", "notification: resize", [&] {
            tool({"xdotool", "windowsize", app->id(), "500", "350"});
        })) {
        EXPECT_TRUE(eventually([&] { return app->number("w") == 500; })) << app->title();
    }

    // Focus to another application and back.
    const Bundle otherBundle = pack("Other", probeComposition("", kOtherBackground));
    std::unique_ptr<Player> other;
    if (grows("rk", "notification: focus", [&] {
            other = run(otherBundle);
            other->activate();
        })) {
        EXPECT_GE(app->number("ra"), 1) << app->title();
        // Back, as a task bar gives it (_NET_ACTIVE_WINDOW).
        const double before = app->number("bk");
        app->activate();
        const bool back = eventually([&] { return app->number("bk") > before; });
        outcome("activation from outside", back ? Outcome::Works : Outcome::NotPossible,
                back ? "" : "bk stayed at " + app->title());
    }

    if (grows("mi", "notification: minimise", [&] {
            tool({"xdotool", "windowminimize", app->id()});
        })) {
        if (expectedOutcome(desktop(), "activation from outside") != Outcome::Works) {
            GTEST_SKIP() << desktop() << " does not give the window the focus from outside: the "
                         << "keys that hide the application would reach another window";
        }
        app->activate();
        // Hide (the application menu's Control+H) and unhide by bringing the window back.
        const double hidden = app->number("hd");
        app->press("ctrl+h");
        EXPECT_TRUE(eventually([&] { return app->number("hd") > hidden; })) << app->title();
        const double unhidden = app->number("uh");
        app->activate();
        EXPECT_TRUE(eventually([&] { return app->number("uh") > unhidden; })) << app->title();
    }
}

TEST_F(PlayerDesktopTest, FortyKeysAndAPointerReachTheCompositionInOrder) {
    auto app = run(pack("Typing", probeComposition()));
    app->activate();
    ASSERT_TRUE(eventually([&] { return app->fields().contains("t"); })) << app->title();
    const std::string typed = "the quick brown fox jumps over 12 lazy d";
    ASSERT_EQ(typed.size(), 40u);
    tool({"xdotool", "type", "--delay", "1", typed});
    const bool seen = eventually([&] { return app->fields()["t"] == typed; });
    outcome("keys burst", seen ? Outcome::Works : Outcome::NotPossible,
            seen ? "" : "the composition saw \"" + app->fields()["t"] + "\"");
    if (!syntheticPointer()) {
        GTEST_SKIP() << "no synthetic pointer under " << desktop();
    }

    // The pointer, normalised across the window's frame (the title bar included) from its
    // lower-left corner, and five clicks in a row.
    const Rect content = app->content();
    const double frameHeight = kHeight + decorationAbove(*app);
    tool({"xdotool", "mousemove", std::to_string(static_cast<int>(content.x + 100)),
          std::to_string(static_cast<int>(content.y + 75))});
    EXPECT_TRUE(eventually([&] {
        double x = -1;
        double y = -1;
        std::sscanf(app->fields()["m"].c_str(), "%lf,%lf", &x, &y);
        return std::abs(x - 0.25) < 0.005 && std::abs(y - 225 / frameHeight) < 0.005;
    })) << app->title();
    // A tenth of a second apart: on a loaded machine, presses a millisecond apart sometimes never
    // reached the window under openbox, which takes a press on a client to focus and raise it and
    // then lets it through (Qt's own log showed three of the five), and always did without a
    // window manager.
    tool({"xdotool", "click", "--repeat", "5", "--delay", "100", "1"});
    EXPECT_TRUE(app->waitForNumber("cl", 5)) << app->title();
}

// ---- Bundles that cannot play -----------------------------------------------------------------

// Runs a bundle whose composition resource was spoiled; expects it to quit by itself, never
// showing a window, after a line in its log that names the composition.
void expectQuitWithoutAWindow(Player& app, const std::string& display) {
    const std::string pid = std::to_string(app.process().pid());
    bool windowSeen = false;
    const bool quit = eventually([&] {
        const auto found = runTool(display, {"xdotool", "search", "--onlyvisible", "--pid", pid});
        windowSeen = windowSeen || (found && !found->empty());
        return app.process().waitForExit(0s).has_value();
    });
    EXPECT_TRUE(quit) << "the application must quit by itself";
    if (!quit) {
        app.process().kill();
    }
    EXPECT_FALSE(windowSeen) << "no window may open";
    app.process().waitForEndOfOutput();
    const std::string log = app.log();
    EXPECT_TRUE(Pattern("[Cc]omposition").search(log)) << "a line must say why it quits: " << log;
}

TEST_F(PlayerDesktopTest, BundleWithoutACompositionQuitsWithoutAWindow) {
    const Bundle bundle = pack("Missing", probeComposition());
    fs::remove(bundle.path / "Contents/Resources/.stub.qtz");
    Player app(display_, bundle, configHome(), runtimeDir());
    expectQuitWithoutAWindow(app, display_);
}

// Bytes that are no composition still open the window the player opens by default (with nothing
// to play in it), and the log says why it stays empty.
TEST_F(PlayerDesktopTest, BundleWithACorruptCompositionSaysWhyItsWindowIsEmpty) {
    const Bundle bundle = pack("Corrupt", probeComposition());
    writeFile(bundle.path / "Contents/Resources/.stub.qtz", "this is not a composition");
    Player app(display_, bundle, configHome(), runtimeDir());
    ASSERT_TRUE(app.waitForWindow());
    EXPECT_TRUE(eventually([&] {
        return Pattern("composition refused: .*not a property list").search(app.log()) &&
               Pattern("Glimra: Failed to create QCRenderer\\.\\.\\.").search(app.log());
    })) << app.log();
}

// ---- Plug-ins ---------------------------------------------------------------------------------

TEST_F(PlayerDesktopTest, AdversarialPlugInsLoadExactlyAsThePolicyAdmits) {
    const Bundle bundle = pack("PlugIns", probeComposition());
    const fs::path marker =
        fs::path(GLIMRA_MARKER_PLUGIN).parent_path().parent_path().parent_path();
    const fs::path contents = bundle.path / "Contents";
    const fs::path plugIns = contents / "PlugIns";
    const fs::path outside = fs::path(work_) / "outside";
    fs::create_directories(plugIns);
    fs::create_directories(outside);
    // A copy of the marker bundle; GFPlugIn true hands it to the node manager's loader.
    const auto makeBundle = [&](const fs::path& path, bool gfPlugIn) {
        fs::create_directories(path);
        fs::copy(marker, path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        if (gfPlugIn) {
            std::string info = readFile(path / "Contents/Info.plist");
            info.insert(info.rfind("</dict>"), "<key>GFPlugIn</key><true/>\n");
            writeFile(path / "Contents/Info.plist", info);
        }
    };
    const std::set<std::string> admitted = {
        "Plain.plugin",      // a plug-in bundle
        "Node.plugin",       // one for the node manager
        "Dotless-plugin",    // the name only ends in "plugin"
        "..plugin",          // dots, but no ".." component
        "Linked.plugin",     // a link in the folder to a bundle outside: names are compared,
        "LinkedNode.plugin", // links are not followed
    };
    for (const char* name : {"Plain.plugin", "Dotless-plugin", "..plugin"}) {
        makeBundle(plugIns / name, false);
    }
    makeBundle(plugIns / "Node.plugin", true);
    makeBundle(outside / "Linked.plugin", false);
    makeBundle(outside / "LinkedNode.plugin", true);
    fs::create_directory_symlink(outside / "Linked.plugin", plugIns / "Linked.plugin");
    fs::create_directory_symlink(outside / "LinkedNode.plugin", plugIns / "LinkedNode.plugin");
    // Refused: the wrong letter case, a bundle in a subfolder, bundles in a sibling folder whose
    // name extends "PlugIns", and bundles in folders reached through a linked folder or "..".
    makeBundle(plugIns / "Upper.PLUGIN", false);
    makeBundle(plugIns / "Deeper/Nested.plugin", false);
    makeBundle(plugIns / "Deeper/NestedNode.plugin", true);
    makeBundle(contents / "PlugInsExtra/Sibling.plugin", false);
    makeBundle(contents / "PlugInsExtra/SiblingNode.plugin", true);
    makeBundle(outside / "Far/Behind.plugin", true);
    fs::create_directory_symlink(outside / "Far", plugIns / "LinkedFolder");
    fs::create_directory_symlink("../PlugInsExtra", plugIns / "Up");

    const fs::path markers = fs::path(work_) / "markers";
    fs::create_directories(markers);
    auto app = run(bundle, {{"GLIMRA_TEST_PLUGIN_MARKERS", markers.string()}});
    ASSERT_TRUE(eventually([&] { return app->number("fr") >= 0; })) << app->log();
    app->press("F8");
    EXPECT_EQ(app->process().waitForExit(), 0) << app->log();
    std::set<std::string> loaded;
    for (const auto& entry : fs::directory_iterator(markers)) {
        loaded.insert(entry.path().filename().string());
    }
    EXPECT_EQ(loaded, admitted) << app->log();
}

} // namespace
} // namespace glimra::player::test
