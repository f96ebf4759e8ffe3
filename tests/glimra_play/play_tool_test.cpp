// Runs the glimra-play program as a person would, on the headless platform: its command line, the
// checks before playing, the preferences the composition keeps, playing each saved version in
// place, and the temporary bundle it removes however the player ends.
#include "engine/render/image_codec.h"
#include "platform/foundation/property_list.h"
#include "tests/foundation/test_support.h"
#include "tests/startup/app_fixture.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace glimra::play {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using foundation::Object;

// Sanitizer builds start slowly on a busy machine: every wait is generous, and polls.
constexpr auto kPatience = 60s;

// glimra-play running, its standard output and error together in a file.
class Play {
public:
    Play(const std::vector<std::string>& arguments, const std::string& work) {
        const std::string log = work + "/play.log";
        std::vector<std::string> argv{GLIMRA_PLAY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment{"TMPDIR=" + work + "/tmp",
                                             "XDG_CONFIG_HOME=" + work + "/config"};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view variable = *entry;
            if (!variable.starts_with("TMPDIR=") && !variable.starts_with("XDG_CONFIG_HOME=") &&
                !variable.starts_with("GLIMRA_")) {
                environment.emplace_back(variable);
            }
        }
        std::vector<char*> args;
        for (std::string& argument : argv) {
            args.push_back(argument.data());
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        log_ = log;
    }
    ~Play() {
        if (!status_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Play(const Play&) = delete;
    Play& operator=(const Play&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const { return glimra::test::readFile(log_); }

    // Waits until the output holds text at least `count` times.
    bool waitFor(const std::string& text, std::size_t count = 1) const {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            const std::string all = output();
            std::size_t found = 0;
            for (std::size_t at = all.find(text); at != std::string::npos;
                 at = all.find(text, at + 1)) {
                ++found;
            }
            if (found >= count) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // The exit status, or 128 + the signal; nullopt when it is still running at the deadline.
    std::optional<int> waitForExit() {
        const auto deadline = Clock::now() + kPatience;
        while (!status_ && Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::string log_;
    std::optional<int> status_;
};

// A composition speaking the application protocol that stores its version among its preferences
// and, when told to, asks to quit at once. extraNodes go into its graph.
std::string versioned(int version, bool quit, const std::string& extraNodes = "") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>protocols</key><array><string>velorn.MoirantApplication</string></array>
  <key>rootPatch</key><dict><key>class</key><string>QCPatch</string><key>state</key><dict>
    <key>nodes</key><array>
      <dict><key>key</key><string>fill</string><key>class</key><string>Clear</string></dict>
      <dict><key>key</key><string>prefs</string><key>class</key><string>StructureCreator</string>
        <key>state</key><dict><key>keys</key><array><string>version</string></array>
          <key>inputs</key><dict><key>version</key><integer>)" +
           std::to_string(version) + R"(</integer></dict></dict></dict>
      <dict><key>key</key><string>app</string><key>class</key><string>StructureCreator</string>
        <key>state</key><dict><key>keys</key><array><string>applicationPreferences</string>
          <string>applicationShouldTerminate</string></array>
          <key>inputs</key><dict><key>applicationShouldTerminate</key>)" +
           (quit ? "<true/>" : "<false/>") + R"(</dict></dict></dict>)" + extraNodes + R"(
    </array>
    <key>connections</key><array>
      <dict><key>sourceNode</key><string>prefs</string><key>sourcePort</key><string>structure</string>
        <key>destinationNode</key><string>app</string>
        <key>destinationPort</key><string>applicationPreferences</string></dict>
    </array>
    <key>publishedOutputPorts</key><array>
      <dict><key>key</key><string>_protocolOutput_NSApplication</string>
        <key>node</key><string>app</string><key>port</key><string>structure</string></dict>
    </array>
  </dict></dict>
</dict></plist>
)";
}

const std::string kImageNode = R"(
      <dict><key>key</key><string>picture</string><key>class</key><string>Image</string>
        <key>state</key><dict><key>inputs</key><dict>
          <key>path</key><string>images/pic.png</string></dict></dict></dict>)";

class PlayTool : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work / "tmp");
        fs::create_directories(work / "config");
        fs::create_directories(work / "images");
    }

    std::string path(const std::string& name) const { return work / name; }

    // Writes a file whole and renames it into place, as many editors save.
    void save(const std::string& name, const std::string& text) const {
        glimra::test::writeFile(work / ("." + name + ".new"), text);
        fs::rename(work / ("." + name + ".new"), work / name);
    }

    // What the composition stored under "version", as the player wrote the preferences.
    std::optional<double> storedVersion(const std::string& identifier) const {
        const std::string text =
            glimra::test::readFile(work / ("config/glimra/" + identifier + ".plist"));
        const Object stored =
            foundation::propertyListFromData(
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
                .object;
        const Object version = stored.objectForKey("version");
        return version ? std::optional<double>(version.doubleValue()) : std::nullopt;
    }

    // Whether glimra-play's temporary folder is gone.
    bool temporaryFolderRemoved() const { return fs::is_empty(work / "tmp"); }

    glimra::test::TempDir work;
};

