// The desktop platform in a real X server with a window manager: the probe application opens a
// window through the window layer, xdotool plays the user, and xprop, xwininfo, import and
// glimra_cursor_image read back what the X server and openbox made of it.

#include "tests/appkit_qt/desktop_session.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace glimra::appkit::qt::test {
namespace {

constexpr double kScreenHeight = 900;

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        display_ = sessionDisplay(error);
        ASSERT_FALSE(display_.empty()) << error;
        // Every test starts with the pointer away from where windows open.
        tool({"xdotool", "mousemove", "5", "5"});
    }

    std::unique_ptr<Probe> open(std::vector<std::string> arguments,
                                std::map<std::string, std::string> environment = {}) {
        Probe::Options options;
        options.arguments = std::move(arguments);
        options.environment = std::move(environment);
        auto probe = std::make_unique<Probe>(std::move(options));
        EXPECT_FALSE(probe->windowId().empty());
        return probe;
    }

    std::optional<std::string> tool(const std::vector<std::string>& argv) {
        return runTool(display_, argv);
    }

    // The top edge of the window manager's frame extents ("left, right, top, bottom").
    int titleBarOf(const std::string& id) {
        const std::string extents = windowProperty(display_, id, "_NET_FRAME_EXTENTS");
        int left = 0;
        int right = 0;
        int top = -1;
        std::sscanf(extents.c_str(), "%d, %d, %d", &left, &right, &top);
        return top;
    }

    Rect clientGeometry(const std::string& id) {
        const auto info = windowInfo(display_, id);
        return info ? info->geometry : Rect{};
    }

    // The windows the window manager stacks, bottom to top.
    std::vector<unsigned long> stackingOrder() {
        const std::string list = windowProperty(display_, "", "_NET_CLIENT_LIST_STACKING");
        std::vector<unsigned long> ids;
        for (std::size_t at = list.find("0x"); at != std::string::npos;
             at = list.find("0x", at + 2)) {
            ids.push_back(std::strtoul(list.c_str() + at, nullptr, 16));
        }
        return ids;
    }

    bool isAbove(const Probe& upper, const Probe& lower) {
        const auto order = stackingOrder();
        const auto position = [&](const Probe& probe) {
            const unsigned long id = std::strtoul(probe.windowId().c_str(), nullptr, 16);
            return std::find(order.begin(), order.end(), id) - order.begin();
        };
        return position(upper) > position(lower);
    }

    std::string display_;
};

// ---- Frames, title bar, title -------------------------------------------------------------------

TEST_F(DesktopTest, TitledWindowFrameIsTheContentWithTheWindowManagersTitleBarAbove) {
    auto probe = open({"--content", "300,200,400,300", "--title", "Glimra Probe"});
    const int titleBar = titleBarOf(probe->windowId());
    ASSERT_GT(titleBar, 0) << "openbox gives a titled window a title bar";
    // The title bar was known before the window was mapped, and is the window manager's.
    EXPECT_EQ(probe->titleBarHeight(), titleBar);
    EXPECT_EQ(probe->readyFrame(), (Rect{300, 200, 400, 300.0 + titleBar}));
    // The content lies where the frame says, counted from the bottom of the screen.
    EXPECT_EQ(clientGeometry(probe->windowId()), (Rect{300, kScreenHeight - 200 - 300, 400, 300}));
    // The window manager's decoration holds the title bar above the content.
    const auto tree = tool({"xwininfo", "-tree", "-id", probe->windowId()});
    ASSERT_TRUE(tree);
    std::vector<std::string> parent;
    ASSERT_TRUE(Pattern("Parent window id: (0x[0-9a-f]+)").search(*tree, &parent));
    const Rect decoration = clientGeometry(parent[0]);
    EXPECT_EQ(decoration.y, kScreenHeight - 200 - 300 - titleBar);

    EXPECT_EQ(windowProperty(display_, probe->windowId(), "_NET_WM_NAME"), "\"Glimra Probe\"");
    probe->perform("title Renamed Probe");
    EXPECT_TRUE(eventually([&] {
        return windowProperty(display_, probe->windowId(), "_NET_WM_NAME") == "\"Renamed Probe\"";
    }));
}

TEST_F(DesktopTest, ShadowOpacityAndBackgroundReachTheXServer) {
    auto probe = open({"--content", "300,200,400,300"});
    const std::string& id = probe->windowId();
    const auto property = [&](const char* name) { return windowProperty(display_, id, name); };
    EXPECT_EQ(property("_COMPTON_SHADOW"), "1");
    EXPECT_EQ(property("_NET_WM_OPAQUE_REGION"), "0, 0, 400, 300");

    probe->perform("shadow 0");
    EXPECT_EQ(property("_COMPTON_SHADOW"), "0");
    probe->perform("opaque 0");
    EXPECT_EQ(property("_NET_WM_OPAQUE_REGION"), "");
    probe->perform("opaque 1");
    EXPECT_EQ(property("_NET_WM_OPAQUE_REGION"), "0, 0, 400, 300");

    // The window draws nothing itself: the background colour is what shows.
    EXPECT_TRUE(eventually([&] { return screenPixel(display_, 310, 410) == 0xEDEDEDu; }));
    probe->perform("background 0.2 0.4 1 1");
    EXPECT_TRUE(eventually([&] { return screenPixel(display_, 310, 410) == 0x3366FFu; }));
}

