/*
 * Runs the pack tool and the applications it builds as separate processes, and checks their exit
 * statuses, their error output and the files they leave behind. Each test writes compositions as
 * property lists into a temporary directory using compositionFile, graphFile or sharedMacros. It
 * then calls pack, a thin wrapper over run, which spawns the child with posix_spawn and captures
 * its stdout and stderr into files. After that it inspects the bundle's Info.plist, resources,
 * executable and launcher, or unpacks the bundle again. The last tests start the packed player
 * headless through run; they first set environment variables in this process, which run then
 * copies into the child.
 */
#include "composition/keystream.h"
#include "engine/render/image_codec.h"
#include "platform/foundation/property_list.h"
#include "tests/startup/app_fixture.h"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The environment of this process. run copies it into every child, so a setenv made before run
// reaches the spawned program, and an unsetenv afterwards keeps the variable away from later
// tests.
extern char** environ;

using namespace glimra;
using foundation::Object;
using glimra::test::plist;
using glimra::test::readFile;
using glimra::test::TempApp;
using glimra::test::TempDir;
using glimra::test::writeFile;

namespace fs = std::filesystem;

namespace {

// Result of one child run. status holds the exit code, or stays -1 when the spawn failed or the
// child did not exit normally, for example when a signal killed it. out and err hold what the
// child wrote to stdout and stderr.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program with the arguments and GLIMRA_PLAYER set to player; whileRunning, when given, is
// called with the process's id once it is started.
Outcome run(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& player = GLIMRA_PLAYER,
            const std::function<void(pid_t)>& whileRunning = {}) {
    // The two capture files live in this directory, which is scoped to this call, so both files
    // are read back before it goes away.
    TempDir capture;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // args holds pointers into the strings of argv, so argv must not be resized or reallocated
    // after this loop.
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    // The chosen player goes in first and any inherited GLIMRA_PLAYER entry is skipped, so the
    // child sees exactly one. Passing a path that does not exist lets a test make the player
    // missing.
    std::vector<std::string> env = {"GLIMRA_PLAYER=" + player};
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with("GLIMRA_PLAYER=")) {
            env.emplace_back(*e);
        }
    }
    // Same pointer rule as args: env must stay unchanged while envp is in use, and the array ends
    // with nullptr as posix_spawn requires.
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = capture / "out";
    const std::string err = capture / "err";
    // In the child, descriptors 1 and 2 are opened on fresh, truncated files with mode 0600. The
    // parent therefore reads the whole output after the wait, with no pipes that could fill up and
    // block the child.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome outcome;
    // posix_spawn does not search PATH, so program must be a path such as GLIMRA_PACK or a
    // bundle's executable. nullptr uses the default spawn attributes.
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) == 0) {
        // The callback runs before waitpid, while the child is alive; run blocks until it returns.
        // The signal test uses it to poll the process and then send it a signal.
        if (whileRunning) {
            whileRunning(pid);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal gives -1 here, which the tests keep apart from the tool's own
        // statuses 0, 1 and 2.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Both files are read only after waitpid, so they hold everything the child wrote.
    outcome.out = readFile(out);
    outcome.err = readFile(err);
    return outcome;
}

// Runs the pack tool with the arguments in the given order. player is passed through as
// GLIMRA_PLAYER so a test can point the tool at a missing player.
Outcome pack(const std::vector<std::string>& arguments, const std::string& player = GLIMRA_PLAYER) {
    return run(GLIMRA_PACK, arguments, player);
}

// A composition file whose graph names the given patch classes, one node each (the last inside a
// macro).
foundation::Bytes compositionFile(const std::vector<std::string>& classes,
                                  foundation::PropertyListFormat format) {
    // Every class but the last becomes a top-level node keyed "n0", "n1" and so on. For {"Wobble",
    // "Math", "Wobble", "Blur"} this gives n0 Wobble, n1 Math and n2 Wobble, and Blur goes into
    // the macro below.
    std::vector<Object> nodes;
    for (std::size_t i = 0; i + 1 < classes.size(); ++i) {
        nodes.push_back(plist({{"key", Object::string("n" + std::to_string(i))},
                               {"class", Object::string(classes[i])}}));
    }
    // The last class sits in a node keyed "inner" inside a QCPatch keyed "macro", so its node path
    // reads "macro/inner". An empty list leaves the root with an empty nodes array.
    if (!classes.empty()) {
        const Object inner =
            plist({{"key", Object::string("inner")}, {"class", Object::string(classes.back())}});
        nodes.push_back(plist({{"key", Object::string("macro")},
                               {"class", Object::string("QCPatch")},
                               {"state", plist({{"nodes", Object::array({inner})}})}}));
    }
    const Object root =
        plist({{"name", Object::string("Aurora")},
               {"velorn.mt.width", Object::integer(640)},
               {"rootPatch", plist({{"class", Object::string("QCPatch")},
                                    {"state", plist({{"nodes", Object::array(nodes)}})}})}});
    // The format is the caller's choice, so one test can cover both XML and binary property lists
    // with the same graph.
    return foundation::dataFromPropertyList(root, format).data;
}

// Returns the path so that a write can be nested directly in a pack argument list.
std::string write(const std::string& path, const foundation::Bytes& bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

// Only the object of the parse result is used; the caller compares it with expected values.
Object readPlist(const std::string& path) {
    const std::string text = readFile(path);
    return foundation::propertyListFromData(
               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
        .object;
}

} // namespace

// Packs the same two-node graph once as XML and once as binary, then checks everything the bundle
// and launcher contain and that --unpack restores the exact bytes.
TEST(Pack, BundleRoundTripsThroughUnpack) {
    TempDir dir;
    // Builds Wobble.plugin from the probe plug-in under plugins. The test then passes it to the
    // tool through a directory symlink in links.
    TempApp::addPlugIn(dir / "plugins", "Wobble.plugin", GLIMRA_PROBE_PLUGIN, std::nullopt);
    // Given through a link, which the bundle must not keep.
    const std::string plugIn = dir / "links/Wobble.plugin";
    fs::create_directories(dir / "links");
    fs::create_directory_symlink(dir / "plugins/Wobble.plugin", plugIn);
    for (auto format :
         {foundation::PropertyListFormat::XML, foundation::PropertyListFormat::Binary}) {
        // The tag names the input file, the bundle and the launcher. It also shows up as
        // CFBundleExecutable: for example, Xml.qtz packed to Xml.app gives an executable named
        // Xml.
        const std::string tag = format == foundation::PropertyListFormat::XML ? "Xml" : "Binary";
        const std::string file =
            write(dir / (tag + ".qtz"), compositionFile({"Math", "Probe Wobble.plugin"}, format));
        const std::string app = dir / (tag + ".app");
        // Packs with a plug-in, an explicit identifier and a help address; these must appear in
        // Info.plist.
        const Outcome packed =
            pack({file, "-o", app, "--plugin", plugIn, "--identifier", "org.example." + tag,
                  "--help-url", "https://example.org/help"});
        ASSERT_EQ(packed.status, 0) << packed.err;

        const Object info = readPlist(app + "/Contents/Info.plist");
        EXPECT_EQ(info.objectForKey("CFBundleExecutable"), Object::string(tag));
        EXPECT_EQ(info.objectForKey("CFBundleIdentifier"), Object::string("org.example." + tag));
        EXPECT_EQ(info.objectForKey("helpURL"), Object::string("https://example.org/help"));
        const std::string executable = app + "/Contents/Linux/" + tag;
        // The bundle's executable is a byte-for-byte copy of the player binary, and it must keep
        // its execute permission.
        EXPECT_EQ(readFile(executable), readFile(GLIMRA_PLAYER));
        EXPECT_EQ(access(executable.c_str(), X_OK), 0);
        // The interface file is the NSMainNibFile value plus ".plist" under Resources, and it
        // names RunnerController as the controller.
        const Object interface =
            readPlist(app + "/Contents/Resources/" +
                      info.objectForKey("NSMainNibFile").stringValue()[0] + ".plist");
        EXPECT_EQ(interface.objectForKey("controller"), Object::string("RunnerController"));
        EXPECT_TRUE(
            fs::is_regular_file(app + "/Contents/PlugIns/Wobble.plugin/Contents/Linux/Probe.so"));
        // The plug-in is copied as a real directory holding Probe.so, not kept as the link it was
        // given through.
        EXPECT_FALSE(fs::is_symlink(app + "/Contents/PlugIns/Wobble.plugin"));

        // Stored scrambled: the keystream applied to the stored bytes gives the file back.
        const std::string stored = readFile(app + "/Contents/Resources/.stub.qtz");
        std::string plain = readFile(file);
        // The stored composition must differ from the input, and applying the keystream in place
        // to the stored copy must give the input back byte for byte.
        EXPECT_NE(stored, plain);
        foundation::Bytes descrambled(stored.begin(), stored.end());
        composition::applyKeystream(descrambled);
        EXPECT_EQ(std::string(descrambled.begin(), descrambled.end()), plain);

        // The launcher is written beside the bundle as <tag>.desktop. It starts with the Desktop
        // Entry header and the name, and its Exec line holds the executable's path in double
        // quotes.
        const std::string launcher = readFile(dir / (tag + ".desktop"));
        EXPECT_NE(launcher.find("[Desktop Entry]\nType=Application\nName=" + tag + "\n"),
                  std::string::npos);
        EXPECT_NE(launcher.find("Exec=\"" + executable + "\"\n"), std::string::npos) << launcher;

        // Unpacking must reproduce the original file exactly, whichever property-list format it
        // was written in.
        const Outcome unpacked = pack({"--unpack", app, "-o", dir / (tag + "-back.qtz")});
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        EXPECT_EQ(readFile(dir / (tag + "-back.qtz")), plain);
    }
}

// Checks that an existing bundle or output file is only replaced under --force, that a replaced
// bundle keeps nothing of the old one, and that the tool leaves no staging files behind.
TEST(Pack, NeverOverwritesUnlessForced) {
    TempDir dir;
    const std::string file =
        write(dir / "c.qtz", compositionFile({"Math"}, foundation::PropertyListFormat::XML));
    // Without --name, the executable inside C.app is named C.
    ASSERT_EQ(pack({file, "-o", dir / "C.app"}).status, 0);

    // The second pack without --force fails with status 1 and the hint about --force, and the
    // first bundle stays intact.
    const Outcome again = pack({file, "-o", dir / "C.app", "--name", "Other"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists; give --force"), std::string::npos) << again.err;
    EXPECT_TRUE(fs::exists(dir / "C.app/Contents/Linux/C"));

    // The trailing slash on the output path is accepted. After the forced repack only Other
    // exists, so the old bundle was replaced as a whole, not merged.
    const Outcome forced = pack({file, "-o", dir / "C.app/", "--name", "Other", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(fs::exists(dir / "C.app/Contents/Linux/Other"));
    EXPECT_FALSE(fs::exists(dir / "C.app/Contents/Linux/C"));

    // --force replaces bundles and files only.
    fs::create_directories(dir / "Keep.app/mine");
    // A directory that is not an application bundle is refused even under --force, and its
    // contents are left as they were.
    const Outcome notABundle = pack({file, "-o", dir / "Keep.app", "--force"});
    EXPECT_EQ(notABundle.status, 1);
    EXPECT_NE(notABundle.err.find("not an application bundle"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "Keep.app/mine"));

    // The unpack output follows the same rule: an existing file survives without --force and is
    // overwritten with it.
    writeFile(dir / "out.qtz", "mine");
    EXPECT_EQ(pack({"--unpack", dir / "C.app", "-o", dir / "out.qtz"}).status, 1);
    EXPECT_EQ(readFile(dir / "out.qtz"), "mine");
    EXPECT_EQ(pack({"--unpack", dir / "C.app", "-o", dir / "out.qtz", "--force"}).status, 0);
    EXPECT_EQ(readFile(dir / "out.qtz"), readFile(file));
    // Nothing is left behind beside the outputs.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find(".partial-"), std::string::npos) << entry.path();
        EXPECT_EQ(entry.path().string().find(".previous-"), std::string::npos) << entry.path();
    }
}

// Each malformed input must fail with status 1 and the listed messages, and must write neither a
// bundle nor a launcher.
TEST(Pack, ReportsCompositionProblemsAndWritesNothing) {
    TempDir dir;
    struct Case {
        std::string what;
        foundation::Bytes bytes;
        std::vector<std::string> messages;
    };
    auto bytesOf = [](std::string_view text) {
        return foundation::Bytes(text.begin(), text.end());
    };
    // The cases are: bytes that do not parse, a root that is an array, a dictionary without
    // rootPatch, and unknown classes. The last case expects one report naming node n0 and one
    // naming node macro/inner, with node paths joined by "/".
    const std::vector<Case> cases = {
        {"not a property list", bytesOf("hello"), {"is not a property list"}},
        {"root not a dictionary",
         foundation::dataFromPropertyList(Object::array({}), foundation::PropertyListFormat::XML)
             .data,
         {"its root is not a dictionary"}},
        {"no root patch",
         foundation::dataFromPropertyList(plist({{"name", Object::string("x")}}),
                                          foundation::PropertyListFormat::Binary)
             .data,
         {"no \"rootPatch\""}},
        {"unknown classes",
         compositionFile({"Wobble", "Math", "Wobble", "Blur"}, foundation::PropertyListFormat::XML),
         {"unknown patch class \"Wobble\" (node \"n0\")",
          "unknown patch class \"Blur\" (node \"macro/inner\")"}},
    };
    // Every case overwrites the same bad.qtz, so each run sees only its own bytes.
    for (const Case& c : cases) {
        const std::string file = write(dir / "bad.qtz", c.bytes);
        const Outcome outcome = pack({file, "-o", dir / "Bad.app"});
        EXPECT_EQ(outcome.status, 1) << c.what;
        for (const std::string& message : c.messages) {
            EXPECT_NE(outcome.err.find(message), std::string::npos)
                << c.what << ": " << outcome.err;
        }
        EXPECT_FALSE(fs::exists(dir / "Bad.app")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "Bad.desktop")) << c.what;
    }
    // A sparse 3 GB file is refused by its size, before it is read.
    const std::string huge = write(dir / "huge.qtz", {});
    // off_t{3} << 30 is 3 × 2^30 = 3221225472 bytes. truncate makes the file that long without
    // writing data, so only a check of the size can reject it. The message states the limit as
    // 67108864 bytes.
    ASSERT_EQ(truncate(huge.c_str(), off_t{3} << 30), 0);
    const Outcome tooLarge = pack({huge, "-o", dir / "Bad.app"});
    EXPECT_EQ(tooLarge.status, 1);
    EXPECT_NE(tooLarge.err.find("is larger than the 67108864 bytes a composition may have"),
              std::string::npos)
        << tooLarge.err;
    EXPECT_FALSE(fs::exists(dir / "Bad.app"));

    // A composition path that does not exist fails with "cannot read the composition".
    const Outcome missing = pack({dir / "absent.qtz", "-o", dir / "Bad.app"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read the composition"), std::string::npos);

    const std::string file =
        write(dir / "c.qtz", compositionFile({"Math"}, foundation::PropertyListFormat::XML));
    // A plain directory given to --plugin is refused as not a plug-in bundle.
    const Outcome notAPlugIn = pack({file, "-o", dir / "Bad.app", "--plugin", dir.path()});
    EXPECT_EQ(notAPlugIn.status, 1);
    EXPECT_NE(notAPlugIn.err.find("is not a plug-in bundle"), std::string::npos);
    // GLIMRA_PLAYER is pointed at a missing file, so packing fails over the player executable.
    const Outcome noPlayer = pack({file, "-o", dir / "Bad.app"}, dir / "absent-player");
    EXPECT_EQ(noPlayer.status, 1);
    EXPECT_NE(noPlayer.err.find("player executable"), std::string::npos);
    // A name containing a slash and identifiers containing a space or "../" are refused with
    // status 1. Bad.app must still not exist after all of these.
    EXPECT_EQ(pack({file, "-o", dir / "Bad.app", "--name", "a/b"}).status, 1);
    EXPECT_EQ(pack({file, "-o", dir / "Bad.app", "--identifier", "has space"}).status, 1);
    EXPECT_EQ(pack({file, "-o", dir / "Bad.app", "--identifier", "../escape"}).status, 1);
    EXPECT_FALSE(fs::exists(dir / "Bad.app"));
    // --unpack on a directory that is not a bundle fails with status 1.
    EXPECT_EQ(pack({"--unpack", dir.path(), "-o", dir / "x.qtz"}).status, 1);
}

// Thirty macros, each listing the next one twice under one key (the engine keeps the first and
// skips the second), down to one patch of the given class: a file of a few hundred bytes that
// stands for 2^30 nodes when walked as a tree.
foundation::Bytes sharedMacros(const std::string& leafClass) {
    // Built bottom up: each pass wraps the current node in a macro keyed "m" whose nodes array
    // holds that node twice. Every level repeats the key, and the leaf keeps the key "leaf".
    Object node = plist({{"key", Object::string("leaf")}, {"class", Object::string(leafClass)}});
    for (int level = 0; level < 30; ++level) {
        node = plist({{"key", Object::string("m")},
                      {"class", Object::string("QCPatch")},
                      {"state", plist({{"nodes", Object::array({node, node})}})}});
    }
    // The root patch takes the state of the outermost macro, so the root's own nodes are the two
    // copies of the level below.
    const Object root = plist({{"rootPatch", plist({{"class", Object::string("QCPatch")},
                                                    {"state", node.objectForKey("state")}})}});
    return foundation::dataFromPropertyList(root, foundation::PropertyListFormat::Binary).data;
}

TEST(Pack, MacrosThatShareChildrenAreWalkedWithinTheEnginesLimits) {
    TempDir dir;
    const foundation::Bytes good = sharedMacros("Splitter");
    // The whole chain fits in under 2048 bytes, yet packing it must still succeed with status 0.
    EXPECT_LT(good.size(), 2048u);
    const Outcome packed = pack({write(dir / "shared.qtz", good), "-o", dir / "Shared.app"});
    EXPECT_EQ(packed.status, 0) << packed.err;
    // With an unknown leaf class, the report names the leaf by its full path: one "m" per macro
    // level, joined by "/", ending in "leaf".
    const Outcome unknown =
        pack({write(dir / "unknown.qtz", sharedMacros("Wobble")), "-o", dir / "Unknown.app"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("unknown patch class \"Wobble\" (node \"m/m/m/m/m/m/m/m/m/m/m/m/m/m/"
                               "m/m/m/m/m/m/m/m/m/m/m/m/m/m/m/leaf\")"),
              std::string::npos)
        << unknown.err;
}

// Damages the stored composition of a packed bundle and checks that --unpack refuses it, unless
// --raw is given.
TEST(Pack, UnpackingADamagedBundleSaysSoAndWritesNothing) {
    TempDir dir;
    const std::string file =
        write(dir / "c.qtz", compositionFile({"Math"}, foundation::PropertyListFormat::Binary));
    ASSERT_EQ(pack({file, "-o", dir / "C.app"}).status, 0);
    // The stored composition is the hidden .stub.qtz under Resources, the file --unpack reads.
    const std::string resource = dir / "C.app/Contents/Resources/.stub.qtz";
    const std::string whole = readFile(resource);
    struct Case {
        const char* name;
        std::string stored;
        const char* reason;
    };
    // The empty case expects the parser's exact reason. The truncated case keeps the first half of
    // the stored bytes, for example 100 of 200, and only checks the general reason.
    const Case cases[] = {
        {"empty", "", "is not a property list: XML property list: no bytes to read"},
        {"truncated", whole.substr(0, whole.size() / 2), "is not a property list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the stored resource of the same bundle, so cases do not depend on
        // one another.
        writeFile(resource, c.stored);
        const std::string out = dir / (std::string(c.name) + ".qtz");
        const Outcome refused = pack({"--unpack", dir / "C.app", "-o", out});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("is damaged: it "), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("give --raw to write its bytes anyway"), std::string::npos);
        EXPECT_FALSE(fs::exists(out));
        // --raw hands back the bytes as they are.
        const Outcome raw = pack({"--unpack", dir / "C.app", "-o", out, "--raw"});
        EXPECT_EQ(raw.status, 0) << raw.err;
        EXPECT_EQ(readFile(out).size(), c.stored.size());
    }
    // --raw with a pack, not an unpack, is a usage error, so the status is 2, the same as the
    // wrong command lines in CommandLine.
    EXPECT_EQ(pack({file, "-o", dir / "D.app", "--raw"}).status, 2);
}

// Checks that a bundle path with a space, % and $ is written safely into the launcher's Exec line.
TEST(Pack, LauncherQuotesItsPath) {
    TempDir dir;
    const std::string file =
        write(dir / "c.qtz", compositionFile({"Math"}, foundation::PropertyListFormat::XML));
    fs::create_directories(dir / "my apps");
    // The bundle name is "100% $Demo", and the launcher takes the same name with ".desktop".
    ASSERT_EQ(pack({file, "-o", dir / "my apps/100% $Demo.app"}).status, 0);
    const std::string launcher = readFile(dir / "my apps/100% $Demo.desktop");
    EXPECT_NE(launcher.find("Name=100% $Demo\n"), std::string::npos) << launcher;
    // The Name line keeps the text as it is. In the quoted Exec line each % is doubled, and each $
    // is preceded by the two backslashes that the C++ literal \\\\$ spells.
    EXPECT_NE(launcher.find("Exec=\"" + dir.path() +
                            "/my apps/100%% \\\\$Demo.app/Contents/Linux/100%% \\\\$Demo\"\n"),
              std::string::npos)
        << launcher;
}

// ---- Images and shaders ----------------------------------------------------------------------

Object node(const std::string& key, const std::string& className, Object state = {}) {
    // A node holds only key and class. A state is added only when one is given: the dictionary is
    // copied, state is set on the copy, and the result is wrapped again.
    Object result = plist({{"key", Object::string(key)}, {"class", Object::string(className)}});
    if (state) {
        foundation::Dictionary entries = *result.dictionaryValue();
        entries.setObject(std::move(state), "state");
        result = Object::dictionary(std::move(entries));
    }
    return result;
}

Object inputs(std::initializer_list<std::pair<std::string, Object>> values) {
    // Wraps the pairs under "inputs", the shape a node's state uses for its input values.
    return plist({{"inputs", plist(values)}});
}

Object connection(const std::string& from, const std::string& output, const std::string& to,
                  const std::string& input) {
    // Describes one edge from a source node's output port to a destination node's input port.
    return plist({{"sourceNode", Object::string(from)},
                  {"sourcePort", Object::string(output)},
                  {"destinationNode", Object::string(to)},
                  {"destinationPort", Object::string(input)}});
}

// A 64 × 64 composition of these nodes and connections.
foundation::Bytes graphFile(std::vector<Object> nodes, std::vector<Object> connections = {}) {
    // The size is given by the velorn.mt.width and velorn.mt.height keys, both 64. Connections
    // default to none, and the file is always XML.
    const Object root = plist(
        {{"velorn.mt.width", Object::integer(64)},
         {"velorn.mt.height", Object::integer(64)},
         {"rootPatch",
          plist({{"class", Object::string("QCPatch")},
                 {"state", plist({{"nodes", Object::array(std::move(nodes))},
                                  {"connections", Object::array(std::move(connections))}})}})}});
    return foundation::dataFromPropertyList(root, foundation::PropertyListFormat::XML).data;
}

// A sprite covering the whole frame, textured with the image an Image patch loads from path;
// inside a macro, so nested patches are found too.
foundation::Bytes spriteOfImageAt(const std::string& path) {
    // The macro is keyed "picture" and holds "art" and "sprite", so error reports name the image
    // node "picture/art". The Clear node comes first in the root.
    const Object macro = node(
        "picture", "QCPatch",
        plist({{"nodes",
                Object::array({node("art", "Image", inputs({{"path", Object::string(path)}})),
                               node("sprite", "Sprite",
                                    inputs({{"width", Object::integer(2)},
                                            {"height", Object::integer(2)}}))})},
               {"connections", Object::array({connection("art", "image", "sprite", "image")})}}));
    return graphFile({node("fill", "Clear"), macro});
}

// 8 × 8 pixels in four quadrants: red and green on top, blue and white below.
foundation::Bytes quadrantsPNG() {
    // Each RGBA colour is one quadrant. The index is (y / 4) * 2 + x / 4: for example x=5, y=2
    // gives 1 (green), x=2, y=6 gives 2 (blue), and x=6, y=6 gives 3 (white).
    constexpr std::array<std::array<std::uint8_t, 4>, 4> colours = {
        {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}}};
    std::vector<std::uint8_t> rgba;
    for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t x = 0; x < 8; ++x) {
            const auto& colour = colours.at((y / 4) * 2 + x / 4);
            rgba.insert(rgba.end(), colour.begin(), colour.end());
        }
    }
    // If encoding fails the result is empty bytes, so a test writing it sees an empty image file.
    return engine::render::encodePNG(8, 8, rgba).value_or(foundation::Bytes{});
}

// The pixel at x, y (from the top) of a PNG file, as 0xRRGGBB.
std::uint32_t pixelOf(const std::string& png, int x, int y) {
    // Decodes the whole image into RGBA pixels, 4 bytes each, row by row from the top.
    const std::string text = readFile(png);
    std::string error;
    const engine::ImageRef image = engine::render::decodeImage(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), &error);
    // A decode failure is recorded as a test failure and returns 0, which matches none of the
    // colours the tests expect.
    if (!image) {
        ADD_FAILURE() << png << ": " << error;
        return 0;
    }
    // The offset is (y * width + x) * 4. In a 64-pixel-wide frame, x=48, y=16 gives (16 * 64 + 48)
    // * 4 = 4288. Alpha is dropped from the result.
    const auto at = static_cast<std::size_t>((y * image->width() + x) * 4);
    const auto& p = image->pixels();
    return (std::uint32_t{p.at(at)} << 16) | (std::uint32_t{p.at(at + 1)} << 8) | p.at(at + 2);
}

// The bundle carries the images the composition loads by path, at their place relative to the
// composition, so the application draws them once the composition's folder is gone. The bundle's
// own path has characters a file URL escapes.
TEST(Pack, ImagesLoadedByPathTravelInTheBundle) {
    // Packs a composition that loads an image by a relative path, deletes the project folder, and
    // renders the bundle to confirm the copied image is drawn.
    TempDir dir;
    const std::string project = dir / "project";
    fs::create_directories(project + "/images");
    write(project + "/images/quad.png", quadrantsPNG());
    // The same image twice, once as "./images/quad.png": it is carried once.
    std::vector<Object> nodes = {
        node("fill", "Clear"),
        node("unused", "Image", inputs({{"path", Object::string("./images/quad.png")}})),
        node("embedded", "Image",
             inputs({{"data", Object::data(quadrantsPNG())},
                     {"path", Object::string("no/such/file.png")}})),
    };
    // The sprite composition is kept in memory so the unpacked file can be compared with exactly
    // these bytes.
    const foundation::Bytes sprite = spriteOfImageAt("images/quad.png");
    const std::string file = write(project + "/art.qtz", sprite);
    write(project + "/both.qtz", graphFile(nodes));
    fs::create_directories(dir / "my apps");
    // The bundle name combines a space, % and # inside a directory that also has a space.
    const std::string app = dir / "my apps/100% Art #1.app";
    const Outcome packed = pack({file, "-o", app});
    ASSERT_EQ(packed.status, 0) << packed.err;
    // The image is copied to the same relative path under Resources that it had beside the
    // composition.
    EXPECT_EQ(readFile(app + "/Contents/Resources/images/quad.png"),
              readFile(project + "/images/quad.png"));
    // both.qtz packs even though the embedded node's path names no file, and nothing named "no" is
    // created in the bundle. The image given by "./images/quad.png" still arrives at
    // images/quad.png.
    const Outcome both = pack({project + "/both.qtz", "-o", dir / "Both.app"});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "Both.app/Contents/Resources/images/quad.png"));
    EXPECT_FALSE(fs::exists(dir / "Both.app/Contents/Resources/no"));

    // Removing the project leaves the bundle's copy as the only source of the image when
    // rendering.
    fs::remove_all(project);
    // The render tool draws one frame of the bundle into a PNG. Its stderr must not contain
    // "cannot".
    const Outcome rendered = run(GLIMRA_RENDER, {app, "-o", dir / "frame.png"});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(rendered.err.find("cannot"), std::string::npos) << rendered.err;
    // The frame is 64 × 64, and 16 and 48 are the centres of its four 32 × 32 quadrants. They must
    // show red, green, blue and white in the same places as the 8 × 8 source, so the image covers
    // the frame upright.
    EXPECT_EQ(pixelOf(dir / "frame.png", 16, 16), 0xff0000u);
    EXPECT_EQ(pixelOf(dir / "frame.png", 48, 16), 0x00ff00u);
    EXPECT_EQ(pixelOf(dir / "frame.png", 16, 48), 0x0000ffu);
    EXPECT_EQ(pixelOf(dir / "frame.png", 48, 48), 0xffffffu);
    // What --unpack gives back is the composition as it was written.
    const Outcome unpacked = pack({"--unpack", app, "-o", dir / "back.qtz"});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    // The stored composition is the input as written, not one rewritten with the bundle's paths.
    EXPECT_EQ(readFile(dir / "back.qtz"), std::string(sprite.begin(), sprite.end()));
}

// Each image path the packer cannot carry into the bundle must be refused with its own message,
// writing neither bundle nor launcher.
TEST(Pack, ImagesThatCannotTravelAreRefusedAndNothingIsWritten) {
    TempDir dir;
    const std::string project = dir / "project";
    fs::create_directories(project + "/images");
    write(dir / "outside.png", quadrantsPNG());
    write(project + "/images/quad.png", quadrantsPNG());
    fs::create_directories(project + "/folder.png");
    // images/link.png lies inside the project but points to outside.png in the parent directory.
    fs::create_symlink(dir / "outside.png", project + "/images/link.png");
    struct Case {
        foundation::Bytes composition;
        std::string message;
    };
    const std::string outside = dir / "outside.png";
    // The cases in order are: climbing out by "..", an absolute path, a ".." that stays inside
    // (answered with the path to give instead), a missing file, a directory, a name taken by the
    // bundle's own interface file, a link leading out, and a path that comes from a connection.
    const std::vector<Case> cases = {
        {spriteOfImageAt("../outside.png"),
         "the image of node \"picture/art\" (\"../outside.png\") climbs out of the composition's "
         "folder"},
        {spriteOfImageAt("images/../../outside.png"), "climbs out of the composition's folder"},
        {spriteOfImageAt(outside), "(\"" + outside + "\") is an absolute path"},
        {spriteOfImageAt("images/../images/quad.png"),
         "goes through \"..\": give it as \"images/quad.png\""},
        {spriteOfImageAt("images/missing.png"), "images/missing.png\", which does not exist"},
        {spriteOfImageAt("folder.png"), "folder.png\", which is not a file"},
        {spriteOfImageAt("MainMenu.plist"),
         "would take the place of the bundle's own \"Contents/Resources/MainMenu.plist\""},
        {spriteOfImageAt("images/link.png"),
         "leads out of the composition's folder through a link (to \"" + outside + "\")"},
        {graphFile({node("name", "Splitter",
                         plist({{"type", Object::string("string")},
                                {"inputs", plist({{"input", Object::string("a.png")}})}})),
                    node("art", "Image")},
                   {connection("name", "output", "art", "path")}),
         "the image of node \"art\" takes its path from a connection"},
    };
    // Each case is written as project/c.qtz, so every relative path resolves from the project
    // folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string file = write(project + "/c.qtz", c.composition);
        const Outcome outcome = pack({file, "-o", dir / "Bad.app"});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_FALSE(fs::exists(dir / "Bad.app"));
        EXPECT_FALSE(fs::exists(dir / "Bad.desktop"));
    }
}

