#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// glimra-play's command line.

namespace glimra::play {

struct PlayOptions {
    std::string composition;               // the composition file
    bool watch = false;                    // play each new version as the file changes
    std::vector<std::string> plugIns;      // *.plugin bundles, as glimra-pack --plugin takes them
    std::optional<std::string> identifier; // names the preferences file
    // The player's own launch options (-platform, --screen, -display), handed on as given.
    std::vector<std::string> playerArguments;
};

struct ParsedCommandLine {
    enum class Action { Play, Help, Error };
    Action action = Action::Error;
    PlayOptions options;
    std::string error; // with Action::Error: what is wrong, one line
};

// Reads the arguments after the program's name.
ParsedCommandLine parseCommandLine(const std::vector<std::string_view>& arguments);

// The --help text.
extern const char* const helpText;

} // namespace glimra::play