TEST_F(DesktopTest, BorderlessWindowFrameIsItsContent) {
    auto probe = open({"--style", "0", "--content", "300,200,400,300"});
    EXPECT_EQ(probe->readyFrame(), (Rect{300, 200, 400, 300}));
    EXPECT_EQ(clientGeometry(probe->windowId()), (Rect{300, kScreenHeight - 500, 400, 300}));
    EXPECT_EQ(titleBarOf(probe->windowId()), 0);
}

TEST_F(DesktopTest, FullScreenFrameCoversTheScreenWithTheTitleBarAtItsTop) {
    auto probe = open({"--content", "300,200,400,300"});
    const int titleBar = titleBarOf(probe->windowId());
    const auto done = probe->perform("fullscreen");
    ASSERT_TRUE(done);
    EXPECT_NE(done->find("frame=0,0,1440,900"), std::string::npos) << *done;
    EXPECT_TRUE(eventually([&] {
        return clientGeometry(probe->windowId()) == Rect{0, 1.0 * titleBar, 1440, 900.0 - titleBar};
    })) << clientGeometry(probe->windowId());
}

// A window manager that keeps the window where it is whatever frame it asks for, as a tiling one
// keeps a tiled window, in a session of its own: the frame reported is the one the window has,
// not the one asked for, and a full-screen frame becomes the window manager's own full screen.
// One such window manager says so (i3), the other leaves the request unanswered (sway).
class KeepingWindowManagerTest : public DesktopTest,
                                 public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(AnsweringOrNot, KeepingWindowManagerTest,
                         ::testing::Values("keeping", "keeping-silent"));

TEST_P(KeepingWindowManagerTest, FrameItKeepsTheWindowFromIsNotTheFrameReported) {
    ASSERT_EQ(::setenv("GLIMRA_KEEPING_WM", GLIMRA_KEEPING_WM, 1), 0);
    OwnSession own(GetParam(), 1);
    ASSERT_TRUE(own.session()) << own.error();
    const std::string display = own.session()->display;
    Probe::Options options;
    options.arguments = {"--content", "300,200,400,300"};
    options.display = display;
    Probe probe(std::move(options));
    const std::string& id = probe.windowId();
    ASSERT_FALSE(id.empty());
    const auto reportsFrame = [&](const std::string& frame) {
        return eventually([&] {
            const auto done = probe.perform("report");
            return done && done->find("frame=" + frame + " ") != std::string::npos;
        });
    };
    const auto state = [&] { return windowProperty(display, id, "_NET_WM_STATE"); };
    // No frame extents: the frame is the content.
    ASSERT_TRUE(reportsFrame("300,200,400,300"));

    probe.perform("frame 100 150 320 240");
    EXPECT_TRUE(reportsFrame("300,200,400,300"));
    EXPECT_EQ(windowInfo(display, id)->geometry, (Rect{300, kScreenHeight - 500, 400, 300}));

    probe.perform("fullscreen");
    EXPECT_TRUE(eventually([&] {
        return state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
    })) << state();
    EXPECT_TRUE(reportsFrame("0,0,1440,900"));
    // Leaving: the window manager gives the window back its place.
    probe.perform("frame 100 150 320 240");
    EXPECT_TRUE(eventually([&] {
        return state().find("_NET_WM_STATE_FULLSCREEN") == std::string::npos;
    })) << state();
    EXPECT_TRUE(reportsFrame("300,200,400,300"));
}

TEST_F(DesktopTest, MinimumSizeHoldsAgainstTheWindowManager) {
    auto probe = open({"--content", "300,200,400,300", "--min", "200,150"});
    const int titleBar = titleBarOf(probe->windowId());
    const std::string hints = windowProperty(display_, probe->windowId(), "WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 200 by " + std::to_string(150 - titleBar)),
              std::string::npos)
        << hints;
    tool({"xdotool", "windowsize", probe->windowId(), "50", "50"});
    // The frame stops at the minimum; the content is the frame without the title bar.
    EXPECT_TRUE(probe->waitFor("^windowDidResize frame=[0-9.]+,[0-9.]+,200,150$"));
    EXPECT_EQ(clientGeometry(probe->windowId()).width, 200);
    EXPECT_EQ(clientGeometry(probe->windowId()).height, 150 - titleBar);
}

// ---- Levels, click-through, cursor --------------------------------------------------------------

