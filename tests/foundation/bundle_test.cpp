/*
 * Tests NSBundle against folder layouts built in a temporary directory. The layouts are an
 * application with Contents/Info.plist, Contents/Linux, Contents/Resources and Contents/PlugIns;
 * information dictionaries that are malformed or too large; executable names that would reach
 * outside the bundle; and the mapping from an executable's path to its main bundle. infoPlist and
 * makePlayerApp write the fixtures. runProbeAt copies the separate probe program, whose path is
 * BUNDLE_PROBE, into a fixture and parses its key=value lines, because a running process finds its
 * main bundle from where its own executable lies. StderrCapture collects the diagnostics a refused
 * dictionary writes to standard error.
 */
#include "platform/foundation/bundle.h"
#include "test_support.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace glimra::foundation;
using glimra::test::StderrCapture;
using glimra::test::TempDir;
using glimra::test::writeFile;

namespace {

// An information dictionary in the XML encoding; entries are raw value elements.
std::string infoPlist(const std::map<std::string, std::string>& entries) {
    // Values are inserted unescaped, so callers pass whole value elements such as str(...) or
    // "<true/>". std::map writes the entries sorted by key.
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
)";
    for (const auto& [key, value] : entries) {
        xml += "<key>" + key + "</key>" + value + "\n";
    }
    return xml + "</dict></plist>\n";
}

std::string str(const std::string& text) {
    return "<string>" + text + "</string>";
}

// Player.app with an executable, the scrambled composition and one plug-in bundle.
std::string makePlayerApp(const TempDir& dir) {
    // The ".app" suffix is not needed: the main-bundle cases below map
    // "/opt/Player/Contents/Linux/player" to "/opt/Player" as well.
    std::string app = dir / "Player.app";
    writeFile(app + "/Contents/Info.plist",
              infoPlist({{"CFBundleExecutable", str("player")},
                         {"CFBundleIdentifier", str("org.example.player")},
                         {"CFBundleName", str("Player")},
                         {"helpURL", str("https://example.org/help")}}));
    writeFile(app + "/Contents/Linux/player", "#!/bin/sh\n");
    // The resource name starts with a dot, and the lookups below show that only the exact name
    // ".stub" with extension "qtz" finds it.
    writeFile(app + "/Contents/Resources/.stub.qtz", "scrambled");
    writeFile(app + "/Contents/PlugIns/Blur.plugin/Contents/Info.plist",
              infoPlist({{"CFBundleExecutable", str("Blur.so")}, {"GFPlugIn", "<true/>"}}));
    writeFile(app + "/Contents/PlugIns/Blur.plugin/Contents/Linux/Blur.so", "lib");
    return app;
}

// status stays -1 when the probe could not be started; otherwise it holds pclose's wait status,
// which is 0 after a normal exit with code 0.
struct ProbeRun {
    int status = -1;
    std::map<std::string, std::string> values;
};

// Copies the probe executable to path and runs it there.
ProbeRun runProbeAt(const std::string& path) {
    // The probe derives its main bundle from its own location, so it must run as a copy at path.
    // overwrite_existing replaces the shell stub that makePlayerApp wrote there.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(BUNDLE_PROBE, path,
                               std::filesystem::copy_options::overwrite_existing);
    ProbeRun run;
    // The single quotes keep a temporary path containing spaces in one piece for the shell.
    std::FILE* output = popen(("'" + path + "'").c_str(), "r");
    if (output == nullptr) {
        return run;
    }
    char line[4096];
    // Each line loses its newline and is split at the first '=', so a value may itself contain
    // '='. Lines without '=' are dropped, and a repeated key keeps the last value.
    while (std::fgets(line, sizeof line, output) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        auto equals = text.find('=');
        if (equals != std::string::npos) {
            run.values[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    run.status = pclose(output);
    return run;
}

} // namespace

TEST(Bundle, ReadsTheApplicationLayout) {
    TempDir dir;
    std::string app = makePlayerApp(dir);
    // The trailing slash is not kept: bundlePath compares equal to app without it.
    auto bundle = NSBundle::bundleWithPath(app + "/");
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->bundlePath(), app);
    EXPECT_EQ(bundle->resourcePath(), app + "/Contents/Resources");
    EXPECT_EQ(bundle->builtInPlugInsPath(), app + "/Contents/PlugIns");
    EXPECT_EQ(bundle->executablePath(), app + "/Contents/Linux/player");
    EXPECT_EQ(bundle->bundleIdentifier(), "org.example.player");
    EXPECT_EQ(*bundle->objectForInfoDictionaryKey("helpURL").stringValue(),
              "https://example.org/help");
    EXPECT_EQ(bundle->infoDictionary().kind(), Kind::Dictionary);

    EXPECT_EQ(bundle->pathForResource(".stub", "qtz"), app + "/Contents/Resources/.stub.qtz");
    // An empty extension, the name without its dot, or an empty name all find nothing.
    EXPECT_EQ(bundle->pathForResource(".stub", ""), std::nullopt);
    EXPECT_EQ(bundle->pathForResource("stub", "qtz"), std::nullopt);
    EXPECT_EQ(bundle->pathForResource("", "qtz"), std::nullopt);

    auto plugIn = NSBundle::bundleWithPath(bundle->builtInPlugInsPath() + "/Blur.plugin");
    ASSERT_NE(plugIn, nullptr);
    EXPECT_TRUE(plugIn->objectForInfoDictionaryKey("GFPlugIn").boolValue());
    EXPECT_EQ(plugIn->executablePath(),
              app + "/Contents/PlugIns/Blur.plugin/Contents/Linux/Blur.so");
    // The plug-in's dictionary has no CFBundleIdentifier, so the identifier reads as an empty
    // string.
    EXPECT_EQ(plugIn->bundleIdentifier(), "");
}