TEST_F(PlayTool, CommandLineMistakesEndWithStatusTwo) {
    const struct {
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {{}, "glimra-play: no composition given\n"},
        {{"a.qtz", "--bogus"}, "glimra-play: unknown option --bogus\n"},
        {{"a.qtz", "b.qtz"}, "glimra-play: more than one composition given\n"},
        {{"a.qtz", "--screen"}, "glimra-play: --screen needs a value\n"},
    };
    for (const auto& c : cases) {
        Play play(c.arguments, work.path());
        EXPECT_EQ(play.waitForExit(), 2) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(play.output(), c.said + "Run glimra-play --help for how to use it.\n");
    }
    EXPECT_TRUE(temporaryFolderRemoved());

    Play help({"--help"}, work.path());
    EXPECT_EQ(help.waitForExit(), 0);
    for (const char* text :
         {"Usage:", "--watch", "--plugin", "--screen NAME|INDEX", "GLIMRA_SCREEN"}) {
        EXPECT_NE(help.output().find(text), std::string::npos) << text;
    }
}

// The checks glimra-pack makes come first; nothing is played, and nothing is left behind.
TEST_F(PlayTool, ACompositionThatDoesNotPassTheChecksIsNotPlayed) {
    glimra::test::writeFile(path("wobbly.qtz"),
                            versioned(1, true, R"(<dict><key>key</key><string>w</string>
                                <key>class</key><string>Wobble</string></dict>)"));
    const struct {
        std::string composition;
        std::string said;
    } cases[] = {
        {path("wobbly.qtz"), "unknown patch class \"Wobble\" (node \"w\")"},
        {path("missing.qtz"), "cannot read the composition \"" + path("missing.qtz") + "\""},
    };
    for (const auto& c : cases) {
        Play play({c.composition, "-platform", "headless"}, work.path());
        EXPECT_EQ(play.waitForExit(), 1);
        EXPECT_NE(play.output().find("glimra-play: " + c.said), std::string::npos) << play.output();
        EXPECT_TRUE(temporaryFolderRemoved());
    }
}

// The composition plays as a packed application does: its preferences are kept under the
// identifier, and when it quits glimra-play ends with it.
TEST_F(PlayTool, PlaysTheCompositionAsAnApplicationOfItsOwn) {
    glimra::test::writeFile(path("Orbit 2.qtz"), versioned(1, true));
    {
        Play play({path("Orbit 2.qtz"), "-platform", "headless"}, work.path());
        EXPECT_EQ(play.waitForExit(), 0) << play.output();
        EXPECT_EQ(storedVersion("org.glimra.play.Orbit-2"), 1);
        EXPECT_TRUE(temporaryFolderRemoved());
    }
    Play play({path("Orbit 2.qtz"), "--identifier", "org.example.Orbit", "-platform=headless"},
              work.path());
    EXPECT_EQ(play.waitForExit(), 0) << play.output();
    EXPECT_EQ(storedVersion("org.example.Orbit"), 1);
}

// Plug-ins go into the bundle and the player loads them from there, once.
TEST_F(PlayTool, PlugInsArePlayedFromTheBundle) {
    glimra::test::TempApp::addPlugIn(work / "plugins", "Wobble.plugin", GLIMRA_PROBE_PLUGIN,
                                     std::nullopt);
    glimra::test::writeFile(path("probe.qtz"),
                            versioned(1, true, R"(<dict><key>key</key><string>w</string>
                                <key>class</key><string>Probe Wobble.plugin</string></dict>)"));
    Play play(
        {path("probe.qtz"), "--plugin", work / "plugins/Wobble.plugin", "-platform", "headless"},
        work.path());
    EXPECT_EQ(play.waitForExit(), 0) << play.output();
    EXPECT_EQ(play.output().find("not loaded"), std::string::npos) << play.output();
    EXPECT_EQ(play.output().find("unknown"), std::string::npos) << play.output();
    EXPECT_EQ(storedVersion("org.glimra.play.probe"), 1);
}

// Each version saved plays in place; a change to an image it names plays it again; a version that
// does not pass the checks is reported and the last good one goes on.
TEST_F(PlayTool, WatchPlaysEachSavedVersionAndKeepsTheLastGoodOne) {
    const std::vector<std::uint8_t> red{255, 0, 0, 255};
    const std::vector<std::uint8_t> blue{0, 0, 255, 255};
    const auto png = [](const std::vector<std::uint8_t>& rgba) {
        const auto bytes = engine::render::encodePNG(1, 1, rgba);
        return std::string(bytes->begin(), bytes->end());
    };
    glimra::test::writeFile(work / "images/pic.png", png(red));
    glimra::test::writeFile(path("live.qtz"), versioned(1, false, kImageNode));
    Play play({path("live.qtz"), "--watch", "-platform", "headless"}, work.path());
    ASSERT_TRUE(play.waitFor("glimra-play: playing " + path("live.qtz"))) << play.output();
    const std::string newVersion = "glimra-play: playing the new version of " + path("live.qtz");

    glimra::test::writeFile(work / "images/pic.png", png(blue));
    EXPECT_TRUE(play.waitFor(newVersion, 1)) << play.output();

    save("live.qtz", versioned(2, false, R"(<dict><key>key</key><string>w</string>
                                <key>class</key><string>Wobble</string></dict>)"));
    EXPECT_TRUE(play.waitFor("glimra-play: still playing the last version that loaded"))
        << play.output();
    EXPECT_NE(play.output().find("unknown patch class \"Wobble\""), std::string::npos);
    save("live.qtz", "<plist><dict><key>rootPatch</key>");
    EXPECT_TRUE(play.waitFor("glimra-play: still playing the last version that loaded", 2))
        << play.output();

    // The version that plays next stores its number and quits: glimra-play ends with it.
    glimra::test::writeFile(path("live.qtz"), versioned(3, true));
    EXPECT_EQ(play.waitForExit(), 0) << play.output();
    EXPECT_TRUE(play.waitFor(newVersion, 2)) << play.output();
    EXPECT_EQ(storedVersion("org.glimra.play.live"), 3);
    EXPECT_TRUE(temporaryFolderRemoved());
}

// A signal that ends glimra-play reaches the player, which quits as its quit command does (status
// 0), and the temporary bundle goes.
TEST_F(PlayTool, EndingGlimraPlayEndsThePlayerAndRemovesTheBundle) {
    glimra::test::writeFile(path("still.qtz"), versioned(1, false));
    Play play({path("still.qtz"), "--watch", "-platform", "headless"}, work.path());
    ASSERT_TRUE(play.waitFor("glimra-play: playing")) << play.output();
    EXPECT_FALSE(temporaryFolderRemoved());
    // The player is glimra-play's child.
    const std::string children =
        glimra::test::readFile("/proc/" + std::to_string(play.pid()) + "/task/" +
                               std::to_string(play.pid()) + "/children");
    const pid_t player = static_cast<pid_t>(std::strtol(children.c_str(), nullptr, 10));
    ASSERT_GT(player, 0) << "children: " << children;
    kill(play.pid(), SIGTERM);
    EXPECT_EQ(play.waitForExit(), 0) << play.output();
    EXPECT_TRUE(temporaryFolderRemoved());
    EXPECT_NE(kill(player, 0), 0) << "the player ended too";
}

} // namespace
} // namespace glimra::play