TEST_F(DesktopTest, LevelsBecomeTheWindowManagersStacking) {
    struct Case {
        int level;
        const char* state; // the _NET_WM_STATE hint the level sets, if any
        bool staysAbove;   // stays above a normal window that is activated after it
    };
    const Case cases[] = {
        {0, "_NET_WM_STATE_BELOW", false}, {1, nullptr, false},
        {2, "_NET_WM_STATE_ABOVE", true},  {3, "_NET_WM_STATE_ABOVE", true},
        {4, "_NET_WM_STATE_ABOVE", true},
    };
    auto probe = open({"--content", "300,200,400,300", "--title", "Levelled"});
    auto other = open({"--content", "350,250,400,300", "--title", "Other"});
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        probe->perform("level " + std::to_string(c.level));
        EXPECT_TRUE(eventually([&] {
            const std::string state = windowProperty(display_, probe->windowId(), "_NET_WM_STATE");
            const bool above = state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
            const bool below = state.find("_NET_WM_STATE_BELOW") != std::string::npos;
            return c.state == nullptr ? !above && !below : state.find(c.state) != std::string::npos;
        }));
        tool({"xdotool", "windowactivate", probe->windowId()});
        tool({"xdotool", "windowactivate", other->windowId()});
        other->waitUntilActive();
        EXPECT_TRUE(eventually([&] { return isAbove(*probe, *other) == c.staysAbove; }));
    }
}

TEST_F(DesktopTest, ShieldWithoutTitleBarCoversAFocusedFullScreenWindow) {
    auto shield = open({"--gl", "--style", "0", "--content", "100,100,300,200"});
    auto full = open({"--content", "0,0,1440,900", "--title", "Full"});
    full->perform("windowManagerFullScreen");
    ASSERT_TRUE(eventually([&] {
        return windowProperty(display_, full->windowId(), "_NET_WM_STATE")
                   .find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
    }));
    ASSERT_TRUE(full->waitUntilActive());
    // A point of the shield's content, red where it draws, grey where the full-screen window
    // (which draws nothing) covers it.
    const auto shieldShows = [&] { return screenPixel(display_, 150, 650) == 0xCC1A1Au; };
    const auto fullShows = [&] { return screenPixel(display_, 150, 650) == 0xEDEDEDu; };
    ASSERT_TRUE(eventually(fullShows));

    const auto done = shield->perform("level 4");
    ASSERT_TRUE(done);
    const std::string id = done->substr(done->find(" id=") + 4);
    EXPECT_NE(runTool(display_, {"xwininfo", "-id", id})->find("Override Redirect State: yes"),
              std::string::npos);
    EXPECT_TRUE(eventually(shieldShows));
    tool({"xdotool", "windowactivate", full->windowId()});
    ASSERT_TRUE(full->waitUntilActive());
    EXPECT_TRUE(eventually(shieldShows)) << "the full-screen window came back over the shield";
    // The shield still takes input.
    tool({"xdotool", "mousemove", "--window", id, "20", "20", "click", "1"});
    EXPECT_TRUE(shield->waitFor("^mouseDown x=20 y=180 button=0"));

    // Back at the normal level the window manager stacks it again.
    const auto normal = shield->perform("level 1");
    ASSERT_TRUE(normal);
    const std::string managed = normal->substr(normal->find(" id=") + 4);
    EXPECT_NE(runTool(display_, {"xwininfo", "-id", managed})->find("Override Redirect State: no"),
              std::string::npos);
    // (The window manager may still be busy giving the shield the focus: activate until it
    // has settled.)
    EXPECT_TRUE(eventually([&] {
        tool({"xdotool", "windowactivate", full->windowId()});
        return eventually(fullShows, 300ms);
    }));
}

TEST_F(DesktopTest, ClickThroughWindowLetsClicksReachTheWindowBelow) {
    auto below = open({"--content", "300,200,400,300", "--title", "Below"});
    auto top = open({"--content", "300,200,400,300", "--title", "Top"});
    top->waitUntilActive();
    // The window manager follows the window's input shape with its frame's a moment later, so
    // a click may need repeating before it passes through (or stops passing).
    const auto clickUntil = [&](Probe& target, const std::string& x, bool raiseTopFirst) {
        return eventually([&] {
            if (raiseTopFirst) {
                tool({"xdotool", "windowactivate", top->windowId()});
            }
            tool({"xdotool", "mousemove", "--window", top->windowId(), x, "20", "click", "1"});
            return target.waitFor("^mouseDown x=" + x + " y=280 button=0", 300ms).has_value();
        });
    };

    top->perform("ignoresMouse 1");
    EXPECT_TRUE(clickUntil(*below, "30", false));
    top->perform("report");
    for (const std::string& line : top->process().allLines()) {
        EXPECT_EQ(line.find("mouseDown"), std::string::npos) << line;
    }

    // The click raised the window below; the top window comes back up, taking clicks again.
    top->perform("ignoresMouse 0");
    EXPECT_TRUE(clickUntil(*top, "40", true));
}

TEST_F(DesktopTest, HiddenCursorIsBlankOverTheWindow) {
    const auto cursor = [&] { return tool({GLIMRA_CURSOR_IMAGE}).value_or(""); };
    auto probe = open({"--content", "300,200,400,300"});
    tool({"xdotool", "mousemove", "--window", probe->windowId(), "100", "100"});
    ASSERT_TRUE(eventually([&] { return cursor().find("opaque=0") == std::string::npos; }));

    const auto hidden = probe->perform("hideCursor");
    ASSERT_TRUE(hidden);
    EXPECT_NE(hidden->find("cursorVisible=0"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return cursor().find("opaque=0") != std::string::npos; }))
        << cursor();
    tool({"xdotool", "mousemove", "--window", probe->windowId(), "120", "90"});
    EXPECT_NE(cursor().find("opaque=0"), std::string::npos);

    probe->perform("showCursor");
    EXPECT_TRUE(eventually([&] { return cursor().find("opaque=0") == std::string::npos; }));
}

