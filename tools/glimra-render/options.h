#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The command line of glimra-render.

namespace glimra::render_tool {

enum class OutputsFormat { JSON, PropertyList };

struct OutputsRequest {
    OutputsFormat format = OutputsFormat::JSON;
    std::string file;

    friend bool operator==(const OutputsRequest&, const OutputsRequest&) = default;
};

// An input event asked for with --event: "TIME:KIND:ARGUMENT".
enum class EventKind { Key, Click, RightClick, Scroll };

struct EventRequest {
    double time = 0;
    EventKind kind = EventKind::Key;
    std::string key; // Key: one character, or a key name (see keyNames)
    double x = 0;    // Click, RightClick: 0..1 across the frame; Scroll: the deltas in points
    double y = 0;

    friend bool operator==(const EventRequest&, const EventRequest&) = default;
};

// The key names --event understands besides single characters.
inline constexpr const char* keyNames = "space, return, tab, escape, delete, up, down, left, right";

// --compression: "fast" (the default) writes image sequences quickly; "small" writes the
// smallest files, slowly; a number is a level from 0 (no compression) to maxCompression.
inline constexpr int fastCompression = 1;
inline constexpr int smallCompression = 12;
inline constexpr int maxCompression = 12;

struct Options {
    std::string composition;
    std::string output;
    // The frame size in pixels from --size; without it, the composition's own width and height.
    struct Size {
        int width = 0;
        int height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };
    std::optional<Size> size;
    // Time of the first frame, in seconds.
    double time = 0;
    // With --frames, that many frames are rendered, 1/fps seconds apart, into numbered files.
    std::optional<int> frames;
    double fps = 30;
    // The pointer, 0..1 across the frame from the lower-left corner.
    double mouseX = 0.5;
    double mouseY = 0.5;
    // Published inputs, in the order given.
    std::vector<std::pair<std::string, std::string>> inputs;
    // With --outputs, the published outputs after the last frame, in this format, to this file
    // (empty: standard output).
    std::optional<OutputsRequest> outputs;
    // With --protocol, the protocol inputs are filled as the player fills them, with the
    // preferences read from this property-list file (empty: no preferences).
    std::optional<std::string> protocolPreferences;
    // Input events, in the order given.
    std::vector<EventRequest> events;
    // The PNG compression level, 0 to maxCompression.
    int compression = fastCompression;
    bool help = false;
};

// Bounds on what a command line may ask for.
inline constexpr int maxFrames = 100000;
inline constexpr long long maxPixels = 64LL << 20;

// Parses the arguments after the program name. On a mistake answers nothing and puts a one-line
// reason in *error.
std::optional<Options> parseOptions(const std::vector<std::string>& arguments, std::string* error);

// The time of a frame, counted from 0.
double frameTime(const Options& options, int frame);

// The file a frame (counted from 0) goes to: the output itself without --frames; with --frames,
// the output's name with "-0001" (counted from 1) before its extension.
std::string frameFileName(const Options& options, int frame);

// What --help prints.
std::string usage();

} // namespace glimra::render_tool
