/*
 * Checks that a window with an autosave name writes its frame to the standard user defaults under
 * "NSWindow Frame " plus that name, and rewrites it whenever the frame changes. It also checks
 * that the name is held against other live windows, and that a later window restores its frame
 * from the saved value. Saved values that are no usable frame leave the window where it was made.
 * The scratch folder is prepared during static initialisation, before any test reaches defaults().
 */
#include "platform/appkit/window.h"
#include "platform/foundation/user_defaults.h"
#include "tests/appkit/support/headless_app.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace glimra::appkit {
namespace {

using test::HeadlessApp;

// This test program's user defaults live in a scratch folder, never in the user's own: the
// configuration folder is pointed there before anything opens the defaults. Death tests re-run
// this program in child processes, which inherit the folder and leave its removal to the parent.
const std::string scratchConfigurationHome = [] {
    // A child process finds the folder its parent already made and named, so it returns here
    // without making a second folder or registering its own removal.
    if (const char* inherited = std::getenv("GLIMRA_APPKIT_TEST_CONFIG_HOME")) {
        return std::string(inherited);
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "glimra-appkit-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place in the string's buffer; without a folder there is
    // nowhere to keep the defaults, so the program stops.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    setenv("GLIMRA_APPKIT_TEST_CONFIG_HOME", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(std::getenv("GLIMRA_APPKIT_TEST_CONFIG_HOME"), ignored);
    });
    return pattern;
}();

foundation::NSUserDefaults& defaults() {
    return foundation::NSUserDefaults::standardUserDefaults();
}

TEST(FrameAutosave, TheFrameIsSavedUnderItsNameAndRestoredFromIt) {
    // rfind from position 0 is a prefix test: the defaults file must lie inside the scratch folder
    // before anything is written.
    ASSERT_EQ(defaults().path().rfind(scratchConfigurationHome, 0), 0u) << defaults().path();
    HeadlessApp app;
    {
        NSWindow window(NSMakeRect(464, 258, 512, 384), NSTitledWindowMask, NSBackingStoreBuffered,
                        false);
        EXPECT_FALSE(window.setFrameUsingName("Orbit")); // nothing saved yet: the window stays
        // 384 points of content plus the 22-point title bar make a frame 406 high.
        EXPECT_EQ(window.frame(), NSMakeRect(464, 258, 512, 406));
        EXPECT_TRUE(window.setFrameAutosaveName("Orbit"));
        EXPECT_EQ(*defaults().objectForKey("NSWindow Frame Orbit").stringValue(),
                  "464 258 512 406");
        window.setFrame(NSMakeRect(100, 120, 640, 502), true);
        EXPECT_EQ(*defaults().objectForKey("NSWindow Frame Orbit").stringValue(),
                  "100 120 640 502");

        NSWindow second(NSMakeRect(0, 0, 10, 10), NSTitledWindowMask, NSBackingStoreBuffered,
                        false);
        EXPECT_FALSE(second.setFrameAutosaveName("Orbit")); // taken by the first window
    }
    // The first window is gone, which frees the name; this one takes the saved 640 × 502 frame
    // instead of its own 512 × 406.
    NSWindow reopened(NSMakeRect(464, 258, 512, 384), NSTitledWindowMask, NSBackingStoreBuffered,
                      false);
    EXPECT_TRUE(reopened.setFrameUsingName("Orbit"));
    EXPECT_EQ(reopened.frame(), NSMakeRect(100, 120, 640, 502));
}

TEST(FrameAutosave, ASavedValueThatIsNoFrameOnAnyScreenLeavesTheWindowWhereItIs) {
    HeadlessApp app;
    // Text that is not numbers, a zero size, and a frame far off every screen.
    for (const char* saved : {"garbage", "10 20 0 0", "-9000 -9000 100 100"}) {
        defaults().setObject(foundation::Object::string(saved), "NSWindow Frame Broken");
        NSWindow window(NSMakeRect(1, 2, 30, 40), NSBorderlessWindowMask, NSBackingStoreBuffered,
                        false);
        EXPECT_FALSE(window.setFrameUsingName("Broken")) << saved;
        EXPECT_EQ(window.frame(), NSMakeRect(1, 2, 30, 40)) << saved;
    }
    defaults().setObject(foundation::Object::integer(5), "NSWindow Frame Broken");
    NSWindow window(NSMakeRect(1, 2, 30, 40), NSBorderlessWindowMask, NSBackingStoreBuffered,
                    false);
    EXPECT_FALSE(window.setFrameUsingName("Broken"));
}

} // namespace
} // namespace glimra::appkit