// ---- Input --------------------------------------------------------------------------------------

TEST_F(DesktopTest, MouseEventsReachTheViewInItsCoordinates) {
    auto probe = open({"--content", "300,200,400,300"});
    ASSERT_TRUE(probe->waitUntilActive());
    const std::string& id = probe->windowId();
    struct Case {
        std::vector<std::string> xdotool;
        std::vector<std::string> expected; // in order
    };
    const std::vector<Case> cases = {
        {{"mousemove", "--window", id, "10", "20", "click", "1"},
         {"^mouseDown x=10 y=280 button=0 clicks=1", "^mouseUp x=10 y=280 button=0 clicks=1"}},
        {{"mousemove", "--window", id, "50", "60", "click", "--repeat", "2", "--delay", "60", "1"},
         {"^mouseDown x=50 y=240 button=0 clicks=1", "^mouseDown x=50 y=240 button=0 clicks=2"}},
        {{"mousemove", "--window", id, "30", "40", "click", "3"},
         {"^rightMouseDown x=30 y=260 button=1", "^rightMouseUp x=30 y=260 button=1"}},
        {{"mousemove", "--window", id, "70", "40", "click", "2"},
         {"^otherMouseDown x=70 y=260 button=2", "^otherMouseUp x=70 y=260 button=2"}},
        {{"mousemove", "--window", id, "40", "40", "mousedown", "1", "mousemove", "--window", id,
          "60", "70", "mouseup", "1"},
         {"^mouseDown x=40 y=260", "^mouseDragged x=60 y=230 button=0", "^mouseUp x=60 y=230"}},
        {{"mousemove", "--window", id, "80", "80", "mousedown", "3", "mousemove", "--window", id,
          "90", "100", "mouseup", "3"},
         {"^rightMouseDown x=80 y=220", "^rightMouseDragged x=90 y=200 button=1",
          "^rightMouseUp x=90 y=200"}},
        {{"mousemove", "--window", id, "100", "100", "click", "4"},
         {"^scrollWheel x=100 y=200 dx=0 dy=1$"}},
        {{"click", "5"}, {"^scrollWheel x=100 y=200 dx=0 dy=-1$"}},
        {{"click", "6"}, {"^scrollWheel x=100 y=200 dx=1 dy=0$"}},
        {{"click", "7"}, {"^scrollWheel x=100 y=200 dx=-1 dy=0$"}},
        {{"mousemove", "--window", id, "150", "120"}, {"^mouseMoved x=150 y=180 button=0"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), c.xdotool.begin(), c.xdotool.end());
        tool(argv);
        for (const std::string& pattern : c.expected) {
            EXPECT_TRUE(probe->waitFor(pattern))
                << "no " << pattern << " after xdotool " << c.xdotool.front();
        }
    }
    // The pointer anywhere on the screen, in screen coordinates.
    tool({"xdotool", "mousemove", "700", "500"});
    const auto report = probe->perform("report");
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("pointer=700,400"), std::string::npos) << *report;
}

// The display link's frames read the pointer as the player does: wherever it is, whether a device
// moved it (XTEST here) or a program warped it (xdotool's mousemove), in the window or outside.
TEST_F(DesktopTest, FramesReadThePointerHoweverItMovedAndWhereverItIs) {
    auto probe = open({"--gl", "--content", "300,200,400,300"});
    ASSERT_TRUE(probe->process().waitForAnyLine("^gl version="));
    struct Case {
        std::vector<std::string> xdotool;
        std::string expected; // in screen coordinates
    };
    const std::vector<Case> cases = {
        {{"mousemove", "800", "100"}, "800,800"},               // warped, outside the window
        {{"mousemove_relative", "--", "-40", "30"}, "760,770"}, // a device, outside
        {{"mousemove", "500", "550"}, "500,350"},               // warped into the window
        {{"mousemove_relative", "7", "9"}, "507,341"},          // a device, inside
        {{"mousemove", "5", "5"}, "5,895"},                     // warped out again
        {{"mousemove_relative", "--", "-10", "-10"}, "0,900"},  // held at the screen's corner
        {{"mousemove", "500", "550"}, "500,350"},               // into the window again
        {{"windowminimize", probe->windowId()}, "500,350"},     // the window goes from under it
        {{"mousemove", "820", "120"}, "820,780"},               // warped where it was not
    };
    std::string last;
    for (const Case& c : cases) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), c.xdotool.begin(), c.xdotool.end());
        tool(argv);
        EXPECT_TRUE(eventually([&] {
            const auto report = probe->perform("report");
            last = report.value_or("");
            return last.find(" framePointer=" + c.expected + " ") != std::string::npos;
        })) << "after xdotool "
            << c.xdotool.front() << ": " << last;
    }
    // Xvfb has XInput 2.2: the frames learn of movements from its events, not by asking each time.
    EXPECT_NE(last.find(" tracksPointer=1 "), std::string::npos) << last;
}

