// Runs the glimra-render program as a person would and checks the PNG files it writes.

#include "engine/render/image_codec.h"
#include "platform/foundation/property_list.h"
#include "tests/engine_render/pixel_probes.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <span>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace glimra::engine::render {
namespace {

namespace fs = std::filesystem;
using glimra::test::expectPixels;
using glimra::test::near;
using glimra::test::Rgba;

// Wraps an argument in single quotes for the shell that popen starts, so spaces and special
// characters reach the tool unchanged. Each embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'. An empty argument becomes '' and still counts as one
// argument, which the --protocol "" cases rely on.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

// Result of one run. status stays -1 when popen fails or the process does not exit normally, and
// no case expects -1.
struct ToolRun {
    int status = -1;
    std::string output; // standard output and standard error together
};

// Runs the tool with its standard error in the output too, or thrown away.
ToolRun runTool(const std::vector<std::string>& arguments, bool withErrors = true) {
    // The program path comes from the GLIMRA_RENDER_PROGRAM macro and is quoted like every
    // argument.
    std::string command = quoted(GLIMRA_RENDER_PROGRAM);
    for (const auto& argument : arguments) {
        command += " " + quoted(argument);
    }
    // Standard error joins the pipe when a test checks failure messages and warnings. It is
    // discarded where a test compares standard output exactly, because a warning there would break
    // the match.
    command += withErrors ? " 2>&1" : " 2>/dev/null";
    ToolRun run;
    // popen runs the command through the shell, which is why every word was quoted. A failed popen
    // returns the run with status -1 and no output.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return run;
    }
    char buffer[4096];
    std::size_t got = 0;
    // Reads until fread returns 0 at the end of the output, so the whole output is kept however
    // many 4096-byte chunks it takes.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, got);
    }
    // pclose waits for the tool and returns a wait status. WEXITSTATUS only means something when
    // WIFEXITED holds, so a tool killed by a signal reads as -1.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Path of a named file in the folder given by the GLIMRA_TEST_DATA macro.
std::string data(const char* name) {
    return std::string(GLIMRA_TEST_DATA) + "/" + name;
}

// Reads a whole file in binary mode, sized up front from fs::file_size. That call throws when the
// file is missing, so a run that wrote no outputs file errors the test instead of comparing an
// empty string.
std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(fs::file_size(path)), '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// A composition that counts left clicks: a Mouse patch's leftButton into a Counter's increment.
// It publishes the count, the button, the pointer, the scrolling and the text typed (the Keyboard
// patch knows the key "a"), and clears the frame so that it draws.
constexpr const char* clickCounter = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>rootPatch</key>
  <dict>
    <key>class</key> <string>QCPatch</string>
    <key>state</key>
    <dict>
      <key>nodes</key>
      <array>
        <dict><key>key</key><string>fill</string><key>class</key><string>Clear</string></dict>
        <dict><key>key</key><string>mouse</string><key>class</key><string>Mouse</string></dict>
        <dict><key>key</key><string>counter</string><key>class</key><string>Counter</string></dict>
        <dict><key>key</key><string>keys</string><key>class</key><string>Keyboard</string>
              <key>state</key><dict><key>keys</key><array><string>a</string></array></dict></dict>
      </array>
      <key>connections</key>
      <array>
        <dict><key>sourceNode</key><string>mouse</string><key>sourcePort</key><string>leftButton</string>
              <key>destinationNode</key><string>counter</string><key>destinationPort</key><string>increment</string></dict>
      </array>
      <key>publishedOutputPorts</key>
      <array>
        <dict><key>key</key><string>clicks</string><key>node</key><string>counter</string><key>port</key><string>count</string></dict>
        <dict><key>key</key><string>pressed</string><key>node</key><string>mouse</string><key>port</key><string>leftButton</string></dict>
        <dict><key>key</key><string>pointerX</string><key>node</key><string>mouse</string><key>port</key><string>normalizedX</string></dict>
        <dict><key>key</key><string>scrolled</string><key>node</key><string>mouse</string><key>port</key><string>scrollY</string></dict>
        <dict><key>key</key><string>typed</string><key>node</key><string>keys</string><key>port</key><string>typedText</string></dict>
        <dict><key>key</key><string>aHeld</string><key>node</key><string>keys</string><key>port</key><string>a</string></dict>
      </array>
    </dict>
  </dict>
