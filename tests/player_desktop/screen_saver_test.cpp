// A packed application keeps the display awake while it plays in full screen: through the
// desktop's screen-saver service on the session bus (here a stand-in that writes down the calls
// it takes), or else by suspending the X server's screen saver. Each test runs in an X session of
// its own, since it sets the server's screen saver to start after a second of idleness.

#include "tests/appkit_qt/desktop_session.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace glimra::player::test {
namespace {

using namespace appkit::qt::test;
namespace fs = std::filesystem;

// The probe composition's window, windowed and in full screen on the 1440 × 900 screen.
constexpr double kWindowedWidth = 400;
constexpr double kScreenWidth = 1440;

const std::string kKeepsAwake = "<key>velorn.mt.preventsDisplaySleep</key><true/>";

// The probe composition (F1 toggles full screen, F8 quits) with further root keys.
std::string probeComposition(const std::string& rootKeys = "") {
    std::ifstream in(GLIMRA_PROBE_COMPOSITION, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string composition = text.str();
    composition.insert(composition.find("<key>name</key>"), rootKeys);
    return composition;
}

struct Running {
    std::unique_ptr<ChildProcess> process;
    std::string window;

    std::string log() const {
        std::string text;
        for (const std::string& line : process->allLines()) {
            text += line + "\n";
        }
        return text;
    }
};

class ScreenSaverTest : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = makeTemporaryDirectory();
        fs::create_directories(work_ + "/config");
        fs::create_directories(work_ + "/runtime");
        fs::permissions(work_ + "/runtime", fs::perms::owner_all);
        // A compositor the session runs as another user (sway, when the tests run as root) must
        // reach the session's directory inside this one.
        fs::permissions(work_, fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
        // The query program tells the session when a compositing manager has started.
        ChildProcess start({GLIMRA_X11_SESSION_SCRIPT, "start", work_ + "/x", GLIMRA_DESKTOP_QUERY},
                           {}, true);
        start.closeInput();
        ASSERT_EQ(start.waitForExit(60s), 0);
        std::ifstream(work_ + "/x/display") >> display_;
        ASSERT_FALSE(display_.empty());
        if (!tool({GLIMRA_SCREEN_SAVER_STATE})) {
            GTEST_SKIP() << "the X server has no screen saver to watch (XWayland has none)";
        }
    }

    void TearDown() override {
        ChildProcess stop({GLIMRA_X11_SESSION_SCRIPT, "stop", work_ + "/x"}, {}, true);
        stop.closeInput();
        EXPECT_EQ(stop.waitForExit(60s), 0);
        removeDirectory(work_);
    }

    std::string pack(const std::string& name, const std::string& composition) {
        const std::string source = work_ + "/" + name + ".qtz";
        std::ofstream(source, std::ios::binary) << composition;
        const std::string bundle = work_ + "/" + name + ".app";
        ChildProcess packer({GLIMRA_PACK, source, "-o", bundle}, {}, true);
        packer.closeInput();
        EXPECT_EQ(packer.waitForExit(60s), 0);
        return bundle + "/Contents/Linux/" + name;
    }

    // Runs a packed application with no session bus unless the environment names one, and waits
    // for its window.
    Running run(const std::string& executable,
                std::map<std::string, std::string> environment = {}) {
        environment["DISPLAY"] = display_;
        environment["XDG_CONFIG_HOME"] = work_ + "/config";
        environment["XDG_RUNTIME_DIR"] = work_ + "/runtime";
        environment["QT_QPA_PLATFORM"] = "";
        environment.emplace("DBUS_SESSION_BUS_ADDRESS", "");
        addSanitizerSettings(environment);
        Running running;
        running.process =
            std::make_unique<ChildProcess>(std::vector<std::string>{executable}, environment, true);
        const std::string pid = std::to_string(running.process->pid());
        EXPECT_TRUE(eventually([&] {
            const auto found = tool({"xdotool", "search", "--onlyvisible", "--pid", pid});
            if (!found || found->empty()) {
                return false;
            }
            running.window = found->substr(0, found->find('\n'));
            return true;
        })) << running.log();
        return running;
    }

    std::optional<std::string> tool(const std::vector<std::string>& argv) const {
        return runTool(display_, argv);
    }

    void press(const Running& app, const std::string& key) const {
        tool({"xdotool", "windowactivate", "--sync", app.window});
        tool({"xdotool", "key", key});
    }

    bool hasWidth(const Running& app, double width) const {
        return eventually([&] {
            const auto info = windowInfo(display_, app.window);
            return info && info->geometry.width == width;
        });
    }

    // The server's screen saver starts after this many seconds without input.
    bool setScreenSaverTimeout(int seconds) const {
        return tool({GLIMRA_SCREEN_SAVER_STATE, "set", std::to_string(seconds)}).has_value();
    }

    // "on", "off"...; the milliseconds since the last input in *idle.
    std::string screenSaver(unsigned* idle = nullptr) const {
        const std::string text = tool({GLIMRA_SCREEN_SAVER_STATE}).value_or("");
        if (idle != nullptr) {
            const std::size_t at = text.find("idle=");
            *idle = at == std::string::npos
                        ? 0
                        : static_cast<unsigned>(std::strtoul(text.c_str() + at + 5, nullptr, 10));
        }
        return text.substr(0, text.find(' '));
    }

    // Moves the pointer by a pixel, then watches the screen saver for a while with nobody at the
    // keyboard: whether it stayed off all along, with more idle time at the end than its one-second
    // timeout. The move starts the watch from a known state: on a slow machine the saver may have
    // come on before the application got to keep the display awake, and this asks whether it is
    // kept off from now on, not whether the application was quick.
    ::testing::AssertionResult staysOff(Clock::duration span) const {
        tool({"xdotool", "mousemove_relative", "--", "1", "0"});
        const auto end = Clock::now() + span;
        unsigned idle = 0;
        while (Clock::now() < end) {
            const std::string state = screenSaver(&idle);
            if (state != "off") {
                return ::testing::AssertionFailure() << "the screen saver is " << state;
            }
            std::this_thread::sleep_for(100ms);
        }
        if (idle < 2000) {
            return ::testing::AssertionFailure() << "only " << idle << " ms without input";
        }
        return ::testing::AssertionSuccess() << idle << " ms idle";
    }

    bool startsSoon() const {
        return eventually([&] { return screenSaver() == "on"; }, 5s);
    }

    std::string work_;
    std::string display_;
};

TEST_F(ScreenSaverTest, WithoutASessionBusTheXServersScreenSaverIsSuspendedInFullScreen) {
    const std::string executable = pack("Awake", probeComposition());
    ASSERT_TRUE(setScreenSaverTimeout(1));
    Running app = run(executable);
    EXPECT_TRUE(startsSoon()) << "windowed, the screen saver starts as usual";

    press(app, "F1");
    ASSERT_TRUE(hasWidth(app, kScreenWidth)) << app.log();
    EXPECT_TRUE(staysOff(2500ms));
    press(app, "F1");
    ASSERT_TRUE(hasWidth(app, kWindowedWidth));
    EXPECT_TRUE(startsSoon()) << "out of full screen the screen saver starts again";

    // Quitting in full screen gives the screen saver back.
    press(app, "F1");
    ASSERT_TRUE(hasWidth(app, kScreenWidth));
    EXPECT_TRUE(staysOff(2500ms));
    press(app, "F8");
    EXPECT_EQ(app.process->waitForExit(), 0) << app.log();
    EXPECT_TRUE(startsSoon());
    EXPECT_EQ(app.log().find("cannot be kept awake"), std::string::npos) << app.log();
}

TEST_F(ScreenSaverTest, TheDesktopsScreenSaverServiceIsAskedOnTheSessionBus) {
    ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {});
    const auto address = bus.waitForLine("^unix:");
    ASSERT_TRUE(address) << "dbus-daemon gave no address";
    std::map<std::string, std::string> onTheBus{{"DBUS_SESSION_BUS_ADDRESS", *address}};
    addSanitizerSettings(onTheBus);
    auto service = std::make_unique<ChildProcess>(
        std::vector<std::string>{GLIMRA_SCREEN_SAVER_SERVICE}, onTheBus, true);
    ASSERT_TRUE(service->waitForLine("^ready$"));
    ASSERT_TRUE(setScreenSaverTimeout(1));

