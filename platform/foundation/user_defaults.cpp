/*
 * Implements NSUserDefaults. The file path is found once, the file is read by the constructor, the
 * values live in a mutex-guarded dictionary, and synchronize writes them back. Every change raises
 * changes_, and written_ records the count of the last successful write, so synchronize can skip
 * work when the two match. writeMutex_ serialises writers, while mutex_ is held only to take a
 * snapshot, so reads and sets go on during file I/O. When load cannot move an unusable file aside,
 * it clears writable_ so that the file is never overwritten.
 */
#include "platform/foundation/user_defaults.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/log.h"
#include "platform/foundation/property_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimra::foundation {

namespace {

constexpr std::string_view subfolder = "glimra";

std::optional<std::string> configurationFolder() {
    // XDG_CONFIG_HOME counts only when it is absolute. A relative value falls through to HOME and
    // then to the password database.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg);
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config";
    }
    passwd entry{};
    passwd* found = nullptr;
    // This buffer holds the string fields of the password entry. If it is too small, getpwuid_r
    // fails and nullopt results.
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::string(found->pw_dir) + "/.config";
    }
    return std::nullopt;
}

// "a/b/c" gives "a/b", "/x" gives "/", and a bare "x" gives ".".
std::string parentFolder(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // The format gives fifteen characters, well within the buffer of 32.
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// rename that never replaces an existing file.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // EINVAL and ENOSYS mean the flag itself is unsupported. Any other error, EEXIST included, is
    // the real answer.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without RENAME_NOREPLACE: test first, then rename.
    struct stat info {};
    // lstat does not follow links, so even a dangling symlink at the destination counts as
    // existing.
    if (lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool writeAll(int fd, const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t written = write(fd, data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes is treated as failure so the loop cannot spin. EINTR alone is
        // retried.
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

std::optional<std::string> NSUserDefaults::pathForIdentifier(std::string_view identifier) {
    // These names could not be a single file in the subfolder. The set is built with length 2 so
    // that an embedded NUL is searched for as well as "/".
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    auto folder = configurationFolder();
    if (!folder) {
        return std::nullopt;
    }
    return *folder + "/" + std::string(subfolder) + "/" + std::string(identifier) + ".plist";
}

std::string NSUserDefaults::standardPath() {
    const auto bundle = NSBundle::mainBundle();
    // With no bundle, the empty identifier is refused, so the process name is tried next.
    auto path = pathForIdentifier(bundle ? bundle->bundleIdentifier() : std::string());
    if (!path) {
        path = pathForIdentifier(program_invocation_short_name);
    }
    return path.value_or(std::string());
}

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
    // Never destroyed, so a thread still running while the process exits can use them.
    static auto* defaults = new NSUserDefaults([] {
        std::string path = standardPath();
        if (path.empty()) {
            NSLog("NSUserDefaults: no configuration folder; defaults are kept in memory only");
        }
        return path;
    }());
    return *defaults;
}

NSUserDefaults::NSUserDefaults(std::string path)
    : path_(std::move(path)) {
    // load runs before the object can be shared, so it touches values_ without taking mutex_.
    load();
}

void NSUserDefaults::load() {
    if (path_.empty()) {
        return;
    }
    std::string problem;
    if (auto bytes = NSFileManager::defaultManager().contentsAtPath(path_)) {
        PropertyListReadResult result = propertyListFromData(*bytes);
        if (!result.ok()) {
            problem = "does not parse (" + result.error + ")";
        } else if (const Dictionary* values = result.object.dictionaryValue()) {
            values_ = *values;
            return;
        } else {
            problem = "holds no dictionary";
        }
    } else {
        struct stat info {};
        // A missing file is the normal first run and leaves the defaults empty. Any other lstat
        // result (a permission error, or a file that exists but cannot be read) counts as
        // unreadable.
        if (lstat(path_.c_str(), &info) != 0 && errno == ENOENT) {
            return; // no defaults written yet
        }
        problem = "cannot be read";
    }

    std::string aside = path_ + ".corrupt-" + timestamp();
    for (int attempt = 1; attempt <= 100; ++attempt) {
        if (renameNoReplace(path_, aside)) {
            NSLog("NSUserDefaults: %s %s; kept aside as %s, starting with empty defaults",
                  path_.c_str(), problem.c_str(), aside.c_str());
            return;
        }
        // An error other than EEXIST will not change with another name, so retrying stops.
        if (errno != EEXIST) {
            break;
        }
        // After the first collision, suffixes "-1", "-2" and so on are tried, up to 100 attempts
        // in all.
        aside = path_ + ".corrupt-" + timestamp() + "-" + std::to_string(attempt);
    }
    NSLog("NSUserDefaults: %s %s and cannot be moved aside (%s); starting with empty defaults "
          "and leaving the file untouched",
          path_.c_str(), problem.c_str(), std::strerror(errno));
    // From here on, synchronize refuses to write, so the unreadable file is kept as found.
    writable_ = false;
}

Object NSUserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_.objectForKey(key);
}

bool NSUserDefaults::setObject(Object value, std::string_view forKey) {
    if (value.isNil()) {
        // This answers true even when the key was absent.
        removeObjectForKey(forKey);
        return true;
    }
    // The value is encoded only to check it, before the lock is taken. The encoded data is then
    // dropped.
    PropertyListWriteResult check = dataFromPropertyList(value, PropertyListFormat::XML);
    if (!check.ok()) {
        NSLog(std::string("NSUserDefaults: the value for \"") + std::string(forKey) +
              "\" cannot be stored: " + check.error);
        return false;
    }
    std::lock_guard lock(mutex_);
    values_.setObject(std::move(value), forKey);
    ++changes_;
    return true;
}

void NSUserDefaults::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    // Removing an absent key leaves changes_ alone, so synchronize stays a no-op.
    if (values_.containsKey(key)) {
        values_.removeObjectForKey(key);
        ++changes_;
    }
}

Object NSUserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return Object::dictionary(values_);
}

