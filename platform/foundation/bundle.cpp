/*
 * Opens bundles and finds the main bundle from the running executable's path. open checks the
 * folder; the constructor picks the Contents/ or the flat layout and reads Info.plist once, within
 * the size and object limits. mainBundle looks up lazily under a process-wide mutex and keeps the
 * answer until setMainBundlePath clears it. Most path accessors only join strings; executablePath
 * and pathForResource also check the file system.
 */
#include "platform/foundation/bundle.h"

#include "platform/foundation/file_manager.h"
#include "platform/foundation/log.h"
#include "platform/foundation/path.h"
#include "platform/foundation/property_list.h"

#include <climits>
#include <mutex>
#include <unistd.h>

namespace glimra::foundation {

namespace {

constexpr std::string_view executableFolderName = "Linux";

// Everything before the last '/': "a/b/c" gives "a/b", "/tmp" gives "/", and "name" gives ".".
std::string parentPath(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

bool isDirectory(const std::string& path) {
    bool directory = false;
    return NSFileManager::defaultManager().fileExistsAtPath(path, directory) && directory;
}

// readlink writes no terminating NUL and truncates silently, so a result that fills the buffer is
// refused as possibly cut off.
std::optional<std::string> runningExecutablePath() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Every field is touched only with mutex held. lookedUp tells a lookup that found nothing from
// none at all, so a failed lookup is not repeated on each call.
struct MainBundleState {
    std::mutex mutex;
    std::string overridePath;
    bool lookedUp = false;
    std::shared_ptr<const NSBundle> bundle; // nullptr when there is none
};

MainBundleState& mainBundleState() {
    // Never destroyed, so a thread still running while the process exits can ask for it.
    static auto* state = new MainBundleState;
    return *state;
}

// Returns an empty Object on any failure; a file too large, not parsing or holding no dictionary
// is also logged, a missing one is not.
Object readInfoDictionary(const std::string& path) {
    bool tooLarge = false;
    auto bytes = NSFileManager::defaultManager().contentsAtPath(
        path, NSBundle::maxInfoDictionaryBytes, &tooLarge);
    if (tooLarge) {
        NSLog("NSBundle: %s is not read: it is larger than %zu bytes", path.c_str(),
              NSBundle::maxInfoDictionaryBytes);
    }
    if (!bytes) {
        return {};
    }
    PropertyListLimits limits;
    limits.maxBytes = NSBundle::maxInfoDictionaryBytes;
    limits.maxObjects = NSBundle::maxInfoDictionaryObjects;
    PropertyListReadResult result = propertyListFromData(*bytes, limits);
    if (!result.ok()) {
        NSLog("NSBundle: %s does not parse: %s", path.c_str(), result.error.c_str());
        return {};
    }
    if (result.object.kind() != Kind::Dictionary) {
        NSLog("NSBundle: %s holds no dictionary", path.c_str());
        return {};
    }
    return result.object;
}

} // namespace

// contentsPath_ is declared before flat_, so it already names Contents/ when flat_ is decided; a
// flat bundle then uses its own folder, and Info.plist is read only after that.
NSBundle::NSBundle(std::string path, std::optional<std::string> runningExecutable)
    : bundlePath_(std::move(path))
    , contentsPath_(stringByAppendingPathComponent(bundlePath_, "Contents"))
    , flat_(!isDirectory(contentsPath_))
    , runningExecutable_(std::move(runningExecutable)) {
    if (flat_) {
        contentsPath_ = bundlePath_;
    }
    infoDictionary_ =
        readInfoDictionary(stringByAppendingPathComponent(contentsPath_, "Info.plist"));
}

// Trailing slashes go but a lone '/' stays: "/opt/App.app//" becomes "/opt/App.app". The folder
// must be readable and searchable.
std::shared_ptr<const NSBundle> NSBundle::open(std::string path,
                                               std::optional<std::string> runningExecutable) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (path.empty() || !isDirectory(path) || access(path.c_str(), R_OK | X_OK) != 0) {
        return nullptr;
    }
    return std::shared_ptr<const NSBundle>(
        new NSBundle(std::move(path), std::move(runningExecutable)));
}

// Only the bundle found from /proc/self/exe gets the executable path, so executablePath answers it
// directly; an override relies on CFBundleExecutable.
std::shared_ptr<const NSBundle> NSBundle::lookUpMainBundle(const std::string& overridePath) {
    if (!overridePath.empty()) {
        if (auto bundle = open(overridePath, std::nullopt)) {
            return bundle;
        }
        NSLog("NSBundle: the main bundle %s cannot be read", overridePath.c_str());
    } else if (auto executable = runningExecutablePath()) {
        if (auto bundle = open(mainBundlePathForExecutable(*executable), executable)) {
            return bundle;
        }
        NSLog("NSBundle: the folder of %s cannot be read", executable->c_str());
    } else {
        NSLog("NSBundle: cannot find the running executable");
    }
    return nullptr;
}

// Looking up under the lock makes concurrent first calls share a single lookup and pointer.
std::shared_ptr<const NSBundle> NSBundle::mainBundle() {
    MainBundleState& state = mainBundleState();
    std::lock_guard lock(state.mutex);
    if (!state.lookedUp) {
        state.bundle = lookUpMainBundle(state.overridePath);
        state.lookedUp = true;
    }
    return state.bundle;
}

// Holders of the old bundle keep it through their shared_ptr; the next mainBundle call looks up
// again.
void NSBundle::setMainBundlePath(std::string path) {
    MainBundleState& state = mainBundleState();
    std::lock_guard lock(state.mutex);
    state.overridePath = std::move(path);
    state.lookedUp = false;
    state.bundle.reset();
}

std::shared_ptr<const NSBundle> NSBundle::bundleWithPath(std::string_view path) {
    return open(std::string(path), std::nullopt);
}

// /opt/App.app/Contents/Linux/app gives /opt/App.app; /usr/bin/tool gives /usr/bin, a flat bundle.
std::string NSBundle::mainBundlePathForExecutable(std::string_view executablePath) {
    std::string folder = parentPath(executablePath);
    std::string contents = parentPath(folder);
    if (lastPathComponent(folder) == executableFolderName &&
        lastPathComponent(contents) == "Contents") {
        return parentPath(contents);
    }
    return folder;
}

std::string NSBundle::resourcePath() const {
    return flat_ ? bundlePath_ : stringByAppendingPathComponent(contentsPath_, "Resources");
}

// For a flat bundle contentsPath_ is its own folder, so plug-ins sit in its PlugIns/.
std::string NSBundle::builtInPlugInsPath() const {
    return stringByAppendingPathComponent(contentsPath_, "PlugIns");
}

std::optional<std::string> NSBundle::executablePath() const {
    if (runningExecutable_) {
        return runningExecutable_;
    }
    const std::string* name = objectForInfoDictionaryKey("CFBundleExecutable").stringValue();
    // A bare file name only: the information dictionary cannot point outside the bundle.
    if (name == nullptr || name->empty() || *name == "." || *name == ".." ||
        name->find('/') != std::string::npos) {
        return std::nullopt;
    }
    // Flat: App/name, else App/Contents/Linux/name. The file must exist and be no folder; whether
    // it can run is not checked.
    std::string folder =
        flat_ ? bundlePath_ : stringByAppendingPathComponent(contentsPath_, executableFolderName);
    std::string path = stringByAppendingPathComponent(folder, *name);
    bool directory = false;
    if (!NSFileManager::defaultManager().fileExistsAtPath(path, directory) || directory) {
        return std::nullopt;
    }
    return path;
}

std::string NSBundle::bundleIdentifier() const {
    const std::string* identifier = objectForInfoDictionaryKey("CFBundleIdentifier").stringValue();
    return identifier != nullptr ? *identifier : std::string();
}

std::optional<std::string> NSBundle::pathForResource(std::string_view name,
                                                     std::string_view ofType) const {
    // ("icon", "png") looks for Resources/icon.png; existence is the only check, so a folder of
    // that name is found too.
    if (name.empty()) {
        return std::nullopt;
    }
    std::string file(name);
    if (!ofType.empty()) {
        file += ".";
        file += ofType;
    }
    std::string path = stringByAppendingPathComponent(resourcePath(), file);
    if (!NSFileManager::defaultManager().fileExistsAtPath(path)) {
        return std::nullopt;
    }
    return path;
}

} // namespace glimra::foundation