    // In full screen the application holds an inhibition; out of it, and when it quits, it gives
    // it back.
    {
        Running app = run(pack("Bus", probeComposition()), onTheBus);
        press(app, "F1");
        EXPECT_TRUE(service->waitForLine("^Inhibit 1 Bus\\|Playing in full screen$")) << app.log();
        ASSERT_TRUE(hasWidth(app, kScreenWidth));
        EXPECT_TRUE(startsSoon()) << "the service keeps the display awake, not the X server";
        press(app, "F1");
        EXPECT_TRUE(service->waitForLine("^UnInhibit 1 known$"));
        press(app, "F1");
        EXPECT_TRUE(service->waitForLine("^Inhibit 2 "));
        ASSERT_TRUE(hasWidth(app, kScreenWidth));
        press(app, "F8");
        EXPECT_TRUE(service->waitForLine("^UnInhibit 2 known$"));
        EXPECT_EQ(app.process->waitForExit(), 0) << app.log();
    }

    // A composition that asks for it holds one from the start to the end, full screen or not;
    // closing its window gives it back.
    {
        Running app = run(pack("Always", probeComposition(kKeepsAwake)), onTheBus);
        EXPECT_TRUE(
            service->waitForLine("^Inhibit 3 Always\\|The composition keeps the display awake$"))
            << app.log();
        press(app, "F1");
        ASSERT_TRUE(hasWidth(app, kScreenWidth));
        press(app, "F1");
        ASSERT_TRUE(hasWidth(app, kWindowedWidth));
        EXPECT_TRUE(service->pendingLines().empty()) << service->pendingLines().front();
        tool({"xdotool", "windowclose", app.window});
        EXPECT_TRUE(service->waitForLine("^UnInhibit 3 known$"));
        EXPECT_EQ(app.process->waitForExit(), 0) << app.log();
    }