// A shader is compiled off-screen as the player would compile it; one that does not build is
// reported with the compiler's or linker's log, and nothing is written unless --no-check skips
// the check.
TEST(Pack, ShadersThatDoNotBuildAreReportedWithTheCompilersLog) {
    TempDir dir;
    // Every file has a Clear node, a shader "ok" that builds, and a shader "broken" with the
    // case's source.
    const auto shaderFile = [&](const std::string& source) {
        return write(
            dir / "shader.qtz",
            graphFile(
                {node("fill", "Clear"),
                 node("ok", "Shader",
                      plist({{"fragmentShader",
                              Object::string("in vec2 texCoord; out vec4 c; void main() { c = "
                                             "vec4(texCoord, 0.0, 1.0); }")}})),
                 node("broken", "Shader", plist({{"fragmentShader", Object::string(source)}}))}));
    };
    struct Case {
        std::string source;
        std::vector<std::string> messages; // every one in the report
    };
    const std::vector<Case> cases = {
        {"out vec4 c;\nvoid main() {\n  c = vec4(1.0) +;\n}\n",
         {"the shader of node \"broken\": the fragment shader does not compile:\n", "0:3(",
          "error"}},
        {"out vec4 c;\nvoid notMain() { c = vec4(1.0); }\n",
         {"the shader of node \"broken\": the program does not link:\n", "main"}},
        {"out vec4 c;" + std::string(300 * 1024, ' '),
         {"the shader of node \"broken\": the fragment shader is not compiled: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages.front());
        const std::string file = shaderFile(c.source);
        const Outcome refused = pack({file, "-o", dir / "Shader.app"});
        EXPECT_EQ(refused.status, 1);
        for (const std::string& message : c.messages) {
            EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
        }
        // Only the failing node is reported; "ok" never appears in the error text.
        EXPECT_EQ(refused.err.find("node \"ok\""), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(dir / "Shader.app"));

        // --no-check packs the same file with status 0 and stores the composition.
        const Outcome unchecked = pack({file, "-o", dir / "Shader.app", "--no-check"});
        EXPECT_EQ(unchecked.status, 0) << unchecked.err;
        EXPECT_TRUE(fs::exists(dir / "Shader.app/Contents/Resources/.stub.qtz"));
        // The bundle and launcher are removed so the next case's check that nothing was written
        // starts from an empty place.
        fs::remove_all(dir / "Shader.app");
        fs::remove(dir / "Shader.desktop");
    }
    // Without the broken one it packs.
    write(
        dir / "good.qtz",
        graphFile({node("ok", "Shader",
                        plist({{"fragmentShader",
                                Object::string("out vec4 c; void main() { c = vec4(1.0); }")}}))}));
    // A file with only the working shader packs with status 0 under the default check.
    const Outcome good = pack({dir / "good.qtz", "-o", dir / "Good.app"});
    EXPECT_EQ(good.status, 0) << good.err;
}

// --help prints every option and the exit-status section to stdout with status 0. Each malformed
// command line fails with status 2 and points to --help.
TEST(Pack, CommandLine) {
    const Outcome help = pack({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option :
         {"-o PATH", "--plugin", "--name", "--identifier", "--help-url", "--force", "--no-check",
          "--unpack", "GLIMRA_PLAYER", "Exit status"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // The wrong lines are: no arguments, no -o, -o without a path, two compositions, an unknown
    // option, and --plugin combined with --unpack.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"c.qtz"},
        {"c.qtz", "-o"},
        {"a.qtz", "b.qtz", "-o", "X.app"},
        {"c.qtz", "-o", "X.app", "--frobnicate"},
        {"--unpack", "X.app", "-o", "c.qtz", "--plugin", "P.plugin"},
    };
    for (const auto& arguments : wrong) {
        const Outcome outcome = pack(arguments);
        EXPECT_EQ(outcome.status, 2) << testing::PrintToString(arguments);
        EXPECT_NE(outcome.err.find("glimra-pack --help"), std::string::npos);
    }
    // With nothing at all, what is missing first is the composition.
    EXPECT_NE(pack({}).err.find("no composition given"), std::string::npos);
    // The composition is looked for before the output, so a line with only -o still reports the
    // missing composition. A line with only a composition reports the missing -o.
    EXPECT_NE(pack({"-o", "X.app"}).err.find("no composition given"), std::string::npos);
    EXPECT_NE(pack({"c.qtz"}).err.find("no output given (-o)"), std::string::npos);
    // --no-check applies only to packing, so combining it with --unpack is a usage error.
    EXPECT_EQ(pack({"--unpack", "X.app", "-o", "c.qtz", "--no-check"}).status, 2);
}

// The packed executable finds its bundle from its own path and hands over to the application,
// which loads the bundle's main interface. One naming a controller class the program lacks stops
// the start with a message and a failure status.
TEST(Pack, PackedPlayerStartsFromItsBundle) {
    // Packs a bundle, replaces its interface with one naming an unknown controller, and starts the
    // packed executable directly.
    TempDir dir;
    const std::string file =
        write(dir / "c.qtz", compositionFile({"Math"}, foundation::PropertyListFormat::XML));
    ASSERT_EQ(pack({file, "-o", dir / "Orbit.app"}).status, 0);
    // Packing writes MainMenu.plist with RunnerController as the controller.
    const std::string interface = dir / "Orbit.app/Contents/Resources/MainMenu.plist";
    EXPECT_EQ(readPlist(interface).objectForKey("controller"), Object::string("RunnerController"));

    // The bundle's interface is overwritten, so the start must fail on the controller class
    // NoSuchController.
    test::writePropertyList(interface, plist({{"controller", Object::string("NoSuchController")}}));
    // The executable is started from inside the bundle on the headless platform, without
    // GLIMRA_PACK, so it must find its bundle from its own path.
    const Outcome started = run(dir / "Orbit.app/Contents/Linux/Orbit", {"-platform", "headless"});
    EXPECT_NE(started.status, 0);
    // The failure message contains the executable's name followed by "[" and names the missing
    // controller class.
    EXPECT_NE(started.err.find("Orbit["), std::string::npos) << started.err;
    EXPECT_NE(started.err.find("controller class NoSuchController"), std::string::npos)
        << started.err;
}

// A packed player asked for its statistics reports them when it quits: its start-up phases in
// order, counted from its main(), and the frames it rendered. The composition quits after a few
// frames; the player runs headless.
TEST(Pack, PackedPlayerReportsItsStatisticsWhenItQuits) {
    // Starts a packed player with statistics requested, lets its composition quit after a quarter
    // of a second, and checks the start-up and frame figures it prints.
    TempDir dir;
    const std::string file = dir / "quits.qtz";
    // PatchTime feeds an expression that turns true once time passes 0.25. That result sets
    // applicationShouldTerminate in the structure published as the application protocol output.
    writeFile(file, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>name</key><string>Quits</string>
  <key>protocols</key><array><string>velorn.MoirantApplication</string></array>
  <key>rootPatch</key><dict><key>class</key><string>QCPatch</string><key>state</key><dict>
    <key>nodes</key><array>
      <dict><key>key</key><string>clear</string><key>class</key><string>Clear</string></dict>
      <dict><key>key</key><string>time</string><key>class</key><string>PatchTime</string></dict>
      <dict><key>key</key><string>late</string><key>class</key><string>Expression</string>
        <key>state</key><dict><key>expression</key><string>x &gt; 0.25</string></dict></dict>
      <dict><key>key</key><string>requests</string><key>class</key><string>StructureCreator</string>
        <key>state</key><dict><key>keys</key><array><string>applicationShouldTerminate</string></array></dict></dict>
    </array>
    <key>connections</key><array>
      <dict><key>sourceNode</key><string>time</string><key>sourcePort</key><string>time</string>
        <key>destinationNode</key><string>late</string><key>destinationPort</key><string>x</string></dict>
      <dict><key>sourceNode</key><string>late</string><key>sourcePort</key><string>result</string>
        <key>destinationNode</key><string>requests</string><key>destinationPort</key><string>applicationShouldTerminate</string></dict>
    </array>
    <key>publishedOutputPorts</key><array>
      <dict><key>key</key><string>_protocolOutput_NSApplication</string>
        <key>node</key><string>requests</string><key>port</key><string>structure</string></dict>
    </array>
  </dict></dict>
</dict></plist>
)");
    ASSERT_EQ(pack({file, "-o", dir / "Quits.app"}).status, 0);
    // The player's configuration directory is pointed into the test directory. Both variables are
    // set before run, which copies this process's environment.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // With the value "1" the statistics go to stderr, where the fields lambda below reads them.
    setenv("GLIMRA_STATS", "1", 1);
    const Outcome played = run(dir / "Quits.app/Contents/Linux/Quits", {"-platform", "headless"});
    // Both variables are removed right after the run so later tests' children do not inherit them.
    unsetenv("GLIMRA_STATS");
    unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(played.status, 0) << played.err;

    // Finds the line "glimra-stats: <what> " in stderr and maps each name=value field after it to
    // a number. For example "count=5 interval_max_ms=20.5" gives count 5 and interval_max_ms 20.5.
    const auto fields = [&](const std::string& what) {
        std::map<std::string, double> numbers;
        const std::string head = "glimra-stats: " + what + " ";
        const std::size_t at = played.err.find(head);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no " << what << " line in: " << played.err;
            return numbers;
        }
        // The field text runs from just after the header to the next newline. If there is no
        // newline, npos makes substr take the rest of the output.
        std::istringstream line(
            played.err.substr(at + head.size(), played.err.find('\n', at) - at - head.size()));
        for (std::string field; line >> field;) {
            const std::size_t equals = field.find('=');
            const std::string value = field.substr(equals + 1);
            EXPECT_NE(value, "-") << field;
            // A "-" value is flagged as a failure just above and stored as -1, so stod never sees
            // it.
            numbers[field.substr(0, equals)] = value == "-" ? -1 : std::stod(value);
        }
        return numbers;
    };
    // The start-up phases must be in order: plug-ins, then composition, then window, then first
    // frame, each time not smaller than the one before.
    auto startup = fields("startup");
    EXPECT_GE(startup["exec_to_main_ms"], 0) << "main() noted the start";
    EXPECT_GE(startup["plugins_ms"], 0);
    EXPECT_LE(startup["plugins_ms"], startup["composition_ms"]);
    EXPECT_LE(startup["composition_ms"], startup["window_ms"]);
    EXPECT_LE(startup["window_ms"], startup["first_frame_ms"]);
    auto frames = fields("frames");
    // Frame times must be consistent: the median interval is at most the largest interval, and the
    // player's median time per frame is above zero.
    EXPECT_GE(frames["count"], 3) << "a quarter of a second of frames, and the last one";
    EXPECT_LE(frames["interval_median_ms"], frames["interval_max_ms"]);
    EXPECT_GT(frames["player_median_us"], 0);
    EXPECT_GE(frames["wake_late_median_us"], 0);
}

namespace {

// Whether a thread of the process has the name.
bool hasThread(pid_t pid, const std::string& name) {
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string comm = readFile(task.path() / "comm");
        while (!comm.empty() && comm.back() == '\n') {
            comm.pop_back();
        }
        if (comm == name) {
            return true;
        }
    }
    return false;
}

} // namespace

// A packed player on the headless platform that gets SIGTERM, SIGINT or SIGHUP ends as if its
// quit command was chosen: status 0, and the statistics it was asked for written.
TEST(Pack, PackedPlayerQuitsCleanlyOnTerminationSignals) {
    TempDir dir;
    const std::string file =
        write(dir / "c.qtz", compositionFile({"Math"}, foundation::PropertyListFormat::XML));
    ASSERT_EQ(pack({file, "-o", dir / "Runs.app"}).status, 0);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // The same bundle is started once per signal, each time with its own statistics file.
    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
                                       std::pair{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        const std::string statistics = dir / (std::string(name) + ".stats");
        // Here GLIMRA_STATS holds a file path, and the statistics must be written to that file.
        setenv("GLIMRA_STATS", statistics.c_str(), 1);
        bool ready = false;
        const Outcome ended =
            run(dir / "Runs.app/Contents/Linux/Runs", {"-platform", "headless"}, GLIMRA_PLAYER,
                [&](pid_t pid) {
                    // The thread that watches for the signals runs from when
                    // the handlers are in place.
                    for (int i = 0; i < 3000 && !ready; ++i) {
                        // The signal is sent only after a thread named glimra-signals appears. The
                        // check runs at most 3000 times, 10 ms apart, which is about 30 seconds.
                        ready = hasThread(pid, "glimra-signals");
                        if (!ready) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        }
                    }
                    // If the thread never appears, SIGKILL ends the player so waitpid returns, and
                    // the ASSERT below reports the failure.
                    kill(pid, ready ? signal : SIGKILL);
                });
        unsetenv("GLIMRA_STATS");
        // Once the signal arrives, the player must exit with 0, log "<name> received" and write
        // the frames line to its statistics file.
        ASSERT_TRUE(ready) << "the player never started watching for signals: " << ended.err;
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_NE(ended.err.find(std::string(name) + " received"), std::string::npos) << ended.err;
        EXPECT_NE(readFile(statistics).find("glimra-stats: frames"), std::string::npos)
            << readFile(statistics);
    }
    // Removed only after all three signals, since every run uses the same configuration directory.
    unsetenv("XDG_CONFIG_HOME");
}
