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

// The probe composition with further keys in its root dictionary and another background colour.
std::string probeComposition(const std::string& rootKeys = "",
                             std::uint32_t background = kBackground) {
    std::string text = readFile(GLIMRA_PROBE_COMPOSITION);
    const std::string name = "<key>name</key>";
    const std::size_t at = text.find(name);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the probe composition has no name key";
        return text;
    }
    text.insert(at, rootKeys);
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", background);
    const std::size_t clear = text.find("#336699");
    if (clear != std::string::npos) {
        text.replace(clear, 7, colour);
    }
    return text;
}

const std::string kStyled = "<key>velorn.mt.resizable</key><true/>"
                            "<key>velorn.mt.closable</key><true/>"
                            "<key>velorn.mt.miniaturizable</key><true/>";

// Whether two colours differ by at most a few steps in each channel.
bool near(std::optional<std::uint32_t> colour, std::uint32_t expected) {
    if (!colour) {
        return false;
    }
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((*colour >> shift) & 0xff);
        const int b = static_cast<int>((expected >> shift) & 0xff);
        if (std::abs(a - b) > 6) {
            return false;
        }
    }
    return true;
}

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
        const std::string pid = std::to_string(process_->pid());
        return eventually([&] {
            const auto found =
                runTool(display_, {"xdotool", "search", "--onlyvisible", "--pid", pid});
            if (!found || found->empty()) {
                return false;
            }
            const unsigned long id = std::strtoul(found->c_str(), nullptr, 10);
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%lx", id);
            id_ = hex;
            return true;
        });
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

    void activate() const {
        runTool(display_, {"xdotool", "windowactivate", "--sync", id_});
        const unsigned long id = std::strtoul(id_.c_str(), nullptr, 16);
        eventually([&] {
            const std::string active = windowProperty(display_, "", "_NET_ACTIVE_WINDOW");
            const std::size_t hash = active.find("0x");
            return hash != std::string::npos &&
                   std::strtoul(active.c_str() + hash, nullptr, 16) == id;
        });
    }

    Rect content() const {
        const auto info = windowInfo(display_, id_);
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
    std::string display_;
    std::unique_ptr<ChildProcess> process_;
    std::string id_;
};

class PlayerDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        display_ = sessionDisplay(error);
        ASSERT_FALSE(display_.empty()) << error;
        work_ = makeTemporaryDirectory();
        fs::create_directories(configHome());
        fs::create_directories(runtimeDir());
        fs::permissions(runtimeDir(), fs::perms::owner_all);
        tool({"xdotool", "mousemove", "5", "5"});
    }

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
                                std::map<std::string, std::string> environment = {}) {
        auto player = std::make_unique<Player>(display_, bundle, configHome(), runtimeDir(),
                                               std::move(environment));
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

    bool hasState(const Player& player, const std::string& state) const {
        return windowProperty(display_, player.id(), "_NET_WM_STATE").find(state) !=
               std::string::npos;
    }

    std::optional<std::uint32_t> pixel(double x, double y) const {
        return screenPixel(display_, static_cast<int>(x), static_cast<int>(y));
    }

    // A point of the content's background, away from the square in the middle.
    std::optional<std::uint32_t> backgroundPixel(const Player& player) const {
        const Rect content = player.content();
        return pixel(content.x + 10, content.y + 10);
    }

    std::string display_;
    std::string work_;
};

// ---- Window, frames, pixels -------------------------------------------------------------------

TEST_F(PlayerDesktopTest, OpensCentredWithTitleBarAndPlaysItsComposition) {
    const Bundle bundle = pack("Probe", probeComposition());
    auto app = run(bundle);
    EXPECT_TRUE(eventually([&] { return app->content() == centred(kWidth, kHeight); }))
        << app->content();
    EXPECT_GT(titleBarOf(app->id()), 0) << "openbox gives a titled window a title bar";
    EXPECT_TRUE(eventually([&] { return app->number("fr") >= 0; })) << app->title();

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

    // The display link runs at the display's rate: the composition counts its frames.
    const double before = app->number("fr");
    const auto start = Clock::now();
    std::this_thread::sleep_for(2s);
    const double after = app->number("fr");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = (after - before) / seconds;
    std::cout << "frames in " << seconds << " s: " << (after - before) << " (" << rate
              << " per second)\n";
    RecordProperty("framesPerSecond", std::to_string(rate));
    EXPECT_GE(rate, 15) << "the display link renders continuously";
    EXPECT_LE(rate, 65) << "frames come no faster than the display's 60 Hz";
}

