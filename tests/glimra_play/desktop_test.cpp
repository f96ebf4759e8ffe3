// glimra-play and the screen choice in a real X server with a window manager. The watch tests run
// in the X session the desktop tests share (one 1440x900 screen); the screen tests in a session of
// their own whose screen is split into two monitors, LEFT (the main screen) and RIGHT
// (two_screens.sh). xdotool plays the user; xwininfo and import read back what the X server shows.
#include "tests/appkit_qt/desktop_session.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace glimra::play::test {
namespace {

using namespace appkit::qt::test;
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A program with a window: a packed application, or glimra-play, whose window belongs to the
// player process it starts. Its standard output and error are read together.
class Running {
public:
    Running(std::string display, const std::vector<std::string>& argv, const std::string& work,
            std::map<std::string, std::string> environment = {})
        : display_(std::move(display)) {
        environment["DISPLAY"] = display_;
        environment["XDG_CONFIG_HOME"] = work + "/config";
        environment["XDG_RUNTIME_DIR"] = work + "/runtime";
        environment["TMPDIR"] = work + "/tmp";
        environment["QT_QPA_PLATFORM"] = "";
        addSanitizerSettings(environment);
        process_ = std::make_unique<ChildProcess>(argv, environment, true);
    }
    ~Running() {
        if (!process_->waitForExit(0s)) {
            ::kill(process_->pid(), SIGTERM);
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    ChildProcess& process() { return *process_; }
    const std::string& id() const { return id_; }

    // Waits for a window of the process, or of a process it started, to be on the screen.
    bool waitForWindow() {
        return eventually([&] {
            std::vector<std::string> pids{std::to_string(process_->pid())};
            std::istringstream children(
                readFile("/proc/" + pids.front() + "/task/" + pids.front() + "/children"));
            for (std::string child; children >> child;) {
                pids.push_back(child);
            }
            for (const std::string& pid : pids) {
                const auto found =
                    runTool(display_, {"xdotool", "search", "--onlyvisible", "--pid", pid});
                if (found && !found->empty()) {
                    char hex[32];
                    std::snprintf(hex, sizeof hex, "0x%lx",
                                  std::strtoul(found->c_str(), nullptr, 10));
                    id_ = hex;
                    return true;
                }
            }
            return false;
        });
    }

    Rect content() const {
        const auto info = windowInfo(display_, id_);
        return info ? info->geometry : Rect{};
    }

    // The colour at a point of the content, from its top-left corner.
    std::optional<std::uint32_t> pixel(double x, double y) const {
        const Rect where = content();
        return screenPixel(display_, static_cast<int>(where.x + x), static_cast<int>(where.y + y));
    }

    void press(const std::string& key) const {
        runTool(display_, {"xdotool", "windowactivate", "--sync", id_});
        runTool(display_, {"xdotool", "key", key});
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

class DesktopTest : public ::testing::Test {
protected:
    // The session whose display the file in sessionDir names.
    void startIn(const std::string& sessionDir) {
        std::ifstream file(sessionDir + "/display");
        ASSERT_TRUE(file >> display_) << "no X session runs in " << sessionDir
                                      << ": CTest starts it (run the tests through ctest)";
        work_ = makeTemporaryDirectory();
        for (const char* folder : {"/config", "/runtime", "/tmp"}) {
            fs::create_directories(work_ + folder);
        }
        fs::permissions(work_ + "/runtime", fs::perms::owner_all);
        runTool(display_, {"xdotool", "mousemove", "5", "5"});
    }
    void TearDown() override {
        if (!work_.empty()) {
            removeDirectory(work_);
        }
    }

    std::unique_ptr<Running> run(const std::vector<std::string>& argv,
                                 std::map<std::string, std::string> environment = {}) {
        auto running = std::make_unique<Running>(display_, argv, work_, std::move(environment));
        EXPECT_TRUE(running->waitForWindow()) << running->log();
        return running;
    }

    // Packs the desktop tests' probe composition as <work>/Probe.app; answers its executable.
    std::string packProbe() {
        const std::string app = work_ + "/Probe.app";
        ChildProcess packer({GLIMRA_PACK, GLIMRA_PROBE_COMPOSITION, "-o", app}, {}, true);
        packer.closeInput();
        EXPECT_EQ(packer.waitForExit(60s), 0);
        return app + "/Contents/Linux/Probe";
    }

    std::string display_;
    std::string work_;
};

// ---- Playing while writing --------------------------------------------------------------------

// A 400 x 300 titled window cleared with one colour.
std::string cleared(const std::string& colour) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>name</key><string>Live</string>
  <key>velorn.mt.width</key><integer>400</integer>
  <key>velorn.mt.height</key><integer>300</integer>
  <key>rootPatch</key><dict><key>class</key><string>QCPatch</string><key>state</key><dict>
    <key>nodes</key><array>
      <dict><key>key</key><string>fill</string><key>class</key><string>Clear</string>
        <key>state</key><dict><key>inputs</key><dict>
          <key>color</key><string>)" +
           colour + R"(</string></dict></dict></dict>
    </array>
  </dict></dict>
</dict></plist>
)";
}

class PlayWatch : public DesktopTest {
protected:
    void SetUp() override {
        std::string error;
        const std::string display = sessionDisplay(error);
        ASSERT_FALSE(display.empty()) << error;
        startIn(GLIMRA_X11_SESSION_DIR);
    }

    // The colour at a few points of the content: what a screenshot of it shows.
    std::vector<std::optional<std::uint32_t>> picture(const Running& play) const {
        std::vector<std::optional<std::uint32_t>> colours;
        for (const auto& [x, y] : {std::pair{20, 20}, {200, 150}, {380, 280}, {30, 270}}) {
            colours.push_back(play.pixel(x, y));
        }
        return colours;
    }