TEST(Bundle, OpensOnlyReadableFolders) {
    TempDir dir;
    // This file has a bundle-like name, but bundleWithPath must still refuse it because it is not
    // a folder.
    writeFile(dir / "file.plugin", "not a folder");
    EXPECT_EQ(NSBundle::bundleWithPath(dir / "missing.plugin"), nullptr);
    EXPECT_EQ(NSBundle::bundleWithPath(dir / "file.plugin"), nullptr);
    EXPECT_EQ(NSBundle::bundleWithPath(""), nullptr);
    // A folder with nothing in it is a bundle without an information dictionary.
    std::filesystem::create_directory(dir / "Empty.plugin");
    auto empty = NSBundle::bundleWithPath(dir / "Empty.plugin");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->infoDictionary().isNil());
    EXPECT_FALSE(empty->objectForInfoDictionaryKey("GFPlugIn").boolValue());
    EXPECT_EQ(empty->executablePath(), std::nullopt);
    EXPECT_EQ(empty->bundleIdentifier(), "");
}

TEST(Bundle, AnInformationDictionaryThatIsNoDictionaryReadsAsNil) {
    struct Case {
        const char* name;
        std::string contents;
    };
    // Every case must still open the bundle, but with a nil dictionary and a message naming
    // Info.plist. The truncated case keeps only the first 90 bytes, so it ends long before the
    // dict.
    const Case cases[] = {
        {"garbage", "this is no property list"},
        {"empty", ""},
        {"array",
         R"(<?xml version="1.0"?><plist version="1.0"><array><string>x</string></array></plist>)"},
        {"truncated", infoPlist({{"GFPlugIn", "<true/>"}}).substr(0, 90)},
        {"binary header only", "bplist00"},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case keeps one case's files from affecting the next.
        TempDir dir;
        writeFile(dir / "X.plugin/Contents/Info.plist", c.contents);
        StderrCapture capture;
        auto bundle = NSBundle::bundleWithPath(dir / "X.plugin");
        ASSERT_NE(bundle, nullptr) << c.name;
        EXPECT_TRUE(bundle->infoDictionary().isNil()) << c.name;
        EXPECT_FALSE(bundle->objectForInfoDictionaryKey("GFPlugIn").boolValue()) << c.name;
        EXPECT_NE(capture.text().find("Info.plist"), std::string::npos) << c.name;
    }
}

TEST(Bundle, AnInformationDictionaryPastItsSmallLimitIsNotRead) {
    TempDir dir;
    const std::string path = dir / "Big.plugin/Contents/Info.plist";
    // A sparse 3 GB file: refused by its size, before it is read.
    writeFile(path, infoPlist({{"GFPlugIn", "<true/>"}}));
    // 3 << 30 is 3221225472 bytes. The expected message names the 1048576-byte limit, so the
    // file's size is checked before its contents are read.
    ASSERT_EQ(truncate(path.c_str(), off_t{3} << 30), 0);
    StderrCapture capture;
    auto bundle = NSBundle::bundleWithPath(dir / "Big.plugin");
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(bundle->infoDictionary().isNil());
    EXPECT_NE(capture.text().find("larger than 1048576 bytes"), std::string::npos)
        << capture.text();

    // Within the byte limit but past the object limit: refused while parsing.
    std::string many;
    // The <= loop writes maxInfoDictionaryObjects + 1 elements, one more than the limit even
    // before counting the dict and array.
    for (std::size_t i = 0; i <= NSBundle::maxInfoDictionaryObjects; ++i) {
        many += "<true/>";
    }
    // Each <true/> is 7 bytes, and the 200 bytes cover the header and wrappers. Keeping the file
    // under the byte limit means the refusal can only come from the object count.
    ASSERT_LE(many.size() + 200, NSBundle::maxInfoDictionaryBytes);
    writeFile(dir / "Many.plugin/Contents/Info.plist",
              infoPlist({{"List", "<array>" + many + "</array>"}}));
    auto crowded = NSBundle::bundleWithPath(dir / "Many.plugin");
    ASSERT_NE(crowded, nullptr);
    EXPECT_TRUE(crowded->infoDictionary().isNil());
}