TEST_F(DesktopTest, KeyEventsReachTheViewWithCharactersCodesAndModifiers) {
    auto probe = open({"--content", "300,200,400,300"});
    ASSERT_TRUE(probe->waitUntilActive());
    struct Case {
        const char* keys;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a",
         {"^keyDown chars=a ign=a code=0 flags=0x0 repeat=0$",
          "^keyUp chars=a ign=a code=0 flags=0x0"}},
        {"shift+a",
         {"^flagsChanged flags=0x20000 code=56$", "^keyDown chars=A ign=A code=0 flags=0x20000",
          "^flagsChanged flags=0x0 code=56$"}},
        {"ctrl+a", {"^keyDown chars=\\\\x01 ign=a code=0 flags=0x40000"}},
        {"alt+b",
         {"^flagsChanged flags=0x80000 code=58$", "^keyDown chars=b ign=b code=11 flags=0x80000"}},
        {"Return", {"^keyDown chars=\\\\x0d ign=\\\\x0d code=36 "}},
        {"Escape", {"^keyDown chars=\\\\x1b ign=\\\\x1b code=53 "}},
        {"BackSpace", {"^keyDown chars=\\\\x7f ign=\\\\x7f code=51 "}},
        {"Left", {"^keyDown chars=\\\\xef\\\\x9c\\\\x82 ign=\\\\xef\\\\x9c\\\\x82 code=123 "}},
        {"F1", {"^keyDown chars=\\\\xef\\\\x9c\\\\x84 ign=\\\\xef\\\\x9c\\\\x84 code=122 "}},
        {"5", {"^keyDown chars=5 ign=5 code=23 "}},
    };
    for (const Case& c : cases) {
        tool({"xdotool", "key", c.keys});
        for (const std::string& pattern : c.expected) {
            EXPECT_TRUE(probe->waitFor(pattern)) << "no " << pattern << " after " << c.keys;
        }
    }
}

// ---- Notifications ------------------------------------------------------------------------------

TEST_F(DesktopTest, MovingAndResizingByTheWindowManagerNotifyWithScreenCoordinates) {
    auto probe = open({"--content", "300,200,400,300"});
    const int titleBar = titleBarOf(probe->windowId());
    const std::string height = std::to_string(300 + titleBar);

    tool({"xdotool", "windowmove", probe->windowId(), "100", "150"});
    EXPECT_TRUE(probe->waitFor("^windowWillMove frame=300,200,400," + height + "$"));
    EXPECT_TRUE(probe->waitFor("^windowDidMove frame=100,450,400," + height + "$"));

    // Growing downward from the top-left corner moves the frame's lower-left origin too. The
    // delegate hears the proposed frame size first.
    tool({"xdotool", "windowsize", probe->windowId(), "500", "400"});
    EXPECT_TRUE(probe->waitFor("^windowWillResize 500x" + std::to_string(400 + titleBar) + "$"));
    const std::string frame = "100,350,500," + std::to_string(400 + titleBar);
    EXPECT_TRUE(probe->waitFor("^windowDidMove frame=" + frame + "$"));
    EXPECT_TRUE(probe->waitFor("^windowDidResize frame=" + frame + "$"));
}

TEST_F(DesktopTest, FocusMovingToAnotherApplicationAndBackNotifies) {
    auto probe = open({"--content", "300,200,400,300"});
    ASSERT_TRUE(probe->waitUntilActive());
    auto other = open({"--content", "800,200,300,200", "--title", "Other"});
    // In the platform's order.
    EXPECT_TRUE(probe->waitFor("^applicationWillResignActive$"));
    EXPECT_TRUE(probe->waitFor("^windowDidResignKey "));
    EXPECT_TRUE(probe->waitFor("^applicationDidResignActive$"));

    tool({"xdotool", "windowactivate", probe->windowId()});
    EXPECT_TRUE(probe->waitFor("^applicationWillBecomeActive$"));
    EXPECT_TRUE(probe->waitFor("^windowDidBecomeKey "));
    EXPECT_TRUE(probe->waitFor("^applicationDidBecomeActive$"));
    EXPECT_TRUE(probe->waitUntilActive());
}

TEST_F(DesktopTest, UncoveringTheWindowNotifiesExpose) {
    auto probe = open({"--content", "300,200,400,300"});
    auto cover = open({"--content", "350,250,300,200", "--title", "Cover"});
    tool({"xdotool", "windowmove", cover->windowId(), "1000", "100"});
    EXPECT_TRUE(probe->waitFor("^windowDidExpose "));
}

TEST_F(DesktopTest, MinimisingAndRestoringByTheWindowManagerNotify) {
    auto probe = open({"--content", "300,200,400,300"});
    tool({"xdotool", "windowminimize", probe->windowId()});
    EXPECT_TRUE(probe->waitFor("^windowWillMiniaturize "));
    EXPECT_TRUE(probe->waitFor("^windowDidMiniaturize "));
    EXPECT_TRUE(eventually([&] {
        return windowProperty(display_, probe->windowId(), "WM_STATE").find("Iconic") !=
               std::string::npos;
    }));
    tool({"xdotool", "windowactivate", probe->windowId()});
    EXPECT_TRUE(probe->waitFor("^windowDidDeminiaturize "));
}

