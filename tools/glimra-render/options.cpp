/*
 * Turns glimra-render's argument list into an Options value, checking each value as it is read and
 * then the set as a whole, and derives each frame's time and file name from the result. Numbers go
 * through parseNumber and pairs through parsePair. --event values go through parseEvent, which
 * checks keys with isOneCharacter and isKeyName. The first mistake stops parsing with a one-line
 * reason, and usage returns the help text.
 */
#include "tools/glimra-render/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace glimra::render_tool {
namespace {

// Accepts only text that from_chars reads whole. "12" gives 12, while "", "12px" (stop short of
// the end) and " 12" fail, as does a leading '+', which from_chars does not take.
template <class Number> std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    if (text.empty() || failure != std::errc() || stop != end) {
        return std::nullopt;
    }
    // from_chars reads "inf" and "nan" for floating types. Refusing them keeps every time, rate
    // and coordinate finite, so later sums and comparisons, such as the event check in
    // parseOptions, stay meaningful.
    if constexpr (std::is_floating_point_v<Number>) {
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
    }
    return value;
}

// "A<sep>B" into two numbers.
template <class Number>
std::optional<std::pair<Number, Number>> parsePair(std::string_view text, char separator) {
    // Splits at the first separator only, so "3x4x5" leaves "4x5" as the second half, which fails;
    // a missing half, as in "x4", fails as an empty number.
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const auto first = parseNumber<Number>(text.substr(0, at));
    const auto second = parseNumber<Number>(text.substr(at + 1));
    if (!first || !second) {
        return std::nullopt;
    }
    return std::pair{*first, *second};
}

// Whether text is one UTF-8 encoded character.
bool isOneCharacter(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    // Takes the sequence length from the lead byte, refusing continuation bytes, C0, C1 and
    // anything from F5 up, and then the text must be exactly that long. "é" (C3 A9) gives 2 and
    // passes, while "ab" gives 1 against a size of 2 and fails.
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80                     ? 1
                               : (lead >= 0xC2 && lead < 0xE0) ? 2
                               : (lead >= 0xE0 && lead < 0xF0) ? 3
                               : (lead >= 0xF0 && lead < 0xF5) ? 4
                                                               : 0;
    if (length == 0 || text.size() != length) {
        return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            return false;
        }
    }
    return true;
}

// Walks keyNames piece by piece, split at ", ", comparing exactly: "up" matches, "Up" and "up " do
// not. After the last name end is the size, so at jumps past it and the loop ends.
bool isKeyName(std::string_view name) {
    const std::string_view names = keyNames;
    std::size_t at = 0;
    while (at < names.size()) {
        std::size_t end = names.find(", ", at);
        end = end == std::string_view::npos ? names.size() : end;
        if (names.substr(at, end - at) == name) {
            return true;
        }
        at = end + 2;
    }
    return false;
}

// "TIME:KIND:ARGUMENT".
std::optional<EventRequest> parseEvent(std::string_view text, std::string* reason) {
    // Only the first two colons split the text, so the argument may itself hold colons: "1:key::"
    // asks for the key ":" at 1 s. With no first colon the second search is skipped and both stay
    // npos.
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) {
        *reason = "wants TIME:KIND:ARGUMENT";
        return std::nullopt;
    }
    EventRequest event;
    const auto time = parseNumber<double>(text.substr(0, first));
    if (!time) {
        *reason = "wants a time in seconds before the first colon";
        return std::nullopt;
    }
    event.time = *time;
    const std::string_view kind = text.substr(first + 1, second - first - 1);
    const std::string_view argument = text.substr(second + 1);
    // "key" is tested before any pair parsing, so a key argument such as "," is never read as
    // coordinates.
    if (kind == "key") {
        if (!isOneCharacter(argument) && !isKeyName(argument)) {
            *reason = std::string("key wants one character or one of ") + keyNames;
            return std::nullopt;
        }
        event.kind = EventKind::Key;
        event.key = argument;
        return event;
    }
    if (kind != "click" && kind != "rightclick" && kind != "scroll") {
        *reason = "knows the kinds key, click, rightclick and scroll";
        return std::nullopt;
    }
    // For "0.5:click:0.25,0.75" this gives x 0.25 and y 0.75 at 0.5 s. For scroll the two numbers
    // are deltas in points, and no range is enforced on either.
    const auto pair = parsePair<double>(argument, ',');
    if (!pair) {
        *reason = std::string(kind) + (kind == "scroll" ? " wants DX,DY" : " wants X,Y");
        return std::nullopt;
    }
    event.kind = kind == "click"        ? EventKind::Click
                 : kind == "rightclick" ? EventKind::RightClick
                                        : EventKind::Scroll;
    event.x = pair->first;
    event.y = pair->second;
    return event;
}

} // namespace