TEST(Bundle, TheExecutableNameCannotLeaveTheBundle) {
    TempDir dir;
    writeFile(dir / "outside", "x");
    // A relative escape, an absolute path, "." and "..", an empty name and a name with no file
    // must all give no executable. The file "present" exists, so the folder is not simply empty.
    for (const char* name : {"../../../outside", "/etc/passwd", "..", ".", "", "missing"}) {
        // Each pass overwrites the same Info.plist and then opens the bundle again.
        writeFile(dir / "B.app/Contents/Info.plist",
                  infoPlist({{"CFBundleExecutable", str(name)}}));
        writeFile(dir / "B.app/Contents/Linux/present", "x");
        auto bundle = NSBundle::bundleWithPath(dir / "B.app");
        ASSERT_NE(bundle, nullptr);
        EXPECT_EQ(bundle->executablePath(), std::nullopt) << name;
    }
}

TEST(Bundle, MainBundleFolderForAnExecutable) {
    // Only an executable inside Contents/Linux maps to the folder above Contents; every other
    // executable maps to its own folder. "/Contents/Linux/player" therefore gives "/", while a
    // MacOS folder is not recognised.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/Player.app/Contents/Linux/player", "/opt/Player.app"},
        {"/opt/Player/Contents/Linux/player", "/opt/Player"},
        {"/usr/bin/tool", "/usr/bin"},
        {"/opt/Player.app/Contents/MacOS/player", "/opt/Player.app/Contents/MacOS"},
        {"/opt/Linux/player", "/opt/Linux"},
        {"/Contents/Linux/player", "/"},
        {"/player", "/"},
    };
    for (const auto& [executable, bundle] : cases) {
        EXPECT_EQ(NSBundle::mainBundlePathForExecutable(executable), bundle) << executable;
    }
}

TEST(Bundle, MainBundleCanBeSetAndFoundAgain) {
    TempDir dir;
    std::string app = makePlayerApp(dir);
    // The main bundle path is process-wide state. The test ends by setting "" so that later tests
    // see the default again.
    NSBundle::setMainBundlePath(app);
    EXPECT_EQ(NSBundle::mainBundle()->bundlePath(), app);
    EXPECT_EQ(NSBundle::mainBundle()->bundleIdentifier(), "org.example.player");
    EXPECT_EQ(NSBundle::mainBundle()->executablePath(), app + "/Contents/Linux/player");

    // A main bundle that cannot be read is none, not a made-up one.
    NSBundle::setMainBundlePath(dir / "Missing.app");
    // A missing folder gives nullptr rather than an empty bundle.
    EXPECT_EQ(NSBundle::mainBundle(), nullptr);

    // An empty path brings back the default lookup through /proc/self/exe. The test binary is not
    // inside Contents/Linux, so its own folder is the bundle.
    NSBundle::setMainBundlePath("");
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(NSBundle::mainBundle()->bundlePath(),
              std::filesystem::path(self).parent_path().string());
    EXPECT_EQ(NSBundle::mainBundle()->executablePath(), self);
}

TEST(Bundle, MainBundleIsFoundFromTheRunningExecutable) {
    TempDir dir;
    std::string app = makePlayerApp(dir);
    ProbeRun inApp = runProbeAt(app + "/Contents/Linux/player");
    ASSERT_EQ(inApp.status, 0);
    EXPECT_EQ(inApp.values["bundlePath"], app);
    EXPECT_EQ(inApp.values["executablePath"], app + "/Contents/Linux/player");
    EXPECT_EQ(inApp.values["bundleIdentifier"], "org.example.player");
    EXPECT_EQ(inApp.values["stub"], app + "/Contents/Resources/.stub.qtz");
    EXPECT_EQ(inApp.values["plugIns"], app + "/Contents/PlugIns");

    // Outside an application bundle, the executable's folder is a flat bundle.
    writeFile(dir / "tools/Info.plist",
              infoPlist({{"CFBundleIdentifier", str("org.example.tool")}}));
    writeFile(dir / "tools/.stub.qtz", "scrambled");
    ProbeRun flat = runProbeAt(dir / "tools/probe");
    ASSERT_EQ(flat.status, 0);
    EXPECT_EQ(flat.values["bundlePath"], dir / "tools");
    EXPECT_EQ(flat.values["executablePath"], dir / "tools/probe");
    EXPECT_EQ(flat.values["bundleIdentifier"], "org.example.tool");
    EXPECT_EQ(flat.values["stub"], dir / "tools/.stub.qtz");
    EXPECT_EQ(flat.values["plugIns"], dir / "tools/PlugIns");

    // An executable folder that is not inside Contents/ is no bundle's executable folder.
    ProbeRun loose = runProbeAt(dir / "Other.app/Linux/player");
    ASSERT_EQ(loose.status, 0);
    EXPECT_EQ(loose.values["bundlePath"], dir / "Other.app/Linux");
    EXPECT_EQ(loose.values["stub"], "(none)");
}