bool NSUserDefaults::synchronize() {
    // Holding writeMutex_ for the whole write keeps two writes from interleaving and keeps
    // written_ from moving backwards.
    std::lock_guard writing(writeMutex_);
    Object snapshot;
    std::uint64_t changes = 0;
    {
        std::lock_guard lock(mutex_);
        if (path_.empty() || !writable_) {
            return false;
        }
        if (changes_ == written_) {
            return true;
        }
        snapshot = Object::dictionary(values_);
        // The count belongs to this snapshot. A set made during the write raises changes_ above
        // it, so the next synchronize writes again.
        changes = changes_;
    }
    PropertyListWriteResult encoded = dataFromPropertyList(snapshot, PropertyListFormat::XML);
    if (!encoded.ok()) {
        NSLog("NSUserDefaults: cannot encode the defaults for %s: %s", path_.c_str(),
              encoded.error.c_str());
        return false;
    }
    if (!writeFile(encoded.data)) {
        return false;
    }
    std::lock_guard lock(mutex_);
    // The snapshot's count is recorded, not the current changes_, for the reason above.
    written_ = changes;
    return true;
}

// Temporary file in the same folder, written and flushed to disk, renamed over the old file, and
// the folder flushed so the rename itself survives a crash.
bool NSUserDefaults::writeFile(const Bytes& data) const {
    std::string folder = parentFolder(path_);
    if (!NSFileManager::defaultManager().createDirectoryAtPath(folder, true, 0700)) {
        NSLog("NSUserDefaults: cannot create %s: %s", folder.c_str(), std::strerror(errno));
        return false;
    }
    std::string temporary = path_ + ".tmp-XXXXXX";
    // mkostemp fills in the XXXXXX in place. Keeping the temporary file beside the target keeps
    // the rename within one file system, where it is atomic.
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        NSLog("NSUserDefaults: cannot write in %s: %s", folder.c_str(), std::strerror(errno));
        return false;
    }
    // fsync comes before the rename, so the final name never points at data not yet on disk.
    bool ok = writeAll(fd, data) && fsync(fd) == 0;
    // close runs even after a failed write, so the descriptor is always released.
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path_.c_str()) == 0;
    if (!ok) {
        NSLog("NSUserDefaults: cannot write %s: %s", path_.c_str(), std::strerror(errno));
        // On any failure the old file remains untouched under its name, and only the temporary
        // file is removed.
        unlink(temporary.c_str());
        return false;
    }
    int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        // Errors here are ignored, because the new file is already in place.
        fsync(directory);
        close(directory);
    }
    return true;
}

} // namespace glimra::foundation
