// glimra-play: plays a composition file in a player window, without packing it by hand, and with
// --watch each new version of it as it is saved.
//
// glimra-play packs the composition into a bundle in a temporary folder, exactly as glimra-pack
// does, and runs the player on that bundle in its own process: the player's own controller, loaded
// from the bundle's main interface, opens the window, loads the bundle's plug-ins and plays. With
// --watch, each saved version is checked as glimra-pack checks a composition and, when it passes,
// written into the bundle and played in the same window (RunnerController::reloadComposition).
//
// Three processes: glimra-play itself only keeps the temporary folder and removes it when the
// player ends, however it ends (the player leaves the process at once when it quits, and a crash
// or a lost display ends it too). Packing runs in a child of its own, because checking the
// composition loads the given plug-ins from where they are, and the player must load them from
// its bundle alone; the player runs in a second child.
#include "composition/package.h"
#include "controller/runner_controller.h"
#include "engine/runtime_classes.h"
#include "platform/appkit/application.h"
#include "platform/appkit/application_main.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "startup/plugin_loading.h"
#include "tools/glimra-pack/pack.h"
#include "tools/glimra-play/options.h"
#include "tools/glimra-play/watch.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using glimra::play::PlayOptions;
using namespace std::chrono_literals;

constexpr int usageError = 2;
// How long the files must stay untouched after a change before the new version is played, so an
// editor's several writes make one reload; and how often the main loop looks for changes.
constexpr auto quietTime = 100ms;
constexpr double pollInterval = 0.05;

int usage(const std::string& problem) {
    std::fprintf(stderr, "glimra-play: %s\nRun glimra-play --help for how to use it.\n",
                 problem.c_str());
    return usageError;
}

void report(const glimra::pack::Problems& problems) {
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "glimra-play: %s\n", problem.c_str());
    }
}

// The composition file's name without its extension, as a file name: letters, digits, ' ', '-',
// '_' and '.' kept, anything else '-'.
std::string applicationName(const std::string& composition) {
    std::string name;
    for (char c : fs::path(composition).stem().string()) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_' || c == '.';
        name += ok ? c : '-';
    }
    return name.empty() || name.front() == '.' ? "Composition" + name : name;
}

std::string defaultIdentifier(const std::string& name) {
    std::string identifier = "org.glimra.play.";
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        identifier += ok ? c : '-';
    }
    return identifier;
}

// glimra-player beside this program, unless GLIMRA_PLAYER names another (as for glimra-pack).
std::string playerPath() {
    if (const char* player = std::getenv("GLIMRA_PLAYER"); player != nullptr && *player != '\0') {
        return player;
    }
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string("glimra-player") : (self.parent_path() / "glimra-player").string();
}

// ---- Child processes ----------------------------------------------------------------------------

constexpr std::array forwardedSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile std::sig_atomic_t runningChild = 0;

extern "C" void forwardSignal(int signal) {
    const pid_t child = runningChild;
    if (child > 0) {
        kill(child, signal);
    }
}

// Runs work in a child process; answers its exit status, or 128 + the signal that ended it. The
// signals that would end glimra-play go to the child instead, so the folder is removed after it.
template <class Work> int inChildProcess(Work work) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "glimra-play: cannot start a process: %s\n", std::strerror(errno));
        return 1;
    }
    if (pid == 0) {
        for (int signal : forwardedSignals) {
            std::signal(signal, SIG_DFL);
        }
        // The child does not outlive glimra-play.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        const int status = work();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    runningChild = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            runningChild = 0;
            return 1;
        }
    }
    runningChild = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- Packing ------------------------------------------------------------------------------------

int packInto(const PlayOptions& options, const std::string& bundle) {
    // The check loads the composition as the player will, under its plug-in policy.
    glimra::engine::registerEngineClasses();
    glimra::startup::installPlugInPolicy();
    glimra::pack::PackOptions pack;
    pack.composition = options.composition;
    pack.output = bundle;
    pack.plugIns = options.plugIns;
    pack.name = applicationName(options.composition);
    pack.identifier = options.identifier.value_or(defaultIdentifier(*pack.name));
    pack.player = playerPath();
    const glimra::pack::Problems problems = glimra::pack::pack(pack);
    report(problems);
    return problems.empty() ? 0 : 1;
}

// ---- Playing ------------------------------------------------------------------------------------

// Plays each new version of the composition in the running player: polls the files from the main
// loop and, once they have been quiet for a moment after a change, checks the composition, writes
// it into the bundle and has the controller play it.
class Reloader {
public:
    Reloader(std::string composition, std::string bundle,
             std::unique_ptr<glimra::play::FileWatcher> watcher)
        : composition_(std::move(composition))
        , bundle_(std::move(bundle))
        , watcher_(std::move(watcher)) {}