TEST_F(DesktopTest, ClosingByTheWindowManagerNotifiesAndTerminates) {
    auto probe = open({"--content", "300,200,400,300"});
    ASSERT_TRUE(probe->waitUntilActive());
    tool({"xdotool", "key", "alt+F4"}); // openbox's Close
    EXPECT_TRUE(probe->waitFor("^windowWillClose$"));
    EXPECT_TRUE(probe->waitFor("^applicationWillTerminate$"));
    EXPECT_EQ(probe->process().waitForExit(), 0);
}

TEST_F(DesktopTest, WindowWithoutCloseAndMiniaturiseButtonsRefusesTheWindowManager) {
    // openbox offers Close and Iconify for every window; the window refuses them itself.
    auto probe = open({"--style", "1", "--content", "300,200,400,300"});
    ASSERT_TRUE(probe->waitUntilActive());
    tool({"xdotool", "key", "alt+F4"});
    tool({"xdotool", "windowminimize", probe->windowId()});
    // Both requests go through the window manager; what the window made of them shows once the
    // window is on screen again and has settled.
    EXPECT_TRUE(eventually([&] {
        const auto info = windowInfo(display_, probe->windowId());
        return info && info->viewable &&
               windowProperty(display_, probe->windowId(), "WM_STATE").find("Normal") !=
                   std::string::npos;
    }));
    std::this_thread::sleep_for(300ms); // a quiet moment for a late request to show
    ASSERT_TRUE(probe->perform("report"));
    for (const std::string& line : probe->process().allLines()) {
        EXPECT_EQ(line.find("windowWillClose"), std::string::npos);
        EXPECT_EQ(line.find("Miniaturize"), std::string::npos);
    }
    EXPECT_FALSE(probe->process().waitForExit(0s));
}

TEST_F(DesktopTest, WindowDestroyedFromOutsideEndsTheProcessCleanly) {
    for (const char* style : {"15", "1"}) {
        SCOPED_TRACE(std::string("style ") + style);
        auto probe = open({"--gl", "--style", style, "--content", "300,200,400,300"});
        ASSERT_TRUE(probe->process().waitForAnyLine("^gl version="));
        tool({"xdotool", "windowclose", probe->windowId()});
        EXPECT_TRUE(probe->waitFor("^windowWillClose$"));
        EXPECT_TRUE(probe->waitFor("^applicationWillTerminate$"));
        EXPECT_EQ(probe->process().waitForExit(), 0);
    }
}

// ---- Exceptions at the toolkit's entry points ------------------------------------------------

TEST_F(DesktopTest, AnExceptionFromADelegateOrAPostedTaskIsLoggedOnceAndEndsTheProcess) {
    struct Case {
        const char* name;
        std::function<void(Probe&)> cause;
        std::string logged; // a pattern
    };
    const Case cases[] = {
        {"a delegate called from a window event",
         [this](Probe& probe) {
             ASSERT_TRUE(probe.perform("throwOnMove"));
             tool({"xdotool", "windowmove", probe.windowId(), "100", "150"});
         },
         "an exception escaped a window event: windowDidMove failed; the application ends\\.$"},
        {"a task posted to the main loop",
         [](Probe& probe) { probe.send("throwInTask the task failed"); },
         "an exception escaped a task posted to the main thread: the task failed; the "
         "application ends\\.$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = open({"--log-to-output", "--content", "300,200,400,300"});
        c.cause(*probe);
        EXPECT_TRUE(probe->waitFor(c.logged));
        EXPECT_EQ(probe->process().waitForExit(), 1);
        ASSERT_TRUE(probe->process().waitForEndOfOutput());
        const Pattern escaped("an exception escaped");
        const auto lines = probe->process().allLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return escaped.search(line); }),
                  1);
    }
}

// ---- Menus --------------------------------------------------------------------------------------

TEST_F(DesktopTest, MenuKeyEquivalentsComeBeforeTheView) {
    auto probe = open({"--content", "300,200,400,300"});
    ASSERT_TRUE(probe->waitUntilActive());
    tool({"xdotool", "key", "ctrl+m"}); // Window > Minimize
    EXPECT_TRUE(probe->waitFor("^windowDidMiniaturize "));
    tool({"xdotool", "windowactivate", probe->windowId()});
    EXPECT_TRUE(probe->waitFor("^windowDidDeminiaturize "));
    ASSERT_TRUE(probe->waitUntilActive());

    tool({"xdotool", "key", "ctrl+q"}); // Application > Quit
    EXPECT_TRUE(probe->waitFor("^applicationWillTerminate$"));
    EXPECT_EQ(probe->process().waitForExit(), 0);
    for (const std::string& line : probe->process().allLines()) {
        EXPECT_EQ(line.find("keyDown"), std::string::npos) << "reached the view: " << line;
    }
}