</dict>
</plist>
)";

// A composition that speaks the application protocol and publishes its two protocol inputs as they
// arrive, through Splitters of type structure.
constexpr const char* protocolEcho = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>protocols</key> <array><string>velorn.MoirantApplication</string></array>
  <key>rootPatch</key>
  <dict>
    <key>class</key> <string>QCPatch</string>
    <key>state</key>
    <dict>
      <key>nodes</key>
      <array>
        <dict><key>key</key><string>window</string><key>class</key><string>Splitter</string>
              <key>state</key><dict><key>type</key><string>structure</string></dict></dict>
        <dict><key>key</key><string>app</string><key>class</key><string>Splitter</string>
              <key>state</key><dict><key>type</key><string>structure</string></dict></dict>
      </array>
      <key>publishedInputPorts</key>
      <array>
        <dict><key>key</key><string>_protocolInput_NSWindow</string><key>node</key><string>window</string><key>port</key><string>input</string></dict>
        <dict><key>key</key><string>_protocolInput_NSApplication</string><key>node</key><string>app</string><key>port</key><string>input</string></dict>
      </array>
      <key>publishedOutputPorts</key>
      <array>
        <dict><key>key</key><string>window</string><key>node</key><string>window</string><key>port</key><string>output</string></dict>
        <dict><key>key</key><string>application</string><key>node</key><string>app</string><key>port</key><string>output</string></dict>
      </array>
    </dict>
  </dict>
</dict>
</plist>
)";

// Decodes a written PNG. A decode failure is recorded with the path and the decoder's message, and
// the null image is still returned, so each caller's ASSERT_TRUE stops its test.
ImageRef readPNG(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    std::string error;
    ImageRef image = decodeImage(bytes, &error);
    EXPECT_TRUE(image) << path << ": " << error;
    return image;
}

// Reads one pixel as four bytes, with rows counted from the top. For a 64-pixel-wide image, (10,
// 2) starts at byte (2 × 64 + 10) × 4 = 552. vector::at throws rather than reading past the
// pixels.
Rgba pixel(const ImageRef& image, int x, int yFromTop) {
    const auto at = static_cast<std::size_t>((yFromTop * image->width() + x) * 4);
    const auto& p = image->pixels();
    return {p.at(at), p.at(at + 1), p.at(at + 2), p.at(at + 3)};
}

// Gives each test its own temporary folder, named from the process id and the test's name, so
// concurrent runs and different tests do not share files. TearDown removes the folder with
// everything the tool wrote into it.
class RenderTool : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("glimra-render-test-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    // Path of a file in the test's folder; nothing is created.
    std::string out(const char* name) const { return (folder_ / name).string(); }
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before its path is returned.
    std::string write(const char* name, const std::string& text) const {
        std::ofstream(folder_ / name) << text;
        return out(name);
    }

    fs::path folder_;
};

// Layers in order (clear, a half-covering shader fed by a published input, a sprite), at the
// asked size.
TEST_F(RenderTool, RendersOneFrameWithInputs) {
    const ToolRun run = runTool(
        {data("gradient.qtz"), "-o", out("g.png"), "--size", "64x32", "--input", "brightness=0.5"});
    ASSERT_EQ(run.status, 0) << run.output;
    const ImageRef image = readPNG(out("g.png"));
    ASSERT_TRUE(image);
    // In the probes below, (10, 2) lies in the part the shader covers and (50, 2) in the cleared
    // part. (24, 12) and (39, 19) are the sprite's first and last pixels, and (40, 19) and (39,
    // 20) are the first ones past its right and bottom edges.
    ASSERT_EQ(image->width(), 64);
    ASSERT_EQ(image->height(), 32);
    // The sprite: 0.5 × 0.25 units in the middle, pixels 24..39 across and 12..19 down.
    expectPixels([&image](int x, int y) { return pixel(image, x, y); },
                 {
                     {10, 2, {42, 128, 0, 255}},
                     {50, 2, {0, 0, 255, 255}},
                     {24, 12, {255, 255, 255, 255}},
                     {39, 19, {255, 255, 255, 255}},
                     {40, 19, {0, 0, 255, 255}},
                     {39, 20, {0, 0, 255, 255}},
                 });
}

