/*
 * Checks the headless backend's window geometry: the title bar a titled window adds above its
 * content, the frame built around a requested content rectangle, and centring on a screen. It also
 * checks choosing the screen that holds most of a rectangle, reading the headless screen list, and
 * the text form of saved frames. Screens come from a headless::Configuration handed to
 * HeadlessApp, or the default single 1440 × 900 screen at 60 Hz.
 */
#include "platform/appkit/headless/headless_backend.h"
#include "platform/appkit/window.h"
#include "tests/appkit/support/headless_app.h"

#include <gtest/gtest.h>
#include <string>

namespace glimra::appkit {
namespace {

using test::HeadlessApp;

TEST(WindowGeometry, TheTitleBarAddsTwentyTwoPointsAboveTheContentOfTitledWindowsOnly) {
    HeadlessApp app;
    const NSRect frame = NSMakeRect(10, 20, 100, 100);
    // Styles 0 to 15 cover every mix of the four lowest mask bits; only the titled bit changes the
    // content rectangle, and converting back must give the frame exactly.
    for (NSWindowStyleMask style = 0; style < 16; ++style) {
        const bool titled = (style & NSTitledWindowMask) != 0;
        const NSRect content = NSWindow::contentRectForFrameRect(frame, style);
        EXPECT_EQ(content, titled ? NSMakeRect(10, 20, 100, 78) : frame) << style;
        EXPECT_EQ(NSWindow::frameRectForContentRect(content, style), frame) << style;
    }
    // A frame lower than the title bar leaves no content, never a negative height.
    EXPECT_EQ(NSWindow::contentRectForFrameRect(NSMakeRect(0, 0, 50, 10), NSTitledWindowMask),
              NSMakeRect(0, 0, 50, 0));
}

TEST(WindowGeometry, WithoutAnApplicationThereIsNoTitleBar) {
    // No HeadlessApp is created in this test, so the title bar height is zero and even a titled
    // window's content equals its frame.
    EXPECT_EQ(NSWindow::titleBarHeight(), 0.0);
    EXPECT_EQ(NSWindow::contentRectForFrameRect(NSMakeRect(0, 0, 100, 100), NSTitledWindowMask),
              NSMakeRect(0, 0, 100, 100));
}

TEST(WindowGeometry, AWindowIsMadeAroundItsContentRectangle) {
    HeadlessApp app;
    NSWindow titled(NSMakeRect(464, 258, 512, 384), NSTitledWindowMask, NSBackingStoreBuffered,
                    false);
    // The origin is kept and the height is 384 + 22 = 406.
    EXPECT_EQ(titled.frame(), NSMakeRect(464, 258, 512, 406));
    EXPECT_EQ(HeadlessApp::platformOf(titled)->frame(), titled.frame());
    NSWindow borderless(NSMakeRect(463.5, 258, 513, 384), NSBorderlessWindowMask,
                        NSBackingStoreBuffered, false);
    EXPECT_EQ(borderless.frame(), NSMakeRect(463.5, 258, 513, 384));

    auto view = std::make_shared<NSView>();
    titled.setContentView(view);
    // The content view fills the content rectangle in the window's own coordinates, starting at 0,
    // 0.
    EXPECT_EQ(view->frame(), NSMakeRect(0, 0, 512, 384));
    titled.setFrame(NSMakeRect(0, 0, 300, 222), true);
    // Resizing the frame to 222 high leaves 222 − 22 = 200 for the content view.
    EXPECT_EQ(view->frame(), NSMakeRect(0, 0, 300, 200));
}

TEST(WindowGeometry, CenteringPlacesTheWindowMidwayAcrossAndALittleAboveMiddle) {
    headless::Configuration configuration;
    std::string error;
    configuration.screens =
        *headless::Configuration::parseScreens("1440x900+0+0,1000x600+1440+100", error);
    HeadlessApp app(configuration);
    struct Case {
        NSRect start;
        NSPoint centred;
    };
    // In each case x is the screen's left edge plus half its spare width: (1440 − 512) / 2 = 464,
    // 1440 + (1000 − 200) / 2 = 1840, (1440 − 100) / 2 = 670.
    const Case cases[] = {
        // 1440 × 900 screen, frame 512 × 406: free height 494, a third of it above the window.
        {NSMakeRect(10, 10, 512, 406), {464, 494.0 * 2 / 3}},
        // On the second screen, whose origin is (1440, 100): centred on that screen.
        {NSMakeRect(1500, 150, 200, 100), {1440 + 400, 100 + 500.0 * 2 / 3}},
        // Taller than its screen: the top meets the screen's top.
        {NSMakeRect(10, 10, 100, 1000), {670, -100}},
        // On no screen: the main screen.
        {NSMakeRect(-5000, -5000, 100, 100), {670, 800.0 * 2 / 3}},
    };
    for (const Case& c : cases) {
        NSWindow window(c.start, NSBorderlessWindowMask, NSBackingStoreBuffered, false);
        window.center();
        EXPECT_EQ(window.frame().origin, c.centred) << c.start.origin.x;
        EXPECT_EQ(window.frame().size, c.start.size);
    }
}

TEST(Screens, TheWindowsScreenIsTheOneHoldingMostOfIt) {
    headless::Configuration configuration;
    std::string error;
    // The second screen reaches 124 points below the first one's bottom, and the @75 suffix sets
    // its refresh rate.
    configuration.screens =
        *headless::Configuration::parseScreens("1440x900+0+0,1280x1024+1440+-124@75", error);
    HeadlessApp app(configuration);
    const auto screens = NSScreen::screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[1]->frame(), NSMakeRect(1440, -124, 1280, 1024));
    EXPECT_EQ(screens[1]->refreshRate(), 75.0);
    EXPECT_EQ(NSScreen::mainScreen()->displayID(), screens[0]->displayID());
    EXPECT_EQ(CGMainDisplayID(), screens[0]->displayID());