TEST_F(DesktopTest, HoldingControlShowsTheMenusWithoutTakingInput) {
    auto probe = open({"--content", "300,200,400,300"});
    ASSERT_TRUE(probe->waitUntilActive());
    const auto panel = [&] {
        return tool({"xdotool", "search", "--onlyvisible", "--name", "^Menus$"}).value_or("");
    };
    tool({"xdotool", "keydown", "ctrl"});
    EXPECT_TRUE(probe->waitFor("^flagsChanged flags=0x40000 "));
    EXPECT_TRUE(eventually([&] { return !panel().empty(); })) << "no menu panel";
    // The panel sits at the window's top-left corner, and keys still go to the window.
    const std::string id = panel().substr(0, panel().find('\n'));
    const Rect place = clientGeometry(id);
    EXPECT_EQ(place.x, 308);
    EXPECT_EQ(place.y, kScreenHeight - 500 + 8);
    tool({"xdotool", "keyup", "ctrl"});
    EXPECT_TRUE(probe->waitFor("^flagsChanged flags=0x0 "));
    EXPECT_TRUE(eventually([&] { return panel().empty(); }));
    tool({"xdotool", "key", "x"});
    EXPECT_TRUE(probe->waitFor("^keyDown chars=x "));
}

// ---- Application
// ---------------------------------------------------------------------------------

TEST_F(DesktopTest, HidingMinimisesTheWindowsAndBringingOneBackUnhides) {
    auto probe = open({"--content", "300,200,400,300"});
    ASSERT_TRUE(probe->waitUntilActive());
    tool({"xdotool", "key", "ctrl+h"}); // Application > Hide
    EXPECT_TRUE(probe->waitFor("^applicationWillHide$"));
    EXPECT_TRUE(probe->waitFor("^applicationDidHide$"));
    EXPECT_TRUE(eventually([&] {
        return windowProperty(display_, probe->windowId(), "WM_STATE").find("Iconic") !=
               std::string::npos;
    }));
    tool({"xdotool", "windowactivate", probe->windowId()});
    EXPECT_TRUE(probe->waitFor("^applicationWillUnhide$"));
    EXPECT_TRUE(probe->waitFor("^applicationDidUnhide$"));
    EXPECT_TRUE(probe->waitFor("^applicationDidBecomeActive$"));
}

TEST_F(DesktopTest, AutosavedFrameComesBackInTheNextRun) {
    const std::string config = makeTemporaryDirectory();
    Rect moved;
    {
        Probe::Options options;
        options.arguments = {"--content", "300,200,400,300", "--autosave", "Probe"};
        options.configHome = config;
        Probe first(options);
        tool({"xdotool", "windowmove", first.windowId(), "100", "150"});
        const auto line = first.waitFor("^windowDidMove frame=");
        ASSERT_TRUE(line);
        moved = parseRect(line->substr(line->find('=') + 1)).value_or(Rect{});
        first.send("quit");
        EXPECT_EQ(first.process().waitForExit(), 0);
    }
    Probe::Options options;
    options.arguments = {"--content", "300,200,400,300", "--autosave", "Probe"};
    options.configHome = config;
    Probe second(options);
    EXPECT_EQ(second.readyFrame(), moved);
    EXPECT_EQ(clientGeometry(second.windowId()).x, 100);
    EXPECT_EQ(clientGeometry(second.windowId()).y, 150);
    removeDirectory(config);
}

TEST_F(DesktopTest, SystemColourProfileIsTheOneTheDesktopPublishes) {
    auto probe = open({"--content", "300,200,400,300"});
    auto report = probe->perform("report");
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("profile=sRGB"), std::string::npos) << *report;

    tool({"xprop", "-root", "-f", "_ICC_PROFILE", "8c", "-set", "_ICC_PROFILE", "97,99,115,112,9"});
    report = probe->perform("report");
    tool({"xprop", "-root", "-remove", "_ICC_PROFILE"});
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("profile=5:97,99,115,112"), std::string::npos) << *report;
}

// ---- OpenGL -------------------------------------------------------------------------------------

struct RenderingCase {
    const char* integration; // Qt's xcb OpenGL integration
    const char* api;         // what libepoxy then finds current
    bool transparent;
};

void PrintTo(const RenderingCase& c, std::ostream* out) {
    *out << c.integration << (c.transparent ? ", transparent" : ", opaque");
}

class RenderingTest : public DesktopTest, public ::testing::WithParamInterface<RenderingCase> {};