// Three frames at 10 fps from time 0.5 fall at 0.5, 0.6 and 0.7 s. The centre's red of 128, 153
// and 179 rises by about 25.5 per tenth of a second.
TEST_F(RenderTool, RendersANumberedSequenceInTimeWithTheMouse) {
    const ToolRun run =
        runTool({data("pulse.qtz"), "-o", out("p.png"), "--size", "16x16", "--frames", "3", "--fps",
                 "10", "--time", "0.5", "--mouse", "0.25,0.75"});
    ASSERT_EQ(run.status, 0) << run.output;
    // With more than one frame, the -o name itself is not written; each frame goes to a name with
    // a four-digit number from 0001 before the extension.
    EXPECT_FALSE(fs::exists(out("p.png")));
    const int reds[] = {128, 153, 179};
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        // Building the name as p-000 plus one digit only holds for frames 1 to 9.
        const ImageRef image = readPNG(folder_ / ("p-000" + std::to_string(frame + 1) + ".png"));
        ASSERT_TRUE(image);
        EXPECT_TRUE(near(pixel(image, 8, 8), {reds[frame], 64, 191, 255}));
    }
    // --frames is an exact count, so there is no fourth file.
    EXPECT_FALSE(fs::exists(out("p-0004.png")));
}

// picture.qtz draws an image file found beside it in the test data. The probes sit near the left
// and right edges at mid-height.
TEST_F(RenderTool, FindsImagesBesideTheComposition) {
    const ToolRun run = runTool({data("picture.qtz"), "-o", out("i.png"), "--size", "64x32"});
    ASSERT_EQ(run.status, 0) << run.output;
    const ImageRef image = readPNG(out("i.png"));
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(pixel(image, 2, 16), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(image, 61, 16), {0, 255, 0, 255}));
}

// The plasma example: with scale 0 every pixel shows the plasma's centre colour; as shipped, the
// picture varies across the frame.
TEST_F(RenderTool, RendersTheShippedPlasmaExample) {
    // GLIMRA_EXAMPLES names the folder of shipped example compositions.
    const std::string plasma = std::string(GLIMRA_EXAMPLES) + "/plasma.qtz";
    ToolRun run = runTool({plasma, "-o", out("flat.png"), "--size", "32x24", "--input", "scale=0"});
    ASSERT_EQ(run.status, 0) << run.output;
    const ImageRef flat = readPNG(out("flat.png"));
    ASSERT_TRUE(flat);
    // Two opposite corners and the centre must all show the same colour when scale is 0.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{31, 23}, std::pair{16, 12}}) {
        EXPECT_TRUE(near(pixel(flat, x, y), {128, 238, 17, 255})) << x << ", " << y;
    }

    run = runTool({plasma, "-o", out("plasma.png"), "--size", "320x240", "--time", "2"});
    ASSERT_EQ(run.status, 0) << run.output;
    const ImageRef image = readPNG(out("plasma.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 320);
    EXPECT_EQ(image->height(), 240);
    const Rgba corner = pixel(image, 0, 0);
    int differing = 0;
    // Samples a 40-pixel grid of 8 columns by 6 rows, 48 points including the corner itself. More
    // than 24 of them, over half, must differ from the corner, and every one must be opaque.
    for (int y = 0; y < 240; y += 40) {
        for (int x = 0; x < 320; x += 40) {
            differing += near(pixel(image, x, y), corner) ? 0 : 1;
            EXPECT_EQ(pixel(image, x, y)[3], 255);
        }
    }
    EXPECT_GT(differing, 24) << "a plasma is not one flat colour";
}

// The outputs after the last frame, in name order, exactly as a script reads them: JSON on standard
// output (and nothing else there), or an XML property list in a file.
TEST_F(RenderTool, PrintsThePublishedOutputsAfterTheLastFrame) {
    // --outputs json prints to standard output. Standard error is discarded so the comparison sees
    // only the JSON, whose keys come sorted by name.
    const std::string counter = write("clicks.qtz", clickCounter);
    const ToolRun json = runTool(
        {counter, "-o", out("c.png"), "--size", "8x8", "--mouse", "0.25,0.5", "--outputs", "json"},
        false);
    ASSERT_EQ(json.status, 0) << json.output;
    // pointerX of 0.25 is the x of --mouse. No event reached the Mouse patch, so clicks stays 0
    // and pressed is false.
    EXPECT_EQ(json.output, R"({
  "aHeld": false,
  "clicks": 0,
  "pointerX": 0.25,
  "pressed": false,
  "scrolled": 0,
  "typed": ""
}
)");
    // Printing the outputs does not replace the frame: the PNG is still written.
    EXPECT_TRUE(fs::exists(out("c.png")));

    // The second run has two frames, no --mouse, and writes the outputs into a file. Standard
    // error is kept this time, and it must be empty too.
    const ToolRun plist = runTool({counter, "-o", out("c.png"), "--size", "8x8", "--frames", "2",
                                   "--outputs", "plist:" + out("outputs.plist")});
    ASSERT_EQ(plist.status, 0) << plist.output;
    EXPECT_EQ(plist.output, "") << "the outputs went to the file";
    const std::string text = readText(out("outputs.plist"));
    const auto read = foundation::propertyListFromData(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.format, foundation::PropertyListFormat::XML);
    const foundation::Object& outputs = read.object;
    ASSERT_TRUE(outputs.dictionaryValue());
    EXPECT_EQ(outputs.dictionaryValue()->count(), 6U);
    // The counter's value is a Real in the property list even though the JSON printed it as the
    // integer 0. With no --mouse, the pointer's x reads 0.5.
    EXPECT_EQ(outputs.objectForKey("clicks").kind(), foundation::Kind::Real);
    EXPECT_EQ(outputs.objectForKey("clicks").doubleValue(), 0);
    EXPECT_EQ(outputs.objectForKey("pointerX").doubleValue(), 0.5);
    EXPECT_EQ(outputs.objectForKey("pressed").kind(), foundation::Kind::Boolean);
    EXPECT_EQ(*outputs.objectForKey("typed").stringValue(), "");
}