    bool shows(const Running& play, std::uint32_t colour) const {
        const auto colours = picture(play);
        return std::all_of(colours.begin(), colours.end(),
                           [&](const auto& seen) { return near(seen, colour); });
    }

    // Saves as editors that write a new file and rename it over the old one do.
    void save(const std::string& text) const {
        writeFile(work_ + "/.live.qtz.new", text);
        fs::rename(work_ + "/.live.qtz.new", work_ + "/live.qtz");
    }
};

TEST_F(PlayWatch, EachSavedVersionPlaysInTheSameWindowAndABrokenOneChangesNothing) {
    const std::string composition = work_ + "/live.qtz";
    writeFile(composition, cleared("#204080"));
    auto play = run({GLIMRA_PLAY, composition, "--watch"});
    ASSERT_TRUE(play->process().waitForLine("glimra-play: playing .*live.qtz")) << play->log();
    ASSERT_TRUE(eventually([&] { return shows(*play, 0x204080); }))
        << std::hex << play->pixel(200, 150).value_or(0);
    const std::string window = play->id();
    const Rect place = play->content();
    EXPECT_EQ(place.width, 400);
    EXPECT_EQ(place.height, 300);

    // Saved by a rename: the new colour shows, in the same window at the same place.
    save(cleared("#c05020"));
    EXPECT_TRUE(eventually([&] { return shows(*play, 0xc05020); }))
        << std::hex << play->pixel(200, 150).value_or(0) << "\n"
        << play->log();
    EXPECT_EQ(play->content(), place);
    EXPECT_TRUE(play->waitForWindow());
    EXPECT_EQ(play->id(), window);

    // A version that does not load is reported; the picture and the window stay as they were.
    save(cleared("#30a040").replace(cleared("").find("Clear"), 5, "Wobble"));
    ASSERT_TRUE(play->process().waitForLine("unknown patch class \"Wobble\"")) << play->log();
    ASSERT_TRUE(play->process().waitForLine("still playing the last version that loaded"));
    const auto before = picture(*play);
    std::this_thread::sleep_for(500ms); // frames go on; none may show another picture
    EXPECT_EQ(picture(*play), before);
    EXPECT_TRUE(shows(*play, 0xc05020));
    EXPECT_EQ(play->content(), place);

    // Written in place: plays again.
    writeFile(composition, cleared("#30a040"));
    EXPECT_TRUE(eventually([&] { return shows(*play, 0x30a040); }))
        << std::hex << play->pixel(200, 150).value_or(0) << "\n"
        << play->log();
    EXPECT_EQ(play->content(), place);

    // Ending glimra-play has the player quit, and its temporary bundle goes.
    ::kill(play->process().pid(), SIGTERM);
    EXPECT_EQ(play->process().waitForExit(), 0);
    EXPECT_TRUE(fs::is_empty(work_ + "/tmp"));
}

// ---- Choosing the screen ----------------------------------------------------------------------

// The probe composition's 400 x 300 content centred on each monitor.
constexpr Rect kOnLeft{300, 250, 400, 300};
constexpr Rect kOnRight{1300, 250, 400, 300};

class ScreenChoice : public DesktopTest {
protected:
    void SetUp() override { startIn(GLIMRA_TWO_SCREENS_DIR); }
};

TEST_F(ScreenChoice, PackedApplicationOpensOnTheScreenNamed) {
    const std::string probe = packProbe();
    const struct {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        Rect content;
        std::string logged;
    } cases[] = {
        {{"--screen", "RIGHT"}, {}, kOnRight, ""},
        {{"--screen=1"}, {}, kOnRight, ""},
        {{}, {{"GLIMRA_SCREEN", "RIGHT"}}, kOnRight, ""},
        {{"--screen", "LEFT"}, {{"GLIMRA_SCREEN", "RIGHT"}}, kOnLeft, ""},
        {{}, {}, kOnLeft, ""},
        {{"--screen", "HDMI-9"},
         {},
         kOnLeft,
         "there is no screen \"HDMI-9\" (the screens are 0 \"LEFT\" (1000x800), 1 \"RIGHT\" "
         "(1000x800)); using the main screen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::vector<std::string> argv{probe};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto app = run(argv, c.environment);
        EXPECT_TRUE(eventually([&] { return app->content() == c.content; })) << app->content();
        if (!c.logged.empty()) {
            EXPECT_NE(app->log().find(c.logged), std::string::npos) << app->log();
        }
    }
}

TEST_F(ScreenChoice, FullScreenCoversTheScreenNamed) {
    auto app = run({packProbe(), "--screen", "RIGHT"});
    ASSERT_TRUE(eventually([&] { return app->content() == kOnRight; })) << app->content();
    app->press("F1");
    // The frame becomes RIGHT's: the content fills it below the title bar.
    EXPECT_TRUE(eventually([&] {
        const Rect content = app->content();
        return content.x == 1000 && content.width == 1000 && content.y + content.height == 800;
    })) << app->content();
    app->press("F1");
    EXPECT_TRUE(eventually([&] { return app->content() == kOnRight; })) << app->content();
}

TEST_F(ScreenChoice, GlimraPlayTakesTheScreenOption) {
    auto play = run({GLIMRA_PLAY, GLIMRA_PROBE_COMPOSITION, "--screen", "RIGHT"});
    EXPECT_TRUE(eventually([&] { return play->content() == kOnRight; })) << play->content();
}

} // namespace
} // namespace glimra::play::test