TEST_P(RenderingTest, DisplayLinkAndNotificationFramesReachTheScreen) {
    const RenderingCase& c = GetParam();
    std::vector<std::string> arguments{"--gl", "--content", "300,200,400,300"};
    if (c.transparent) {
        arguments.push_back("--transparent");
    }
    auto probe = open(arguments, {{"QT_XCB_GL_INTEGRATION", c.integration}});
    const auto version = probe->process().waitForAnyLine("^gl version=");
    ASSERT_TRUE(version);
    std::vector<std::string> match;
    ASSERT_TRUE(Pattern("version=([0-9]+) desktop=1 api=([a-z]+)").search(*version, &match));
    EXPECT_GE(std::stoi(match[0]), 33);
    EXPECT_EQ(match[1], c.api);
    // A surface with alpha when the context asked for a transparent one.
    EXPECT_EQ(windowInfo(display_, probe->windowId())->depth, c.transparent ? 32 : 24);

    const auto drawnAt = [&](int left, int top) {
        return eventually([&] {
            return screenPixel(display_, left + 5, top + 5) == 0xCC1A1Au &&
                   screenPixel(display_, left + 200, top + 150) == 0x1ACC1Au;
        });
    };
    EXPECT_TRUE(drawnAt(300, 400)) << "red corner and green middle at the window";

    // Moving the window renders notification frames on the main thread between the display
    // link's; both keep reaching the window.
    tool({"xdotool", "windowmove", probe->windowId(), "600", "300"});
    EXPECT_TRUE(probe->waitFor("^windowDidMove "));
    const auto framesNow = [&] {
        const auto done = probe->perform("report");
        return done ? std::stoi(done->substr(done->find("frames=") + 7)) : 0;
    };
    const int before = framesNow();
    EXPECT_TRUE(drawnAt(600, 300));
    EXPECT_TRUE(eventually([&] { return framesNow() > before; }));

    // The other surface opacity, while the display link renders: the window is made again with
    // the other visual, the context with the matching format, and frames go on reaching it.
    const auto changed = probe->perform(c.transparent ? "surfaceOpacity 1" : "surfaceOpacity 0");
    ASSERT_TRUE(changed);
    const std::string id = changed->substr(changed->find(" id=") + 4);
    EXPECT_EQ(windowInfo(display_, id)->depth, c.transparent ? 24 : 32);
    EXPECT_TRUE(drawnAt(600, 300));
}

// A window that comes on screen gets a frame at once, not at the display link's next refresh:
// here the link's clock stands still, so that frame is the only one the window can get.
TEST_F(DesktopTest, AWindowComingOnScreenIsDrawnAtOnce) {
    auto probe = open({"--gl", "--still-link", "--content", "300,200,400,300"});
    EXPECT_TRUE(eventually([&] {
        return screenPixel(display_, 305, 405) == 0xCC1A1Au &&
               screenPixel(display_, 500, 550) == 0x1ACC1Au;
    })) << "red corner and green middle at the window";

    // Coming back on screen after being minimised, likewise.
    const auto framesNow = [&] {
        const auto done = probe->perform("report");
        return done ? std::stoi(done->substr(done->find(" frames=") + 8)) : 0;
    };
    const int shown = framesNow();
    EXPECT_GE(shown, 1);
    tool({"xdotool", "windowminimize", probe->windowId()});
    EXPECT_TRUE(probe->waitFor("^windowDidMiniaturize "));
    tool({"xdotool", "windowactivate", probe->windowId()});
    EXPECT_TRUE(probe->waitFor("^windowDidDeminiaturize "));
    EXPECT_TRUE(eventually([&] { return framesNow() > shown; }));
}

// The background colour fills the window only until OpenGL frames cover it: set later, it leaves
// the presented frame on screen, so a colour a composition changes every frame never hides its
// drawing.
TEST_F(DesktopTest, BackgroundColourLeavesThePresentedFrameOnScreen) {
    auto probe = open({"--gl", "--content", "300,200,400,300"});
    ASSERT_TRUE(probe->process().waitForAnyLine("^gl version="));
    EXPECT_TRUE(eventually([&] { return screenPixel(display_, 305, 405) == 0xCC1A1Au; }));
    ASSERT_TRUE(probe->perform("stopRendering"));
    ASSERT_TRUE(probe->perform("background 0.2 0.4 1 1"));
    EXPECT_EQ(screenPixel(display_, 305, 405), 0xCC1A1Au);
    EXPECT_EQ(screenPixel(display_, 500, 550), 0x1ACC1Au);
}

INSTANTIATE_TEST_SUITE_P(Integrations, RenderingTest,
                         ::testing::Values(RenderingCase{"xcb_glx", "glx", false},
                                           RenderingCase{"xcb_glx", "glx", true},
                                           RenderingCase{"xcb_egl", "egl", false},
                                           RenderingCase{"xcb_egl", "egl", true}),
                         [](const ::testing::TestParamInfo<RenderingCase>& param) {
                             return std::string(param.param.api) +
                                    (param.param.transparent ? "Transparent" : "Opaque");
                         });

// ---- Without a window manager, and losing the X server
// -------------------------------------------

TEST(DesktopServerTest, LosingTheXServerEndsTheProcessCleanly) {
    // A server of this test's own: no window manager, and stopped while the probe renders.
    ChildProcess server(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {});
    const auto number = server.waitForLine("^[0-9]+$");
    ASSERT_TRUE(number);
    Probe::Options options;
    options.display = ":" + *number;
    options.arguments = {"--gl", "--content", "100,100,400,300"};
    Probe probe(options);
    // No window manager: no title bar, the frame is the content.
    EXPECT_EQ(probe.titleBarHeight(), 0);
    EXPECT_EQ(probe.readyFrame(), (Rect{100, 100, 400, 300}));
    ASSERT_TRUE(probe.process().waitForAnyLine("^gl version="));

    ::kill(server.pid(), SIGTERM);
    EXPECT_TRUE(server.waitForExit());
    // Ended by its own decision, with status 1: not by a signal, not by a crash.
    EXPECT_EQ(probe.process().waitForExit(), 1);
}

} // namespace
} // namespace glimra::appkit::qt::test