// Clicks counted by the composition itself. Events reach it one per frame: a click is a press and
// a release, so two clicks need four frames, and what the last frame could not take is reported.
TEST_F(RenderTool, SendsEventsOnePerFrame) {
    // Trace of the first case: frames 1 to 4 take press, release, press, release, so clicks is 2
    // and the pointer is where the second click was. With three frames the last release stays
    // queued; with two, both events of the second click do.
    const std::string counter = write("clicks.qtz", clickCounter);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> outputs;
        // nullptr means the combined output, standard error included, must be empty.
        const char* log; // on standard error, or nothing
    };
    // The keys case queues seven events: a press and a release for each of a, b and space, plus
    // one scroll. Six frames therefore leave the space's release queued while its text is already
    // typed. In the timed case, frames at 10 fps fall at 0, 0.1 and 0.2 s, so the press waits for
    // the third frame and its release stays queued.
    const Case cases[] = {
        {"two clicks",
         {"--frames", "4", "--event", "0:click:0.25,0.75", "--event", "0:click:0.5,0.5"},
         {R"("clicks": 2)", R"("pressed": false)", R"("pointerX": 0.5)"},
         nullptr},
        {"the second press on the last frame",
         {"--frames", "3", "--event", "0:click:0.25,0.75", "--event", "0:click:0.5,0.5"},
         {R"("clicks": 2)", R"("pressed": true)"},
         "1 event(s) were still queued"},
        {"one frame too few for the second click",
         {"--frames", "2", "--event", "0:click:0.25,0.75", "--event", "0:click:0.5,0.5"},
         {R"("clicks": 1)", R"("pressed": false)", R"("pointerX": 0.25)"},
         "2 event(s) were still queued"},
        {"events wait for their time",
         {"--frames", "3", "--fps", "10", "--event", "0.2:click:0.25,0.75"},
         {R"("clicks": 1)", R"("pressed": true)"},
         "1 event(s) were still queued"},
        {"a right click is not counted",
         {"--frames", "2", "--event", "0:rightclick:0.25,0.75"},
         {R"("clicks": 0)", R"("pointerX": 0.25)"},
         nullptr},
        {"keys and scrolling",
         {"--frames", "6", "--event", "0:key:a", "--event", "0:key:b", "--event", "0:scroll:0,-3",
          "--event", "0:key:space"},
         {R"("typed": "ab ")", R"("aHeld": false)", R"("scrolled": -3)", R"("clicks": 0)"},
         "1 event(s) were still queued"},
        {"a key held on the last frame",
         {"--frames", "1", "--event", "0:key:a"},
         {R"("typed": "a")", R"("aHeld": true)"},
         "1 event(s) were still queued"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes outputs.json in the shared folder, overwriting the previous case's
        // file, and its own arguments follow these fixed ones.
        std::vector<std::string> arguments = {counter,
                                              "-o",
                                              out("c.png"),
                                              "--size",
                                              "8x8",
                                              "--outputs",
                                              "json:" + out("outputs.json")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = runTool(arguments);
        ASSERT_EQ(run.status, 0) << run.output;
        const std::string json = readText(out("outputs.json"));
        // Each expected fragment only has to appear somewhere in the JSON, so a case checks just
        // the keys it cares about.
        for (const std::string& output : c.outputs) {
            EXPECT_NE(json.find(output), std::string::npos) << output << " in " << json;
        }
        if (c.log) {
            EXPECT_NE(run.output.find(c.log), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.output, "");
        }
    }
}

// The protocol inputs as the player fills them: the window's geometry from the frame size, the
// preferences from a property-list file or none.
TEST_F(RenderTool, FillsTheProtocolInputs) {
    // The preferences file's dictionary arrives in the application input under
    // applicationPreferences. The window input carries position 0, 0 and the --size as width and
    // height. The Splitters pass both through to the outputs unchanged.
    const std::string echo = write("echo.qtz", protocolEcho);
    const std::string preferences = write("prefs.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>clicks</key><integer>5</integer><key>name</key><string>Ada</string></dict></plist>
)");
    ToolRun run = runTool({echo, "-o", out("e.png"), "--size", "64x32", "--protocol", preferences,
                           "--outputs", "json"},
                          false);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, R"({
  "application": {
    "applicationPreferences": {
      "clicks": 5,
      "name": "Ada"
    }
  },
  "window": {
    "windowXPosition": 0,
    "windowYPosition": 0,
    "windowWidth": 64,
    "windowHeight": 32
  }
}
)");

    // An empty --protocol argument, kept as '' by quoted, still fills both inputs, with an empty
    // preferences dictionary.
    run = runTool(
        {echo, "-o", out("e.png"), "--size", "20x10", "--protocol", "", "--outputs", "json"},
        false);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(R"("applicationPreferences": {})"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(R"("windowWidth": 20)"), std::string::npos) << run.output;

    // Without --protocol the inputs hold nothing.
    run = runTool({echo, "-o", out("e.png"), "--size", "20x10", "--outputs", "json"}, false);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "{\n  \"application\": null,\n  \"window\": null\n}\n");
}

