// glimra-pack: makes an application bundle of a composition, or gets the composition back out.
#include "engine/runtime_classes.h"
#include "platform/foundation/path.h"
#include "startup/plugin_loading.h"
#include "tools/glimra-pack/pack.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Exit status for a command line that cannot be understood, as the help text states; report
// supplies 0 and 1 for the other outcomes.
constexpr int usageError = 2;

// Printed unchanged to stdout by --help or -h. The bundle layout, checks and defaults it describes
// are the ones pack.cpp carries out, so it has to follow any change there.
const char* const helpText = R"(glimra-pack: turn a composition into a Linux application bundle.

Usage:
  glimra-pack COMPOSITION -o Name.app [--plugin X.plugin]... [--name N]
              [--identifier ID] [--help-url URL] [--force] [--no-check]
  glimra-pack --unpack Name.app -o COMPOSITION [--force] [--raw]
  glimra-pack --help

Packing writes Name.app, an application bundle holding the player, the composition
(scrambled) and its plug-ins, and beside it Name.desktop, a desktop-entry launcher for it:

  Name.app/Contents/Info.plist               name, identifier, help address
  Name.app/Contents/Linux/N                  the player, named after the application
  Name.app/Contents/Resources/.stub.qtz      the composition, scrambled
  Name.app/Contents/Resources/MainMenu.plist the main interface: controller and menus
  Name.app/Contents/Resources/...            the images the composition loads by path
  Name.app/Contents/PlugIns/X.plugin         each plug-in given with --plugin

Start the application by running Name.app/Contents/Linux/N, or install the launcher:
  cp Name.desktop ~/.local/share/applications/
The launcher holds the bundle's absolute path: pack again (or edit it) after moving the bundle.

Before writing anything the composition is checked: it must be an XML or binary property
list whose root dictionary holds a "rootPatch", every patch class it names must be a
built-in patch or come from one of the given plug-ins, and the engine must load it. Every
image it loads by path must be a file in the composition's folder or below it, named
relative to the composition (images/logo.png): it is carried at the same place under the
bundle's Resources. Every shader must compile (off-screen, as the player compiles it; the
compiler's log is shown). Each problem is reported on its own line and nothing is written.

Options:
  COMPOSITION         the composition file (XML or binary property list)
  -o PATH             the bundle to write (packing) or the composition file to write
                      (unpacking)
  --plugin X.plugin   a patch plug-in bundle to carry; give it once per plug-in
  --name N            the application's name: its executable, its CFBundleName and the
                      launcher's title (default: the bundle's name without ".app")
  --identifier ID     the bundle identifier, reverse-DNS, which also names the file its
                      user preferences are kept in (default: org.glimra.app.N)
  --help-url URL      the address the Help menu opens
  --force             replace an existing bundle, launcher or composition file; without it
                      nothing that exists is overwritten, and --force never replaces anything
                      but a bundle or a file
  --no-check          do not compile the shaders (for a machine without OpenGL)
  --unpack Name.app   write the bundle's composition to -o, exactly the bytes packed,
                      once they load as a composition
  --raw               with --unpack, write the bytes even when they do not load (a damaged
                      bundle)
  --help              show this text

The player copied into the bundle is glimra-player beside glimra-pack, or the executable
that the environment variable GLIMRA_PLAYER names.

Exit status: 0 on success, 1 when the composition, a plug-in or a file is at fault,
2 for a command line that cannot be understood.
)";

// Writes the problem and a pointer to --help on stderr, then returns 2, so main can return the
// call's result directly.
int usage(const std::string& problem) {
    std::fprintf(stderr, "glimra-pack: %s\nRun glimra-pack --help for how to use it.\n",
                 problem.c_str());
    return usageError;
}

// Prints every problem on its own line and returns 0 only for an empty list, otherwise 1. One call
// both reports and picks the exit status.
int report(const glimra::pack::Problems& problems) {
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "glimra-pack: %s\n", problem.c_str());
    }
    return problems.empty() ? 0 : 1;
}

// glimra-player beside this program, unless GLIMRA_PLAYER names another.
std::string playerPath() {
    if (const char* player = std::getenv("GLIMRA_PLAYER"); player != nullptr && *player != '\0') {
        return player;
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("glimra-player") : (self.parent_path() / "glimra-player").string();
}

} // namespace