TEST_F(PlayerDesktopTest, ExampleCompositionOpensAsPacked) {
    // examples/compositions/basics.qtz: 480 x 320, cleared to (0.1, 0.1, 0.15).
    const Bundle bundle =
        pack("Basics", readFile(std::string(GLIMRA_EXAMPLES) + "/compositions/basics.qtz"));
    auto app = run(bundle);
    EXPECT_TRUE(eventually([&] { return app->content() == centred(480, 320); })) << app->content();
    EXPECT_GT(titleBarOf(app->id()), 0);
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
    EXPECT_TRUE(eventually([&] { return app->content() == centred(kWidth, kHeight); }))
        << app->content();
    EXPECT_LE(titleBarOf(app->id()), 0)
        << "no frame: " << windowProperty(display_, app->id(), "_NET_FRAME_EXTENTS");
    ASSERT_TRUE(eventually([&] { return near(backgroundPixel(*app), kBackground); }));
    std::this_thread::sleep_for(300ms); // frames go on; none may set a title
    EXPECT_TRUE(app->fields().empty()) << "a borderless window takes no title: " << app->title();
}

TEST_F(PlayerDesktopTest, StyleKeysDecideWhatTheWindowManagerMayDo) {
    // Without the style keys the window is titled only: no resizing, and the close and minimise
    // requests openbox offers every window are refused.
    {
        auto app = run(pack("Plain", probeComposition()));
        EXPECT_EQ(windowProperty(display_, app->id(), "_NET_WM_ALLOWED_ACTIONS")
                      .find("_NET_WM_ACTION_RESIZE"),
                  std::string::npos);
        app->press("alt+F4");
        tool({"xdotool", "windowminimize", app->id()});
        std::this_thread::sleep_for(500ms); // a quiet moment for a late request to show
        EXPECT_TRUE(eventually([&] {
            const auto info = windowInfo(display_, app->id());
            return info && info->viewable;
        }));
        EXPECT_FALSE(app->process().waitForExit(0s)) << app->log();
        EXPECT_EQ(app->number("mi"), 0) << app->title();
    }
    // With them it can be resized (closing and minimising are tried in the tests below).
    auto app = run(pack("Styled", probeComposition(kStyled)));
    EXPECT_NE(windowProperty(display_, app->id(), "_NET_WM_ALLOWED_ACTIONS")
                  .find("_NET_WM_ACTION_RESIZE"),
              std::string::npos);
}

TEST_F(PlayerDesktopTest, AutosavedFrameComesBackInTheNextRun) {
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
    ASSERT_TRUE(eventually([&] { return app->content() == centred(kWidth, kHeight); }));
    app->press("F1");
    // The frame becomes the screen's: the content fills it below the title bar.
    EXPECT_TRUE(eventually([&] {
        const Rect content = app->content();
        return content.x == 0 && content.width == kScreenWidth &&
               content.y + content.height == kScreenHeight;
    })) << app->content();
    EXPECT_TRUE(eventually([&] { return app->number("w") == kScreenWidth; })) << app->title();
    app->press("F1");
    EXPECT_TRUE(eventually([&] { return app->content() == centred(kWidth, kHeight); }))
        << app->content();
}

