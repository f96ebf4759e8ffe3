/*
 * Exercises NSUserDefaults as a key-value store backed by an XML property-list file. Values set in
 * memory are written by synchronize, only when something changed and by replacing the file, and
 * are read back on the next open. A file that does not parse as a dictionary is renamed aside with
 * a .corrupt- suffix and a message on standard error; a file that can neither be parsed nor moved
 * is left untouched. Forked children kill a writer mid-write, run with reduced permissions, and
 * open the per-process standard defaults.
 */
#include "platform/foundation/bundle.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/user_defaults.h"
#include "test_support.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace glimra::foundation;
using glimra::test::readFile;
using glimra::test::StderrCapture;
using glimra::test::TempDir;
using glimra::test::writeFile;

namespace {

// Parses the file's bytes with propertyListFromData. readFile yields empty text for a missing
// file, and error, when given, receives the parser's message.
Object parseFile(const std::string& path, std::string* error = nullptr) {
    std::string text = readFile(path);
    PropertyListReadResult result = propertyListFromData(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (error != nullptr) {
        *error = result.error;
    }
    return result.object;
}

// Files in dir whose names begin with prefix.
std::vector<std::string> filesStartingWith(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) {
            names.push_back(name);
        }
    }
    return names;
}

// Answers 0 when stat fails. A changed inode shows that the path now names a different file, which
// is how the tests detect a rewrite.
ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

TEST(UserDefaults, StoresReadsAndWritesThroughTheFile) {
    TempDir dir;
    // The config/glimra folders do not exist yet, so the first synchronize must create them.
    std::string path = dir / "config/glimra/org.example.player.plist";
    Dictionary nested;
    nested.setObject(Object::real(2.5), "scale");
    {
        NSUserDefaults defaults(path);
        EXPECT_TRUE(defaults.dictionaryRepresentation().dictionaryValue()->empty());
        EXPECT_TRUE(defaults.setObject(Object::integer(3), "count"));
        EXPECT_TRUE(defaults.setObject(Object::string("Glimra"), "title"));
        EXPECT_TRUE(defaults.setObject(Object::dictionary(nested), "NSWindow Frame"));
        EXPECT_TRUE(defaults.setObject(Object::array({Object::boolean(true), Object::data({1, 2})}),
                                       "list"));
        EXPECT_TRUE(defaults.setObject(Object::integer(4), "count")); // replaces
        defaults.removeObjectForKey("title");
        EXPECT_TRUE(defaults.setObject(Object::string("gone"), "nil removes"));
        // Setting nil removes the key, as removeObjectForKey does, and still reports success.
        EXPECT_TRUE(defaults.setObject(Object(), "nil removes"));
        EXPECT_EQ(defaults.objectForKey("count"), Object::integer(4));
        EXPECT_TRUE(defaults.objectForKey("title").isNil());
        EXPECT_TRUE(defaults.synchronize());
    }
    // The file is written as XML.
    EXPECT_TRUE(readFile(path).starts_with("<?xml"));

    NSUserDefaults reopened(path);
    Dictionary expected;
    expected.setObject(Object::integer(4), "count");
    expected.setObject(Object::dictionary(nested), "NSWindow Frame");
    expected.setObject(Object::array({Object::boolean(true), Object::data({1, 2})}), "list");
    EXPECT_EQ(reopened.dictionaryRepresentation(), Object::dictionary(expected));
    EXPECT_EQ(parseFile(path), Object::dictionary(expected));

    // Nothing changed: nothing is written (a write would replace the file by a new one).
    ino_t before = inodeOf(path);
    EXPECT_TRUE(reopened.synchronize());
    EXPECT_EQ(inodeOf(path), before);
    reopened.removeObjectForKey("count");
    EXPECT_TRUE(reopened.synchronize());
    // After a real change, synchronize writes a new file in place of the old one, and no temporary
    // file named after it remains.
    EXPECT_NE(inodeOf(path), before);
    EXPECT_TRUE(filesStartingWith(dir / "config/glimra", "org.example.player.plist.tmp").empty());
}