// A composition that clears the frame, with these attribute entries in its root dictionary.
std::string clearing(const std::string& attributes) {
    // The attributes are spliced into the root dictionary ahead of rootPatch, so they must be
    // complete key and value pairs. An empty string leaves a plain clearing composition.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>)" +
           attributes + R"(
  <key>rootPatch</key><dict><key>class</key><string>QCPatch</string><key>state</key><dict>
    <key>nodes</key><array>
      <dict><key>key</key><string>fill</string><key>class</key><string>Clear</string></dict>
    </array></dict></dict>
</dict></plist>
)";
}

// Without --size, the frame has the size the player gives the composition's window, in whole
// pixels; --size still wins.
TEST_F(RenderTool, RendersAtTheCompositionsOwnSize) {
    // Traces: a real height of 50.75 gives 50, the whole pixels below it. A string width of 48 is
    // read as a number. With no attributes, or with a width of 15 (too small) and a height that is
    // no number, the frame falls back to 512x384 for both sides.
    struct Case {
        const char* name;
        const char* attributes;
        std::vector<std::string> options;
        int width;
        int height;
    };
    const Case cases[] = {
        {"asked for",
         "<key>velorn.mt.width</key><real>100</real><key>velorn.mt.height</key><real>50.75</real>",
         {},
         100,
         50},
        {"as strings",
         "<key>velorn.mt.width</key><string>48</string><key>velorn.mt.height</key><integer>16</"
         "integer>",
         {},
         48,
         16},
        {"not given", "", {}, 512, 384},
        {"too small or no number",
         "<key>velorn.mt.width</key><real>15</real><key>velorn.mt.height</key><string>tall</"
         "string>",
         {},
         512,
         384},
        {"--size wins",
         "<key>velorn.mt.width</key><real>100</real><key>velorn.mt.height</key><real>50</real>",
         {"--size", "30x20"},
         30,
         20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites sized.qtz and s.png in place, so each case reads only its own
        // result.
        std::vector<std::string> arguments = {write("sized.qtz", clearing(c.attributes)), "-o",
                                              out("s.png")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(arguments);
        ASSERT_EQ(run.status, 0) << run.output;
        const ImageRef image = readPNG(out("s.png"));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
    }
}

// A uniform the Shader patch cannot feed is reported in one line, once over many frames, by the
// name it was declared with — an array, a structure or a uniform block as a whole, never by its
// elements or members — and a declaration hidden behind a macro still once.
TEST_F(RenderTool, ReportsEachUnfedUniformOnce) {
    // Besides its output, the fragment shader declares a mat4, a float array, a structure, a
    // uniform block and a mat2 behind the U macro, and none of these can get an input port.
    const std::string shader = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>rootPatch</key><dict><key>class</key><string>QCPatch</string>
<key>state</key><dict><key>nodes</key><array>
<dict><key>key</key><string>s</string><key>class</key><string>Shader</string><key>state</key><dict>
<key>fragmentShader</key><string>#define U uniform
uniform mat4 m;
uniform float weights[3];
struct Pair { float a; float b; };
uniform Pair pair;
uniform Block { vec4 tint; };
U mat2 hidden;
out vec4 fragColor;
void main() { fragColor = m[0] + vec4(weights[1] + pair.a + pair.b + hidden[0][0]) + tint; }
</string></dict></dict></array></dict></dict></dict></plist>
)";
    const ToolRun run = runTool(
        {write("shader.qtz", shader), "-o", out("s.png"), "--size", "8x8", "--frames", "3"});
    ASSERT_EQ(run.status, 0) << run.output;
    // Counts occurrences, resuming one character after each match.
    auto count = [&](const std::string& text) {
        std::size_t found = 0;
        for (std::size_t at = run.output.find(text); at != std::string::npos;
             at = run.output.find(text, at + 1)) {
            ++found;
        }
        return found;
    };
    // Five lines in all over three frames: one per uniform, each printed once rather than on every
    // frame.
    EXPECT_EQ(count("\n"), 5U) << run.output;
    // The mat4's report is checked in full, including the list of types that do get ports. The
    // others are matched only up to has no input port, except hidden, whose line has a different
    // ending.
    EXPECT_EQ(count("uniform m (mat4) has no input port; only float, int, bool, vec2, vec3, vec4 "
                    "and sampler2D uniforms have\n"),
              1U)
        << run.output;
    EXPECT_EQ(count("uniform weights (float array) has no input port"), 1U) << run.output;
    EXPECT_EQ(count("uniform pair (Pair) has no input port"), 1U) << run.output;
    EXPECT_EQ(count("uniform Block (block) has no input port"), 1U) << run.output;
    EXPECT_EQ(count("uniform hidden has no input port; it keeps its default value\n"), 1U)
        << run.output;
}

// Every level writes the same pixels; no compression writes every byte, "small" the least.
// The plasma is opaque, so its files hold no alpha.
TEST_F(RenderTool, CompressesAsAsked) {
    // Renders the same frame three times at time 1, with level 0, fast and small. The first
    // decoded image is kept to compare the others' pixels against.
    const std::string plasma = std::string(GLIMRA_EXAMPLES) + "/plasma.qtz";
    std::vector<std::uintmax_t> sizes;
    ImageRef first;
    for (const char* compression : {"0", "fast", "small"}) {
        SCOPED_TRACE(compression);
        const std::string file = out((std::string("p-") + compression + ".png").c_str());
        const ToolRun run = runTool(
            {plasma, "-o", file, "--size", "320x240", "--time", "1", "--compression", compression});
        ASSERT_EQ(run.status, 0) << run.output;
        const ImageRef image = readPNG(file);
        ASSERT_TRUE(image);
        if (first) {
            EXPECT_EQ(image->pixels(), first->pixels());
        } else {
            first = image;
        }
        sizes.push_back(fs::file_size(file));
    }
    // 320 × 240 × 3 = 230400 bytes of colour with no alpha. Level 0 stores them all, so its file
    // is larger. fast must come in under half of level 0, and small under fast.
    EXPECT_GT(sizes[0], 320U * 240 * 3) << "every byte of an opaque frame's colours";
    EXPECT_LT(sizes[1], sizes[0] / 2);
    EXPECT_LT(sizes[2], sizes[1]);
}

// The exit status is 0 for help, 2 for a usage error found before rendering, and 1 when a file
// cannot be read or written. Each message only has to appear somewhere in the combined output.
TEST_F(RenderTool, ExplainsFailuresWithTheirStatus) {
    { std::ofstream(out("junk.qtz")) << "this is no property list"; }
    const std::string echo = write("echo.qtz", protocolEcho);
    // huge.qtz asks for its own size of 16384 by 99999, with no --size given to override it.
    const std::string huge =
        write("huge.qtz",
              clearing("<key>velorn.mt.width</key><real>16384</real><key>velorn.mt.height</key>"
                       "<real>99999</real>"));
    // A valid property list whose root is an array, not a dictionary.
    const std::string list = write("list.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><integer>1</integer></array></plist>
)");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // A trailing unknown option with no value is still reported as unknown. For the numbered
    // sequence, the error names the first numbered file, x-0001.png. /dev/full makes the write
    // fail with no space left on the device.
    const Case cases[] = {
        {"help", {"--help"}, 0, "Usage: glimra-render COMPOSITION -o OUT.png"},
        {"no arguments", {}, 2, "glimra-render: no composition given"},
        {"bad size", {data("pulse.qtz"), "-o", out("x.png"), "--size", "big"}, 2, "--size"},
        {"size beyond the GPU",
         {data("pulse.qtz"), "-o", out("x.png"), "--size", "100000x8"},
         2,
         "glimra-render: --size 100000x8, larger than this GPU renders: at most "},
        {"unknown option",
         {data("pulse.qtz"), "-o", out("x.png"), "--colour", "red"},
         2,
         "glimra-render: unknown option --colour (see --help)"},
        {"unknown option last",
         {data("pulse.qtz"), "-o", out("x.png"), "--colour"},
         2,
         "glimra-render: unknown option --colour (see --help)"},
        {"unknown input",
         {data("gradient.qtz"), "-o", out("x.png"), "--input", "nope=1"},
         2,
         "no published input \"nope\" (it publishes: brightness)"},
        {"missing composition", {out("missing.qtz"), "-o", out("x.png")}, 1, "cannot read"},
        {"own size too large",
         {huge, "-o", out("x.png")},
         2,
         huge + " asks for 16384x16384 pixels, more than 67108864 in all; give a --size"},
        {"protocol not declared",
         {data("pulse.qtz"), "-o", out("x.png"), "--protocol", ""},
         2,
         "--protocol: " + data("pulse.qtz") +
             " does not declare the protocol velorn.MoirantApplication"},
        {"missing preferences",
         {echo, "-o", out("x.png"), "--protocol", out("none.plist")},
         2,
         "--protocol: cannot read " + out("none.plist")},
        {"preferences no property list",
         {echo, "-o", out("x.png"), "--protocol", out("junk.qtz")},
         2,
         "--protocol: " + out("junk.qtz") + " is no property list"},
        {"preferences no dictionary",
         {echo, "-o", out("x.png"), "--protocol", list},
         2,
         "--protocol: " + list + " holds no dictionary of preferences"},
        {"a folder", {folder_.string(), "-o", out("x.png")}, 1, "it is a folder"},
        {"not a composition", {out("junk.qtz"), "-o", out("x.png")}, 1, "is not a composition"},
        {"unwritable output",
         {data("pulse.qtz"), "-o", out("no/such/folder/x.png"), "--size", "8x8"},
         1,
         "cannot write"},
        {"unwritable sequence",
         {data("pulse.qtz"), "-o", out("no/such/folder/x.png"), "--size", "8x8", "--frames", "3"},
         1,
         "glimra-render: cannot write " + out("no/such/folder/x-0001.png") +
             ": No such file or directory\n"},
        {"a full device",
         {data("pulse.qtz"), "-o", "/dev/full", "--size", "64x64"},
         1,
         "glimra-render: cannot write /dev/full: No space left on device\n"},
        {"bad compression",
         {data("pulse.qtz"), "-o", out("x.png"), "--compression", "13"},
         2,
         "glimra-render: --compression wants fast, small or a level from 0 to 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    // No case leaves x.png in the folder, whether it failed before rendering or while writing.
    EXPECT_FALSE(fs::exists(out("x.png")));
}

} // namespace
} // namespace glimra::engine::render