TEST_F(PlayerDesktopTest, EachLevelBecomesTheWindowManagersStacking) {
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

TEST_F(PlayerDesktopTest, FloatingWindowStaysAboveAnActivatedNormalOne) {
    auto lower = run(pack("Lower", probeComposition("", kOtherBackground)));
    auto upper = run(pack("Upper", probeComposition()));
    // Both are centred: the upper one, opened last, covers the lower one.
    const auto showing = [&] { return backgroundPixel(*upper); };
    ASSERT_TRUE(eventually([&] { return near(showing(), kBackground); }));

    // At the normal level, activating the lower window brings it to the top...
    lower->activate();
    EXPECT_TRUE(eventually([&] { return near(showing(), kOtherBackground); }))
        << std::hex << showing().value_or(0);
    // ...at the floating level the upper one stays in front.
    upper->press("F2");
    ASSERT_TRUE(upper->waitForNumber("lv", 2));
    lower->activate();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(eventually([&] { return near(showing(), kBackground); }))
        << std::hex << showing().value_or(0);
}

TEST_F(PlayerDesktopTest, ClickThroughLetsAClickLandOnTheWindowBelow) {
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
    EXPECT_TRUE(eventually([&] {
        tool({"xdotool", "mousemove", x, y, "click", "1"});
        std::this_thread::sleep_for(100ms);
        return lower->number("cl") >= 1;
    })) << lower->title();
    EXPECT_EQ(upper->number("cl"), 1) << upper->title();
}

TEST_F(PlayerDesktopTest, PointerHiddenAndShownOverTheWindow) {
    auto app = run(pack("Pointer", probeComposition()));
    const Rect content = app->content();
    const auto cursor = [&] { return tool({GLIMRA_CURSOR_IMAGE}).value_or(""); };
    tool({"xdotool", "mousemove", std::to_string(static_cast<int>(content.x + 30)),
          std::to_string(static_cast<int>(content.y + 30))});
    ASSERT_TRUE(eventually([&] { return cursor().find("opaque=0") == std::string::npos; }));
    app->press("F4");
    EXPECT_TRUE(eventually([&] { return cursor().find("opaque=0") != std::string::npos; }))
        << cursor();
    app->press("F4");
    EXPECT_TRUE(eventually([&] { return cursor().find("opaque=0") == std::string::npos; }))
        << cursor();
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
        EXPECT_EQ(app->process().waitForExit(), 0) << app->log();
    }
    const Pattern stored("<key>presses</key>[[:space:]]*<(real|integer)>([0-9.]+)<");
    std::vector<std::string> value;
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

TEST_F(PlayerDesktopTest, WindowManagersCloseQuitsWithThePreferencesWritten) {
    const Bundle bundle = pack("Closing", probeComposition(kStyled));
    auto app = run(bundle);
    app->press("F6");
    ASSERT_TRUE(app->waitForNumber("pr", 1)) << app->title();
    app->press("alt+F4"); // openbox's close
    EXPECT_EQ(app->process().waitForExit(), 0) << app->log();
    EXPECT_NE(readFile(preferencesFile(bundle)).find("<key>presses</key>"), std::string::npos);
}

// ---- Notifications and input ------------------------------------------------------------------

TEST_F(PlayerDesktopTest, NotificationsReachTheComposition) {
    auto app = run(pack("Notified", probeComposition(kStyled)));
    app->activate();
    ASSERT_TRUE(eventually([&] { return app->number("bk") >= 1 && app->number("ac") >= 1; }))
        << app->title();
    const auto grows = [&](const char* key, const auto& action) {
        SCOPED_TRACE(key);
        const double before = app->number(key);
        action();
        EXPECT_TRUE(eventually([&] { return app->number(key) > before; }))
            << key << " stayed at " << before << ": " << app->title();
    };

    grows("mv", [&] { tool({"xdotool", "windowmove", app->id(), "200", "200"}); });
    grows("rs", [&] { tool({"xdotool", "windowsize", app->id(), "500", "350"}); });
    EXPECT_TRUE(eventually([&] { return app->number("w") == 500; })) << app->title();

    // Focus to another application and back.
    const Bundle otherBundle = pack("Other", probeComposition("", kOtherBackground));
    std::unique_ptr<Player> other;
    grows("rk", [&] {
        other = run(otherBundle);
        other->activate();
    });
    EXPECT_GE(app->number("ra"), 1) << app->title();
    grows("bk", [&] { app->activate(); });

    grows("mi", [&] { tool({"xdotool", "windowminimize", app->id()}); });
    app->activate();
    // Hide (the application menu's Control+H) and unhide by bringing the window back.
    grows("hd", [&] { app->press("ctrl+h"); });
    grows("uh", [&] { app->activate(); });
}

TEST_F(PlayerDesktopTest, FortyKeysAndAPointerReachTheCompositionInOrder) {
    auto app = run(pack("Typing", probeComposition()));
    app->activate();
    ASSERT_TRUE(eventually([&] { return app->fields().contains("t"); })) << app->title();
    const std::string typed = "the quick brown fox jumps over 12 lazy d";
    ASSERT_EQ(typed.size(), 40u);
    tool({"xdotool", "type", "--delay", "1", typed});
    EXPECT_TRUE(eventually([&] { return app->fields()["t"] == typed; }))
        << "typed \"" << typed << "\", the composition saw \"" << app->fields()["t"] << "\"";

    // The pointer, normalised across the window's frame (the title bar included) from its
    // lower-left corner, and five quick clicks.
    const Rect content = app->content();
    const double frameHeight = kHeight + titleBarOf(app->id());
    tool({"xdotool", "mousemove", std::to_string(static_cast<int>(content.x + 100)),
          std::to_string(static_cast<int>(content.y + 75))});
    EXPECT_TRUE(eventually([&] {
        double x = -1;
        double y = -1;
        std::sscanf(app->fields()["m"].c_str(), "%lf,%lf", &x, &y);
        return std::abs(x - 0.25) < 0.005 && std::abs(y - 225 / frameHeight) < 0.005;
    })) << app->title();
    tool({"xdotool", "click", "--repeat", "5", "--delay", "1", "1"});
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