    // This rectangle spans x 1300 to 1500: 140 points on the first screen, 60 on the second.
    EXPECT_EQ(NSScreen::screenForRect(NSMakeRect(1300, 0, 200, 100), screens), screens[0]);
    // From 1380 to 1580: 60 points on the first screen, 140 on the second.
    EXPECT_EQ(NSScreen::screenForRect(NSMakeRect(1380, 0, 200, 100), screens), screens[1]);
    // From 1340 to 1540 puts 100 points on each screen, and the tie goes to the earlier screen in
    // the list.
    EXPECT_EQ(NSScreen::screenForRect(NSMakeRect(1340, 0, 200, 100), screens), screens[0]); // a tie
    // Entirely left of both screens, so no screen is chosen.
    EXPECT_EQ(NSScreen::screenForRect(NSMakeRect(-500, 0, 100, 100), screens), nullptr);
}

TEST(Screens, TheHeadlessScreenListReadsAsDocumented) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The invalid texts lack a position or its y, use * instead of x, have a zero width or rate,
    // end in a comma or space, give an oversized width, or are empty.
    const Case cases[] = {
        {"1440x900+0+0", true},
        {"1440x900+0+0@59.94", true},
        {"800x600+0+0,800x600+-800+0", true},
        {"1440x900", false},
        {"1440x900+0", false},
        {"1440*900+0+0", false},
        {"0x900+0+0", false},
        {"1440x900+0+0@0", false},
        {"1440x900+0+0,", false},
        {"1440x900+0+0 ", false},
        {"99999x900+0+0", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto screens = headless::Configuration::parseScreens(c.text, error);
        EXPECT_EQ(screens.has_value(), c.valid) << c.text << ": " << error;
        EXPECT_EQ(error.empty(), c.valid) << c.text;
    }
    std::string error;
    const auto screens =
        headless::Configuration::parseScreens("800x600+0+0,640x480+-640+10@30", error);
    ASSERT_TRUE(screens);
    // A negative offset is written as +-640.
    EXPECT_EQ((*screens)[1].frame, NSMakeRect(-640, 10, 640, 480));
    EXPECT_EQ((*screens)[1].refreshRate, 30.0);
    EXPECT_NE((*screens)[0].displayID, (*screens)[1].displayID);

    const headless::Configuration byDefault;
    ASSERT_EQ(byDefault.screens.size(), 1u);
    EXPECT_EQ(byDefault.screens[0].frame, NSMakeRect(0, 0, 1440, 900));
    EXPECT_EQ(byDefault.screens[0].refreshRate, 60.0);
}

TEST(WindowGeometry, SavedFramesReadBackExactlyAndNothingElseReadsAsAFrame) {
    for (const NSRect frame : {NSMakeRect(464, 258, 512, 406), NSMakeRect(-10.25, 3.1, 80, 45),
                               NSMakeRect(0.1, 0.2, 1e-3, 99999)}) {
        const auto text = NSWindow::stringWithSavedFrame(frame);
        // The comparison is exact even for 3.1 and 1e-3, so the text must carry enough digits to
        // read back the same double.
        EXPECT_EQ(NSWindow::savedFrameFromString(text), frame) << text;
    }
    // Numbers after the first four are ignored.
    EXPECT_EQ(NSWindow::savedFrameFromString("10 20 300 200 0 0 1440 900"),
              NSMakeRect(10, 20, 300, 200));
    // Refused: too few numbers, a zero or negative size, words, nan, inf, and a width of 300000,
    // though a height of 99999 above reads.
    for (const char* text : {"", "10 20 300", "10 20 0 200", "10 20 300 -1", "a b c d",
                             "10 20 300 nan", "10 20 inf 200", "10 20 300000 200"}) {
        EXPECT_FALSE(NSWindow::savedFrameFromString(text)) << text;
    }
}

} // namespace
} // namespace glimra::appkit
