/*
 * Checks glimra-render's command-line reading: parseOptions fills Options, or answers nothing with
 * a reason in error; usage holds the help text; and frameFileName derives each frame's file from
 * the output. The cases pin how values are split, which combinations are refused, and what stays
 * unset by default.
 */
#include "tools/glimra-render/options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace glimra::render_tool {
namespace {

using Arguments = std::vector<std::string>;

TEST(RenderOptions, ReadsEveryOption) {
    std::string error;
    // --time may be negative. --input splits at the first "=", so title=a=b gives the value a=b.
    // --outputs splits the format off at the first colon and keeps the rest of the path, colons
    // included.
    const auto options = parseOptions({"c.qtz",
                                       "-o",
                                       "out.png",
                                       "--size",
                                       "320x200",
                                       "--time",
                                       "-1.5",
                                       "--frames",
                                       "12",
                                       "--fps",
                                       "24",
                                       "--mouse",
                                       "0.25,1",
                                       "--input",
                                       "speed=2",
                                       "--input",
                                       "title=a=b",
                                       "--outputs",
                                       "plist:out:1.plist",
                                       "--protocol",
                                       "prefs.plist",
                                       "--compression",
                                       "7"},
                                      &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->composition, "c.qtz");
    EXPECT_EQ(options->output, "out.png");
    EXPECT_EQ(options->size, (Options::Size{320, 200}));
    EXPECT_EQ(options->time, -1.5);
    EXPECT_EQ(options->frames, 12);
    EXPECT_EQ(options->fps, 24);
    EXPECT_EQ(options->mouseX, 0.25);
    EXPECT_EQ(options->mouseY, 1);
    const std::vector<std::pair<std::string, std::string>> inputs = {{"speed", "2"},
                                                                     {"title", "a=b"}};
    EXPECT_EQ(options->inputs, inputs);
    EXPECT_EQ(options->outputs, (OutputsRequest{OutputsFormat::PropertyList, "out:1.plist"}));
    EXPECT_EQ(options->protocolPreferences, "prefs.plist");
    EXPECT_EQ(options->compression, 7);
    // A format with no path leaves the path empty.
    const auto json = parseOptions({"c.qtz", "-o", "out.png", "--outputs", "json"}, &error);
    ASSERT_TRUE(json) << error;
    EXPECT_EQ(json->outputs, (OutputsRequest{OutputsFormat::JSON, ""}));
}

// Events in the order given; a key may be ":" itself, and an event may come before the first
// frame or exactly at the last.
TEST(RenderOptions, ReadsEvents) {
    std::string error;
    // Time and kind end at the first two colons, so 1:key:: asks for the key ":". Eleven frames at
    // 10 fps from time 0 end at 1 s, so an event at exactly 1 is kept, and so is -2, before the
    // first frame.
    const auto options =
        parseOptions({"c.qtz", "-o", "o.png", "--frames", "11", "--fps", "10", "--event",
                      "1:key::", "--event", "0.5:click:0.25,1.5", "--event", "-2:scroll:0,-3",
                      "--event", "0:rightclick:1,0", "--event", "0:key:escape"},
                     &error);
    ASSERT_TRUE(options) << error;
    const std::vector<EventRequest> expected = {
        {1, EventKind::Key, ":", 0, 0},      {0.5, EventKind::Click, "", 0.25, 1.5},
        {-2, EventKind::Scroll, "", 0, -3},  {0, EventKind::RightClick, "", 1, 0},
        {0, EventKind::Key, "escape", 0, 0},
    };
    // Events keep the order they were given on the command line, not time order.
    EXPECT_EQ(options->events, expected);
}

TEST(RenderOptions, DefaultsAndHelp) {
    std::string error;
    // The composition may come after -o. Optional values stay unset, and compression defaults to
    // fastCompression.
    const auto options = parseOptions({"-o", "x.png", "c.qtz"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_FALSE(options->size);
    EXPECT_FALSE(options->frames);
    EXPECT_FALSE(options->outputs);
    EXPECT_FALSE(options->protocolPreferences);
    EXPECT_TRUE(options->events.empty());
    EXPECT_FALSE(options->help);
    EXPECT_EQ(options->compression, fastCompression);

    // Options are read left to right, so the unknown option fails before --help is reached. With
    // --help first, parsing succeeds without a composition or an output, and the --bogus after it
    // is not reported.
    const auto help = parseOptions({"--bogus", "--help"}, &error);
    ASSERT_FALSE(help) << "options are read in order";
    const auto helpFirst = parseOptions({"--help", "--bogus"}, &error);
    ASSERT_TRUE(helpFirst);
    EXPECT_TRUE(helpFirst->help);
    EXPECT_NE(usage().find("--frames N"), std::string::npos);
}

TEST(RenderOptions, MistakesAreRefusedWithAReason) {
    struct Case {
        Arguments arguments;
        const char* reason;
    };
    // Without --frames the only frame is at --time, 0 by default, so an event at 0.1 is too late.
    // From time 1, three frames at 10 fps end at 1.2, so 1.25 is too late. --compression refuses
    // 13, -1 and 2.5, while 0 and 12 pass. An unknown option is named even when no value follows
    // it.
    const Case cases[] = {
        {{}, "no composition"},
        {{"-o", "x.png"}, "no composition"},
        {{"a.qtz", "b.qtz", "-o", "x.png"}, "one composition at a time"},
        {{"a.qtz"}, "no output"},
        {{"a.qtz", "-o"}, "-o needs a value"},
        {{"a.qtz", "-o", "x.png", "--size", "100"}, "--size"},
        {{"a.qtz", "-o", "x.png", "--size", "0x10"}, "--size"},
        {{"a.qtz", "-o", "x.png", "--size", "-5x10"}, "--size"},
        {{"a.qtz", "-o", "x.png", "--size", "100000x100000"}, "--size"},
        {{"a.qtz", "-o", "x.png", "--size", "99999999999x1"}, "--size"},
        {{"a.qtz", "-o", "x.png", "--size", "10x10px"}, "--size"},
        {{"a.qtz", "-o", "x.png", "--time", "soon"}, "--time"},
        {{"a.qtz", "-o", "x.png", "--time", "nan"}, "--time"},
        {{"a.qtz", "-o", "x.png", "--time", "inf"}, "--time"},
        {{"a.qtz", "-o", "x.png", "--frames", "0"}, "--frames"},
        {{"a.qtz", "-o", "x.png", "--frames", "1000001"}, "--frames"},
        {{"a.qtz", "-o", "x.png", "--frames", "2", "--fps", "0"}, "--fps"},
        {{"a.qtz", "-o", "x.png", "--frames", "2", "--fps", "-30"}, "--fps"},
        {{"a.qtz", "-o", "x.png", "--fps", "30"}, "--fps applies to --frames"},
        {{"a.qtz", "-o", "x.png", "--mouse", "0.5"}, "--mouse"},
        {{"a.qtz", "-o", "x.png", "--mouse", "0.5,x"}, "--mouse"},
        {{"a.qtz", "-o", "x.png", "--input", "novalue"}, "--input"},
        {{"a.qtz", "-o", "x.png", "--input", "=3"}, "--input"},
        {{"a.qtz", "-o", "x.png", "--colour", "red"}, "unknown option --colour"},
        {{"a.qtz", "-o", "x.png", "--colour"}, "unknown option --colour"},
        {{"a.qtz", "-o", "x.png", "-x"}, "unknown option -x"},
        {{"a.qtz", "-o", "x.png", "--event"}, "--event needs a value"},
        {{"a.qtz", "-o", "x.png", "--event", "1"}, "--event wants TIME:KIND:ARGUMENT"},
        {{"a.qtz", "-o", "x.png", "--event", "soon:key:a"}, "--event wants a time"},
        {{"a.qtz", "-o", "x.png", "--event", "nan:key:a"}, "--event wants a time"},
        {{"a.qtz", "-o", "x.png", "--event", "0:press:a"}, "--event knows the kinds"},
        {{"a.qtz", "-o", "x.png", "--event", "0:key:ab"}, "--event key wants one character"},
        {{"a.qtz", "-o", "x.png", "--event", "0:key:"}, "--event key wants one character"},
        {{"a.qtz", "-o", "x.png", "--event", "0:key:\xff"}, "--event key wants one character"},
        {{"a.qtz", "-o", "x.png", "--event", "0:click:0.5"}, "--event click wants X,Y"},
        {{"a.qtz", "-o", "x.png", "--event", "0:scroll:1,inf"}, "--event scroll wants DX,DY"},
        {{"a.qtz", "-o", "x.png", "--event", "0.1:click:0,0"},
         "--event at 0.1 s comes after the last frame (at 0 s)"},
        {{"a.qtz", "-o", "x.png", "--time", "1", "--frames", "3", "--fps", "10", "--event",
          "1.25:key:a"},
         "--event at 1.25 s comes after the last frame (at 1.2 s)"},
        {{"a.qtz", "-o", "x.png", "--outputs", "xml"}, "--outputs wants json or plist"},
        {{"a.qtz", "-o", "x.png", "--outputs", "json:"}, "--outputs wants json or plist"},
        {{"a.qtz", "-o", "x.png", "--outputs", ""}, "--outputs wants json or plist"},
        {{"a.qtz", "-o", "x.png", "--compression", "13"}, "--compression wants fast, small or"},
        {{"a.qtz", "-o", "x.png", "--compression", "-1"}, "--compression wants fast, small or"},
        {{"a.qtz", "-o", "x.png", "--compression", "best"}, "--compression wants fast, small or"},
        {{"a.qtz", "-o", "x.png", "--compression", "2.5"}, "--compression wants fast, small or"},
    };
    for (const Case& c : cases) {
        // The arguments are joined only to name the failing case in the trace.
        std::string joined;
        for (const auto& argument : c.arguments) {
            joined += argument + " ";
        }
        SCOPED_TRACE(joined);
        std::string error;
        EXPECT_FALSE(parseOptions(c.arguments, &error));
        // Reasons are matched as substrings, so a message may carry more than the part checked.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// The two ends by name, any level by number; the last one given counts.
TEST(RenderOptions, ReadsTheCompression) {
    // The last --compression given wins: small then fast gives fastCompression.
    const std::pair<Arguments, int> cases[] = {
        {{"--compression", "fast"}, fastCompression},
        {{"--compression", "small"}, smallCompression},
        {{"--compression", "0"}, 0},
        {{"--compression", "12"}, 12},
        {{"--compression", "small", "--compression", "fast"}, fastCompression},
    };
    for (const auto& [arguments, level] : cases) {
        // A composition and an output are needed for parsing to succeed, so each case is appended
        // to them.
        Arguments all = {"a.qtz", "-o", "x.png"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::string error;
        const auto options = parseOptions(all, &error);
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(options->compression, level) << arguments.back();
    }
    // --help tells how to ask for the smallest files.
    EXPECT_NE(usage().find("--compression fast|small|LEVEL"), std::string::npos);
    EXPECT_NE(usage().find("\"small\" gives the smallest files"), std::string::npos);
}

TEST(RenderOptions, FrameFilesAreNumberedOnlyForSequences) {
    // A single picture, with frames unset, is written under the output name as given, even when a
    // folder name holds a dot.
    Options single;
    single.output = "dir.v2/out.png";
    EXPECT_EQ(frameFileName(single, 0), "dir.v2/out.png");

    struct Case {
        const char* output;
        int frame;
        const char* expected;
    };
    // With frames set, the zero-based frame becomes a one-based number, padded to at least four
    // digits and placed before the last extension of the file name: 41 gives out-0042.png and
    // 12344 gives a.b-12345.png. A dot in a folder name or a leading dot, as in .hidden, is not
    // taken as an extension, so the number goes at the end.
    const Case cases[] = {
        {"out.png", 0, "out-0001.png"},       {"shots/out.png", 41, "shots/out-0042.png"},
        {"dir.v2/out", 9, "dir.v2/out-0010"}, {".hidden", 0, ".hidden-0001"},
        {"a.b.png", 12344, "a.b-12345.png"},
    };
    for (const Case& c : cases) {
        Options sequence;
        sequence.output = c.output;
        sequence.frames = 2;
        EXPECT_EQ(frameFileName(sequence, c.frame), c.expected);
    }
}

} // namespace
} // namespace glimra::render_tool