// Each option takes the next argument as its value, whatever it looks like, so "--time -1" works.
// A repeated option replaces the earlier value, except --input and --event, which append. Checks
// that need every argument (one composition, an output, --fps with --frames, event times) run
// after the loop.
std::optional<Options> parseOptions(const std::vector<std::string>& arguments, std::string* error) {
    Options options;
    auto fail = [error](std::string reason) -> std::optional<Options> {
        *error = std::move(reason);
        return std::nullopt;
    };
    std::vector<std::string> positional;
    bool fpsGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Arguments after the help flag are not read; a mistake before it has already failed.
        if (argument == "-h" || argument == "--help") {
            options.help = true;
            return options;
        }
        if (argument.size() < 2 || argument[0] != '-') {
            positional.push_back(argument);
            continue;
        }
        static constexpr std::string_view withValues[] = {
            "-o",      "--output", "--size",  "--time",     "--frames",  "--fps",
            "--mouse", "--input",  "--event", "--protocol", "--outputs", "--compression",
        };
        // Every known option takes a value, so one list tells both whether an option is known and
        // that a value must follow.
        if (std::find(std::begin(withValues), std::end(withValues), argument) ==
            std::end(withValues)) {
            return fail("unknown option " + argument + " (see --help)");
        }
        if (i + 1 >= arguments.size()) {
            return fail(argument + " needs a value");
        }
        const std::string& value = arguments[++i];
        if (argument == "-o" || argument == "--output") {
            options.output = value;
        } else if (argument == "--size") {
            const auto size = parsePair<int>(value, 'x');
            // The product is taken in long long so two large ints cannot overflow before the
            // comparison. 8192x8192 is 67108864 pixels, exactly maxPixels and accepted, while
            // 8193x8192 is refused.
            if (!size || size->first < 1 || size->second < 1 ||
                static_cast<long long>(size->first) * size->second > maxPixels) {
                return fail("--size wants WIDTHxHEIGHT in pixels, at most " +
                            std::to_string(maxPixels) + " pixels in all, not \"" + value + "\"");
            }
            options.size = Options::Size{size->first, size->second};
        } else if (argument == "--time") {
            const auto time = parseNumber<double>(value);
            if (!time) {
                return fail("--time wants a number of seconds, not \"" + value + "\"");
            }
            options.time = *time;
        } else if (argument == "--frames") {
            const auto frames = parseNumber<int>(value);
            if (!frames || *frames < 1 || *frames > maxFrames) {
                return fail("--frames wants a count from 1 to " + std::to_string(maxFrames) +
                            ", not \"" + value + "\"");
            }
            options.frames = *frames;
        } else if (argument == "--fps") {
            const auto fps = parseNumber<double>(value);
            // parseNumber has already refused NaN and infinities, so this leaves a finite rate
            // above 0 for frameTime to divide by.
            if (!fps || *fps <= 0) {
                return fail("--fps wants a positive number, not \"" + value + "\"");
            }
            options.fps = *fps;
            fpsGiven = true;
        } else if (argument == "--mouse") {
            const auto mouse = parsePair<double>(value, ',');
            if (!mouse) {
                return fail("--mouse wants X,Y (0 to 1 across the frame), not \"" + value + "\"");
            }
            options.mouseX = mouse->first;
            options.mouseY = mouse->second;
        } else if (argument == "--input") {
            const std::size_t equals = value.find('=');
            // Splits at the first '=', so "a=b=c" sets a to "b=c" and "a=" sets an empty value;
            // only an empty key or a missing '=' fails.
            if (equals == std::string::npos || equals == 0) {
                return fail("--input wants KEY=VALUE, not \"" + value + "\"");
            }
            options.inputs.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else if (argument == "--event") {
            std::string reason;
            auto event = parseEvent(value, &reason);
            if (!event) {
                return fail("--event " + reason + ", not \"" + value + "\"");
            }
            options.events.push_back(std::move(*event));
        } else if (argument == "--protocol") {
            options.protocolPreferences = value;
        } else if (argument == "--outputs") {
            // Without a colon, substr takes the whole value as the format and file stays empty,
            // meaning standard output. "plist:out.plist" writes to out.plist, while "json:" and
            // "xml" fail; the format chosen before the check only matters once the check passes.
            const std::size_t colon = value.find(':');
            const std::string format = value.substr(0, colon);
            OutputsRequest request;
            request.format = format == "plist" ? OutputsFormat::PropertyList : OutputsFormat::JSON;
            if (colon != std::string::npos) {
                request.file = value.substr(colon + 1);
            }
            if ((format != "json" && format != "plist") ||
                (colon != std::string::npos && request.file.empty())) {
                return fail("--outputs wants json or plist, with :FILE to write to a file, not \"" +
                            value + "\"");
            }
            options.outputs = std::move(request);
        } else if (argument == "--compression") {
            const auto level = parseNumber<int>(value);
            // "fast" maps to level 1 and "small" to 12; the names are tested first, and
            // parseNumber fails on them anyway.
            if (value == "fast" || value == "small") {
                options.compression = value == "fast" ? fastCompression : smallCompression;
            } else if (level && *level >= 0 && *level <= maxCompression) {
                options.compression = *level;
            } else {
                return fail("--compression wants fast, small or a level from 0 to " +
                            std::to_string(maxCompression) + ", not \"" + value + "\"");
            }
        }
    }
    if (positional.size() != 1) {
        return fail(positional.empty()
                        ? "no composition given (see --help)"
                        : "one composition at a time, not " + std::to_string(positional.size()));
    }
    options.composition = positional.front();
    if (options.output.empty()) {
        return fail("no output file given: -o OUT.png");
    }
    // options.frames is set only by --frames, so a rate given for a single image is refused.
    if (fpsGiven && !options.frames) {
        return fail("--fps applies to --frames");
    }
    // Without --frames the only frame is frame 0 at options.time. With --time 1 --frames 3 --fps 2
    // the last is frame 2 at 1 + 2/2 = 2 s, so an event at 2.5 s is refused.
    const double last = frameTime(options, options.frames.value_or(1) - 1);
    for (const EventRequest& event : options.events) {
        if (event.time > last) {
            char times[96];
            std::snprintf(times, sizeof times, "at %g s comes after the last frame (at %g s)",
                          event.time, last);
            return fail(std::string("--event ") + times + "; render more --frames");
        }
    }
    return options;
}