// Every argument is parsed before anything is done. The mode is then chosen: --unpack runs unpack,
// and anything else packs.
int main(int argc, char** argv) {
    // argv[0], the program's own name, is skipped.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    glimra::pack::PackOptions pack;
    glimra::pack::UnpackOptions unpack;
    std::optional<std::string> bundleToUnpack;
    std::optional<std::string> output;
    std::vector<std::string> positional;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Takes the next argument as the current option's value and advances i past it, so the
        // value is never read as an option itself. For example, "-o --force" makes the output
        // "--force". It returns false only when the option is the last argument.
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= arguments.size()) {
                return false;
            }
            into = std::string(arguments[++i]);
            return true;
        };
        bool ok = true;
        // --help ends the run with 0 wherever it appears, unless an earlier argument has already
        // ended it with an error.
        if (argument == "--help" || argument == "-h") {
            std::fputs(helpText, stdout);
            return 0;
        } else if (argument == "-o") {
            ok = value(output);
        } else if (argument == "--unpack") {
            ok = value(bundleToUnpack);
        } else if (argument == "--plugin") {
            // Each --plugin appends one entry, so repeating it carries several plug-ins.
            std::optional<std::string> plugIn;
            ok = value(plugIn);
            if (ok) {
                pack.plugIns.push_back(*plugIn);
            }
        } else if (argument == "--name") {
            ok = value(pack.name);
        } else if (argument == "--identifier") {
            ok = value(pack.identifier);
        } else if (argument == "--help-url") {
            ok = value(pack.helpURL);
        } else if (argument == "--force") {
            // Both option sets get it because the mode is known only after the loop.
            pack.force = unpack.force = true;
        } else if (argument == "--raw") {
            unpack.raw = true;
        } else if (argument == "--no-check") {
            pack.checkShaders = false;
        } else if (argument.starts_with("-") && argument != "-") {
            return usage("unknown option " + std::string(argument));
        } else {
            positional.emplace_back(argument);
        }
        // Checked after the whole chain so that every value-taking option shares one message;
        // "glimra-pack c.qtz -o" gives "-o needs a value".
        if (!ok) {
            return usage(std::string(argument) + " needs a value");
        }
    }
    // Unpacking refuses every setting that only packing uses. --no-check is detected through
    // checkShaders being false; --force is shared, so it is not refused.
    if (bundleToUnpack) {
        if (!positional.empty() || !pack.plugIns.empty() || pack.name || pack.identifier ||
            pack.helpURL || !pack.checkShaders) {
            return usage("--unpack takes only -o, --force and --raw");
        }
        if (!output) {
            return usage("no output given (-o)");
        }
        unpack.bundle = *bundleToUnpack;
        unpack.output = *output;
        return report(glimra::pack::unpack(unpack));
    }
    if (unpack.raw) {
        return usage("--raw goes with --unpack only");
    }
    // Packing takes exactly one positional argument, the composition.
    if (positional.size() != 1) {
        return usage(positional.empty() ? "no composition given"
                                        : "more than one composition given");
    }
    if (!output) {
        return usage("no output given (-o)");
    }
    pack.composition = positional.front();
    pack.output = *output;
    pack.player = playerPath();

    // The check loads the composition the way the player will: under the player's plug-in
    // policy, so plug-ins installed for the user do not hide a class the bundle lacks.
    glimra::engine::registerEngineClasses();
    glimra::startup::installPlugInPolicy();
    const glimra::pack::Problems problems = glimra::pack::pack(pack);
    if (problems.empty()) {
        // The launcher path is built the way pack builds it: the output's folder plus its stem.
        // For example, "out/Demo.app" prints "out/Demo.desktop". The path is shown as given, not
        // made absolute.
        std::printf("Wrote %s and its launcher %s.desktop\n", pack.output.c_str(),
                    (std::filesystem::path(pack.output).parent_path() /
                     std::filesystem::path(pack.output).stem())
                        .c_str());
    }
    // Reports the problems, if any, and turns the list into the exit status.
    return report(problems);
}
