/*
 * Turns glimra-play's arguments into a ParsedCommandLine. Its own options fill fields of
 * PlayOptions, the player's launch switches are copied through with their values, and the one
 * argument that is no option becomes the composition. Parsing stops at the first --help or the
 * first problem, and main prints helpText for Action::Help.
 */
#include "tools/glimra-play/options.h"

#include <array>

namespace glimra::play {

const char* const helpText =
    R"(glimra-play: play a composition in a player window, without packing it by hand.

Usage:
  glimra-play COMPOSITION [--watch] [--plugin X.plugin]... [--identifier ID]
              [--screen NAME|INDEX] [-platform NAME] [-display DISPLAY]
  glimra-play --help

The composition is checked and packed as glimra-pack packs it, into a bundle of its own in a
temporary folder that is removed when the player ends, and played there by the same player
a packed application runs. Files it names by a relative path (images) are found beside
the composition file.

Options:
  COMPOSITION           the composition file (XML or binary property list)
  --watch               play each new version of the composition, and of the images it names
                        by path, as soon as it is saved, in the same window; a version that
                        does not load is reported and the last good one goes on playing
  --plugin X.plugin     a patch plug-in bundle the composition needs; once per plug-in
  --identifier ID       the bundle identifier, which names the file the composition's
                        preferences are kept in (default: org.glimra.play.NAME, NAME being the
                        composition file's name without its extension)
  --screen NAME|INDEX   the screen the window opens on and full screen covers: a screen's
                        name (an X output or monitor name) or its index, 0 being the main
                        screen (default: the screen GLIMRA_SCREEN names, else the main screen)
  -platform NAME        the window system: qt (the desktop, the default) or headless
  -display DISPLAY      the X display to open the window on (default: $DISPLAY)
  --help                show this text

Exit status: the player's (0 when the composition or the user quits it), 1 when the
composition or a plug-in is at fault, 2 for a command line that cannot be understood.
)";

namespace {

// The player's options that take a value: a name, and whether "--name" and "-name=VALUE" forms
// are understood too.
constexpr std::array<std::string_view, 3> playerSwitches{"platform", "screen", "display"};

// The switch an argument names ("-platform", "--screen=1" name "platform" and "screen"), or
// empty when it is none of the player's.
std::string_view playerSwitch(std::string_view argument, bool& hasValue) {
    // "--" is tested before "-" because every "--" argument also starts with "-", so "--screen"
    // and "-screen" both name "screen".
    if (argument.starts_with("--")) {
        argument.remove_prefix(2);
    } else if (argument.starts_with("-")) {
        argument.remove_prefix(1);
    } else {
        return {};
    }
    // With no '=', substr(0, npos) keeps the whole rest: "-platform" names "platform" with
    // hasValue false, while "--screen=1" names "screen" with hasValue true.
    const std::size_t equals = argument.find('=');
    hasValue = equals != std::string_view::npos;
    const std::string_view name = argument.substr(0, equals);
    for (std::string_view known : playerSwitches) {
        // "-display=X" is not Qt's spelling; only the platform switches take "=".
        if (name == known && !(hasValue && known == "display")) {
            return known;
        }
    }
    // A rejected "-display=X" ends here too, and parseCommandLine then reports it as an unknown
    // option.
    return {};
}

} // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
    ParsedCommandLine result;
    PlayOptions& options = result.options;
    std::vector<std::string> positional;
    // Sets the action and message and answers a copy of result, so each caller returns it at once;
    // the options gathered so far go along, but Action::Error marks them as not to be used.
    const auto fail = [&result](std::string error) {
        result.action = ParsedCommandLine::Action::Error;
        result.error = std::move(error);
        return result;
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Taking a value advances i, so the loop does not read that argument again; at the last
        // argument it answers nullopt and leaves i alone.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) {
                return std::nullopt;
            }
            return std::string(arguments[++i]);
        };
        bool hasValue = false;
        // Help wins only over what comes after it: "--bogus --help" fails on "--bogus" before
        // "--help" is reached.
        if (argument == "--help" || argument == "-h") {
            result.action = ParsedCommandLine::Action::Help;
            return result;
        } else if (argument == "--watch") {
            options.watch = true;
        } else if (argument == "--plugin" || argument == "--identifier") {
            const std::optional<std::string> given = value();
            if (!given) {
                return fail(std::string(argument) + " needs a value");
            }
            if (argument == "--plugin") {
                options.plugIns.push_back(*given);
            } else {
                options.identifier = *given;
            }
        } else if (const std::string_view name = playerSwitch(argument, hasValue); !name.empty()) {
            // The switch is kept as written, so "--screen=1" is handed on as one argument, and
            // "-screen 1" as two.
            options.playerArguments.emplace_back(argument);
            if (!hasValue) {
                const std::optional<std::string> given = value();
                if (!given) {
                    return fail(std::string(argument) + " needs a value");
                }
                options.playerArguments.push_back(*given);
            }
        } else if (argument.starts_with("-") && argument != "-") {
            return fail("unknown option " + std::string(argument));
        } else {
            positional.emplace_back(argument);
        }
    }
    // Checked only after the loop, so an unknown option is reported before a missing or second
    // composition; "a.qtz b.qtz" fails here.
    if (positional.size() != 1) {
        return fail(positional.empty() ? "no composition given"
                                       : "more than one composition given");
    }
    // Kept as given; main makes it absolute afterwards.
    options.composition = positional.front();
    result.action = ParsedCommandLine::Action::Play;
    return result;
}

} // namespace glimra::play