// fps is a double, so frame / fps divides in floating point: frame 3 at 30 fps after --time 1
// gives 1.1 s.
double frameTime(const Options& options, int frame) {
    return options.time + frame / options.fps;
}

std::string frameFileName(const Options& options, int frame) {
    if (!options.frames) {
        return options.output;
    }
    const std::string& output = options.output;
    const std::size_t slash = output.rfind('/');
    // The number goes before the last dot of the file name. It goes at the end when there is no
    // dot, when the only dot lies in a directory, or when the dot starts the name: "out/shot.png"
    // gives "out/shot-0001.png", "a.d/shot" gives "a.d/shot-0001" and "dir/.png" gives
    // "dir/.png-0001".
    std::size_t dot = output.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        dot = output.size();
    }
    char number[16];
    // Names count from 1 and pad to four digits; larger numbers grow, 100000 giving "-100000",
    // which fits the buffer.
    std::snprintf(number, sizeof number, "-%04d", frame + 1);
    return output.substr(0, dot) + number + output.substr(dot);
}

std::string usage() {
    return R"(Usage: glimra-render COMPOSITION -o OUT.png [options]

Renders a composition off-screen, with no display, into PNG images. COMPOSITION may also be
an application bundle made by glimra-pack (Name.app): its composition is rendered, with the
images the bundle carries.

Options:
  -o, --output FILE    the PNG to write (required)
  --size WxH           frame size in pixels (default: the composition's own width and
                       height, as the player opens its window)
  --time SECONDS       time of the (first) frame (default 0)
  --frames N           render N frames into numbered files: OUT-0001.png, OUT-0002.png, ...
  --fps F              frames per second for --frames (default 30)
  --mouse X,Y          pointer position, 0 to 1 across the frame from the lower-left corner
                       (default 0.5,0.5)
  --input KEY=VALUE    set a published input (repeatable); the value converts to the
                       input's type as a connection would
  --event TIME:KIND:ARGUMENT
                       send an input event at TIME seconds (repeatable); KIND is
                         key:C          a key pressed and released: one character, or
                                        space, return, tab, escape, delete, up, down,
                                        left or right
                         click:X,Y      the left button pressed and released at X,Y (0 to 1
                                        across the frame, like --mouse); the pointer stays
                                        there
                         rightclick:X,Y the same with the right button
                         scroll:DX,DY   a scroll by DX,DY points
                       A press and its release are two events. Events wait in a queue from
                       their time on and reach the composition one per frame, in order, as in
                       the player; every event must come by the last frame
  --protocol PREFS     fill the application protocol's inputs as the player does: the window
                       at 0,0 with the frame's size, and "applicationPreferences" from PREFS,
                       a property-list file holding a dictionary ('' for none)
  --outputs FORMAT[:FILE]
                       after the last frame, write the published outputs as "json" or "plist"
                       (an XML property list) to standard output, or to FILE
  --compression fast|small|LEVEL
                       how hard to compress the PNG files: "fast" (the default, level 1) for
                       sequences; "small" gives the smallest files (a third to a half smaller,
                       at seconds a 1080p frame); or a level from 0 (none) to 12 (= small)
  -h, --help           show this help

Frames are compressed and written on other threads while the next frame renders; the program
ends once every frame is written.

Exit status: 0 on success, 1 when the composition cannot be read or rendered or an image
cannot be written (each such file is named), 2 for a mistake on the command line, found before anything is rendered: an
unknown option, a value that does not fit its option, a size this GPU cannot render, an input
the composition does not publish, --protocol for a composition that does not declare the
protocol or with preferences that cannot be read.
)";
}

} // namespace glimra::render_tool