TEST(UserDefaults, RefusesValuesAPropertyListCannotHold) {
    TempDir dir;
    NSUserDefaults defaults(dir / "d.plist");
    // The capture starts after the defaults open, so it only sees what setObject reports.
    StderrCapture capture;
    EXPECT_TRUE(defaults.setObject(Object::string("kept"), "good"));
    // A point, or a colour nested inside an array, has no property-list form, so setObject answers
    // false and stores nothing.
    EXPECT_FALSE(defaults.setObject(Object::point({1, 2}), "point"));
    EXPECT_FALSE(defaults.setObject(Object::array({Object::integer(1), Object::color({})}),
                                    "nested colour"));
    EXPECT_TRUE(defaults.objectForKey("point").isNil());
    // The message quotes the refused key.
    EXPECT_NE(capture.text().find("\"point\" cannot be stored"), std::string::npos);
    // The refused values do not keep the others from being written.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(NSUserDefaults(dir / "d.plist").objectForKey("good"), Object::string("kept"));
}

TEST(UserDefaults, AFileThatDoesNotParseIsKeptAside) {
    struct Case {
        const char* name;
        std::string contents;
    };
    // Each case fails differently: bytes that are no property list, an empty file, a well-formed
    // list whose root is not a dictionary, and a file cut off in the middle of an element.
    const Case cases[] = {
        {"garbage", "not a property list \x01\x02"},
        {"empty", ""},
        {"array at the root", R"(<?xml version="1.0"?><plist version="1.0"><array/></plist>)"},
        {"truncated", R"(<?xml version="1.0"?><plist version="1.0"><dict><key>a</key><str)"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so the single aside file found belongs to this case.
        TempDir dir;
        std::string path = dir / "org.example.player.plist";
        writeFile(path, c.contents);
        StderrCapture capture;
        NSUserDefaults defaults(path);
        EXPECT_TRUE(defaults.dictionaryRepresentation().dictionaryValue()->empty()) << c.name;
        auto aside = filesStartingWith(dir.path(), "org.example.player.plist.corrupt-");
        ASSERT_EQ(aside.size(), 1u) << c.name;
        // The aside copy keeps the original bytes, and its full path is reported on standard
        // error.
        EXPECT_EQ(readFile(dir / aside[0]), c.contents) << c.name;
        EXPECT_NE(capture.text().find("kept aside as " + (dir / aside[0])), std::string::npos)
            << c.name;

        // The defaults start empty and write a new file at the old path, leaving the aside copy
        // unchanged.
        EXPECT_TRUE(defaults.setObject(Object::integer(1), "fresh"));
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(parseFile(path).objectForKey("fresh"), Object::integer(1)) << c.name;
        EXPECT_EQ(readFile(dir / aside[0]), c.contents) << c.name;
    }
}

TEST(UserDefaults, SeveralCorruptFilesAreAllKept) {
    TempDir dir;
    std::string path = dir / "d.plist";
    // Each opening finds a different unparseable file; all three contents are found below, so the
    // aside names must not collide.
    for (const char* contents : {"first", "second", "third"}) {
        writeFile(path, contents);
        StderrCapture capture;
        NSUserDefaults defaults(path);
    }
    auto aside = filesStartingWith(dir.path(), "d.plist.corrupt-");
    ASSERT_EQ(aside.size(), 3u);
    std::set<std::string> kept;
    for (const auto& name : aside) {
        kept.insert(readFile(dir / name));
    }
    EXPECT_EQ(kept, (std::set<std::string>{"first", "second", "third"}));

    // A folder standing where the file should be is moved aside too.
    std::filesystem::create_directory(path);
    StderrCapture capture;
    NSUserDefaults defaults(path);
    EXPECT_TRUE(defaults.setObject(Object::integer(1), "k"));
    EXPECT_TRUE(defaults.synchronize());
    // The folder went aside as the fourth entry, and the file could then be written at the path.
    EXPECT_EQ(filesStartingWith(dir.path(), "d.plist.corrupt-").size(), 4u);
}

TEST(UserDefaults, AnUnreadableFileThatCannotBeMovedIsNeverOverwritten) {
    TempDir dir;
    std::string folder = dir / "locked";
    std::string path = folder + "/d.plist";
    writeFile(path, "garbage");
    // The outer folder and the file are made readable by all, so the child can still read the file
    // after it gives up its rights.
    chmod(dir.path().c_str(), 0755);
    chmod(path.c_str(), 0644);
    // The folder is not writable for the process that opens the defaults: as root, the child
    // gives up its rights; otherwise the folder loses its write permission.
    chmod(folder.c_str(), geteuid() == 0 ? 0755 : 0555);
    // The child keeps setuid and the permission failures out of the test process, and _exit ends
    // it without running the rest of the test program.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 2 means the child could not give up its rights; 1 means an expectation failed.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        NSUserDefaults defaults(path);
        // The child expects empty defaults, an accepted setObject, and a synchronize that reports
        // failure.
        bool ok = defaults.dictionaryRepresentation().dictionaryValue()->empty() &&
                  defaults.setObject(Object::integer(1), "k") && !defaults.synchronize();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Write permission comes back before the checks below, so TempDir can remove the folder even
    // when they fail.
    chmod(folder.c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The unreadable file is left byte for byte, and no aside or temporary file appears beside it.
    EXPECT_EQ(readFile(path), "garbage");
    EXPECT_TRUE(filesStartingWith(folder, "d.plist.").empty());
}

TEST(UserDefaults, AWriteKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    TempDir dir;
    std::string path = dir / "d.plist";
    std::random_device seedSource;
    // The seed changes each run and is shown by SCOPED_TRACE, so a failing sequence can be
    // replayed by fixing it.
    unsigned seed = seedSource();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::int64_t lastSeen = 0;
    for (int round = 0; round < 12; ++round) {
        int progress[2];
        // The pipe carries one byte from child to parent for each completed write.
        ASSERT_EQ(pipe(progress), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Writes versions with large payloads whose size and contents follow the version, so
            // a torn or mixed file cannot pass for a whole one. A byte on the pipe after each
            // complete write tells the parent how far it got.
            close(progress[0]);
            NSUserDefaults defaults(path);
            // Each child continues from the last saved version, so versions keep rising across
            // rounds.
            for (std::int64_t version = defaults.objectForKey("version").longLongValue() + 1;;
                 ++version) {
                // The length follows the version: version 3 gives 200000 + 3 × 50000 = 350000
                // characters of 'd', and version 27 gives 200000 + 6 × 50000 = 500000 characters
                // of 'b'.
                std::size_t length = static_cast<std::size_t>(200000 + (version % 7) * 50000);
                defaults.setObject(
                    Object::string(std::string(length, static_cast<char>('a' + version % 26))),
                    "payload");
                defaults.setObject(Object::integer(static_cast<std::int64_t>(length)), "length");
                defaults.setObject(Object::integer(version), "version");
                // A byte that fails to reach the pipe ends the child with 1; otherwise the loop
                // runs until the parent kills it.
                if (defaults.synchronize() && write(progress[1], "w", 1) != 1) {
                    _exit(1);
                }
            }
        }
        // The parent closes its write end, so read sees end of file if the child dies before
        // completing a write.
        close(progress[1]);
        // Once one write is complete, kill the writer at a random moment of the ones that follow.
        char byte = 0;
        // Blocks until the first completed write; the random sleep that follows lets the kill land
        // at any point in a later write.
        ssize_t got = read(progress[0], &byte, 1);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 100000)(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(progress[0]);
        // Checked only after the child is reaped, so a failed round leaves no writer behind.
        ASSERT_EQ(got, 1) << "round " << round << ": the writer never finished a write";
        ASSERT_TRUE(WIFSIGNALED(status));

        std::string error;
        Object saved = parseFile(path, &error);
        // Whatever moment the kill hit, the file must parse without error.
        ASSERT_TRUE(error.empty()) << "round " << round << ": " << error;
        std::int64_t version = saved.objectForKey("version").longLongValue();
        const std::string* payload = saved.objectForKey("payload").stringValue();
        ASSERT_NE(payload, nullptr);
        // Length and letter must match the saved version, so a file mixing two versions fails
        // here.
        EXPECT_EQ(static_cast<std::int64_t>(payload->size()),
                  saved.objectForKey("length").longLongValue());
        EXPECT_EQ(*payload, std::string(payload->size(), static_cast<char>('a' + version % 26)));
        // Each round saw at least one complete write beyond the previous round's file, so the
        // version must rise.
        EXPECT_GT(version, lastSeen) << "round " << round;
        lastSeen = version;
    }
    // Every opening in the rounds found a parseable file, so nothing was moved aside.
    EXPECT_TRUE(filesStartingWith(dir.path(), "d.plist.corrupt-").empty());
}

TEST(UserDefaults, SafeFromSeveralThreads) {
    TempDir dir;
    NSUserDefaults defaults(dir / "d.plist");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread owns one key, so its own read right after setObject must see its own value.
        threads.emplace_back([&defaults, t] {
            for (int i = 0; i < 200; ++i) {
                std::string key = "thread" + std::to_string(t);
                defaults.setObject(Object::integer(i), key);
                EXPECT_EQ(defaults.objectForKey(key), Object::integer(i));
                defaults.dictionaryRepresentation();
                // Each thread calls synchronize at i = 0, 50, 100 and 150, while the others keep
                // changing their keys.
                if (i % 50 == 0) {
                    EXPECT_TRUE(defaults.synchronize());
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(defaults.synchronize());
    // The file written last must hold exactly what is in memory, and thread3's final value is 199.
    EXPECT_EQ(NSUserDefaults(dir / "d.plist").dictionaryRepresentation(),
              defaults.dictionaryRepresentation());
    EXPECT_EQ(defaults.objectForKey("thread3"), Object::integer(199));
}

TEST(UserDefaults, FileNamedAfterTheBundleIdentifierInTheConfigurationFolder) {
    TempDir dir;
    // The environment is saved here and restored at the end of the test.
    std::string savedXdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";

    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // With an absolute XDG_CONFIG_HOME, the file is <XDG_CONFIG_HOME>/glimra/<identifier>.plist.
    EXPECT_EQ(NSUserDefaults::pathForIdentifier("org.example.player"),
              dir / "glimra/org.example.player.plist");
    // An empty identifier, a dot name or any slash gives no path.
    for (const char* bad : {"", ".", "..", "a/b", "../escape"}) {
        EXPECT_EQ(NSUserDefaults::pathForIdentifier(bad), std::nullopt) << bad;
    }
    // A relative XDG_CONFIG_HOME is treated like an unset one, and the path falls back to
    // $HOME/.config.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(NSUserDefaults::pathForIdentifier("id"), "/home/someone/.config/glimra/id.plist");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(NSUserDefaults::pathForIdentifier("id"), "/home/someone/.config/glimra/id.plist");

    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // The main bundle's Info.plist supplies the identifier that standardPath uses.
    writeFile(dir / "Player.app/Contents/Info.plist",
              R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key>)"
              R"(<string>org.example.standard</string></dict></plist>)");
    NSBundle::setMainBundlePath(dir / "Player.app");
    std::string expected = dir / "glimra/org.example.standard.plist";
    EXPECT_EQ(NSUserDefaults::standardPath(), expected);
    // The standard defaults are opened once per process, so a child process shows them.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NSUserDefaults& standard = NSUserDefaults::standardUserDefaults();
        // The child checks that both calls give the same instance, that it opened the expected
        // path, and that a write reaches the file the parent then reads.
        bool ok = &standard == &NSUserDefaults::standardUserDefaults() &&
                  standard.path() == expected &&
                  standard.setObject(Object::boolean(true), "written") && standard.synchronize();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(parseFile(expected).objectForKey("written").boolValue());

    // Without an identifier, the process name stands in.
    std::filesystem::remove(dir / "Player.app/Contents/Info.plist");
    // Pointing at the bundle again after removing Info.plist leaves it without an identifier.
    NSBundle::setMainBundlePath(dir / "Player.app");
    // program_invocation_short_name is the C library's short name of the running program.
    EXPECT_EQ(NSUserDefaults::standardPath(),
              dir / ("glimra/" + std::string(program_invocation_short_name) + ".plist"));
    // Clearing the main bundle path and restoring the environment keep later tests from seeing
    // this test's settings.
    NSBundle::setMainBundlePath("");

    savedXdg.empty() ? unsetenv("XDG_CONFIG_HOME") : setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    setenv("HOME", savedHome.c_str(), 1);
}