    // Main thread, once the player runs. A file saved since packing began plays at once.
    void start(fs::file_time_type packingBegan) {
        const auto resource =
            glimra::composition::readCompositionResource(bundle_ + "/Contents/Resources/.stub.qtz");
        playing_ = resource.value_or(glimra::foundation::Bytes{});
        const std::vector<std::string> files = watchFilesOf(playing_);
        std::printf("glimra-play: playing %s; each version saved plays in its place\n",
                    composition_.c_str());
        std::fflush(stdout);
        for (const std::string& file : files) {
            std::error_code error;
            if (fs::last_write_time(file, error) >= packingBegan && !error) {
                reload();
                break;
            }
        }
        schedulePoll();
    }

private:
    void schedulePoll() {
        glimra::appkit::performOnMainThreadAfterDelay(pollInterval, [this] {
            if (watcher_->poll()) {
                reload();
            }
            schedulePoll();
        });
    }

    // Watches the composition and the files this version of it uses; answers them.
    std::vector<std::string> watchFilesOf(const glimra::foundation::Bytes& bytes) {
        std::vector<std::string> files = glimra::play::filesUsedBy(composition_, bytes);
        files.push_back(composition_);
        report(watcher_->watch(files));
        return files;
    }

    void reload() {
        glimra::foundation::Bytes bytes;
        glimra::pack::Problems problems = glimra::pack::readComposition(composition_, bytes);
        if (problems.empty()) {
            problems = glimra::pack::checkComposition(bytes, composition_, {});
        }
        if (problems.empty()) {
            problems = glimra::pack::replaceComposition(bundle_, bytes);
        }
        auto* controller = glimra::appkit::NSApp != nullptr
                               ? dynamic_cast<glimra::controller::RunnerController*>(
                                     glimra::appkit::NSApp->interfaceController())
                               : nullptr;
        if (problems.empty() && (controller == nullptr || !controller->reloadComposition())) {
            problems.push_back("the player could not play the new version (the lines above say "
                               "why)");
        }
        // The files of the version playing stay watched until another version plays.
        watchFilesOf(problems.empty() ? bytes : playing_);
        if (!problems.empty()) {
            report(problems);
            std::fprintf(stderr, "glimra-play: still playing the last version that loaded\n");
            return;
        }
        playing_ = std::move(bytes);
        std::printf("glimra-play: playing the new version of %s\n", composition_.c_str());
        std::fflush(stdout);
    }

    std::string composition_;
    std::string bundle_;
    std::unique_ptr<glimra::play::FileWatcher> watcher_;
    glimra::foundation::Bytes playing_; // the version playing
};

int play(const PlayOptions& options, const std::string& bundle, const char* program,
         fs::file_time_type packingBegan) {
    glimra::foundation::NSBundle::setMainBundlePath(bundle);
    glimra::controller::setCompositionSourcePath(options.composition);
    glimra::engine::registerEngineClasses();
    glimra::startup::installPlugInPolicy();
    glimra::controller::registerClasses();

    std::unique_ptr<Reloader> reloader;
    if (options.watch) {
        std::string error;
        auto watcher = glimra::play::FileWatcher::create(quietTime, error);
        if (!watcher) {
            std::fprintf(stderr, "glimra-play: cannot watch %s: %s\n", options.composition.c_str(),
                         error.c_str());
            return 1;
        }
        reloader = std::make_unique<Reloader>(options.composition, bundle, std::move(watcher));
        glimra::foundation::NSNotificationCenter::defaultCenter().addObserver(
            reloader.get(), glimra::appkit::NSApplicationDidFinishLaunchingNotification, nullptr,
            [&reloader, packingBegan](const glimra::foundation::NSNotification&) {
                reloader->start(packingBegan);
            });
    }

    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), options.playerArguments.begin(),
                     options.playerArguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int status =
        glimra::appkit::NSApplicationMain(static_cast<int>(arguments.size()), argv.data());
    glimra::foundation::NSNotificationCenter::defaultCenter().removeObserver(reloader.get());
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const glimra::play::ParsedCommandLine parsed = glimra::play::parseCommandLine(arguments);
    switch (parsed.action) {
    case glimra::play::ParsedCommandLine::Action::Help:
        std::fputs(glimra::play::helpText, stdout);
        return 0;
    case glimra::play::ParsedCommandLine::Action::Error:
        return usage(parsed.error);
    case glimra::play::ParsedCommandLine::Action::Play:
        break;
    }
    PlayOptions options = parsed.options;
    std::error_code error;
    options.composition = fs::absolute(options.composition, error).lexically_normal().string();

    const fs::path temporary = fs::temp_directory_path(error);
    std::string folder = ((error ? fs::path("/tmp") : temporary) / "glimra-play-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "glimra-play: cannot make a temporary folder in %s: %s\n",
                     fs::path(folder).parent_path().c_str(), std::strerror(errno));
        return 1;
    }
    const std::string bundle = folder + "/" + applicationName(options.composition) + ".app";

    struct sigaction forward {};
    forward.sa_handler = &forwardSignal;
    sigemptyset(&forward.sa_mask);
    for (int signal : forwardedSignals) {
        sigaction(signal, &forward, nullptr);
    }

    const fs::file_time_type packingBegan = fs::file_time_type::clock::now();
    int status = inChildProcess([&] { return packInto(options, bundle); });
    if (status == 0) {
        status = inChildProcess([&] { return play(options, bundle, argv[0], packingBegan); });
    }
    fs::remove_all(folder, error);
    if (error) {
        std::fprintf(stderr, "glimra-play: cannot remove %s: %s\n", folder.c_str(),
                     error.message().c_str());
    }
    return status;
}