    // A service that says no: the X server's screen saver is suspended instead, and the log says
    // why.
    service->closeInput();
    ASSERT_EQ(service->waitForExit(), 0);
    service = std::make_unique<ChildProcess>(
        std::vector<std::string>{GLIMRA_SCREEN_SAVER_SERVICE, "--refuse"}, onTheBus, true);
    ASSERT_TRUE(service->waitForLine("^ready$"));
    {
        Running app = run(pack("Refused", probeComposition()), onTheBus);
        press(app, "F1");
        EXPECT_TRUE(service->waitForLine("^Inhibit refused$"));
        ASSERT_TRUE(hasWidth(app, kScreenWidth));
        EXPECT_TRUE(app.process->waitForAnyLine(
            "the display cannot be kept awake through the session bus: the desktop's screen "
            "saver did not take Inhibit \\(org.freedesktop.DBus.Error.AccessDenied: not now\\); "
            "the X server's screen saver is suspended instead"))
            << app.log();
        EXPECT_TRUE(staysOff(2500ms));
        press(app, "F8");
        EXPECT_EQ(app.process->waitForExit(), 0) << app.log();
    }
    service->closeInput();
    EXPECT_EQ(service->waitForExit(), 0);
    ::kill(bus.pid(), SIGTERM);
    EXPECT_TRUE(bus.waitForExit());
}

} // namespace
} // namespace glimra::player::test
