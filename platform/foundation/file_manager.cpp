/*
 * Wraps POSIX calls for existence checks, bounded whole-file reads, folder creation and a
 * depth-first walk. The enumerator keeps a stack of Levels: pushLevel reads one folder's entries
 * and closes it, and nextObject takes entries from the top level, pushing one for each folder
 * entry and popping exhausted ones. contentsAtPath checks type and size on the descriptor it reads
 * from, so checks and read concern one file.
 */
#include "platform/foundation/file_manager.h"

#include "platform/foundation/path.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimra::foundation {

namespace {

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
public:
    // A negative fd, as a failed open gives, is never closed; copying is deleted so no fd is
    // closed twice.
    explicit FileDescriptor(int fd)
        : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool statPath(std::string_view path, struct stat& info) {
    return stat(std::string(path).c_str(), &info) == 0;
}

} // namespace

NSDirectoryEnumerator::NSDirectoryEnumerator(std::string root)
    : root_(std::move(root)) {
    pushLevel({});
}

// An empty relativePath is the root itself. A folder that opendir refuses pushes nothing, so it is
// listed without contents.
void NSDirectoryEnumerator::pushLevel(std::string relativePath) {
    std::string path =
        relativePath.empty() ? root_ : stringByAppendingPathComponent(root_, relativePath);
    if (path.empty()) {
        return;
    }
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) {
        return;
    }
    Level level{std::move(relativePath), {}, 0};
    while (const dirent* entry = readdir(directory)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // When d_type is DT_UNKNOWN the entry is looked up without following links, so a link to a
        // folder still counts as no folder.
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isDirectory =
                fstatat(dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(info.st_mode);
        }
        level.entries.push_back({std::string(name), isDirectory});
    }
    closedir(directory);
    stack_.push_back(std::move(level));
}

// If root holds folder a with x inside, then b: "a" (pushing a), "a/x", "b". path is built before
// pushLevel since pushing may reallocate stack_.
std::optional<std::string> NSDirectoryEnumerator::nextObject() {
    while (!stack_.empty()) {
        Level& level = stack_.back();
        if (level.next == level.entries.size()) {
            stack_.pop_back();
            continue;
        }
        const Entry& entry = level.entries[level.next++];
        std::string path =
            level.relativePath.empty() ? entry.name : level.relativePath + "/" + entry.name;
        if (entry.isDirectory) {
            pushLevel(path); // invalidates level and entry
        }
        return path;
    }
    return std::nullopt;
}

std::vector<std::string> NSDirectoryEnumerator::allObjects() {
    std::vector<std::string> paths;
    while (auto path = nextObject()) {
        paths.push_back(std::move(*path));
    }
    return paths;
}

NSFileManager& NSFileManager::defaultManager() {
    static NSFileManager manager;
    return manager;
}

NSDirectoryEnumerator NSFileManager::enumeratorAtPath(std::string_view path) const {
    return NSDirectoryEnumerator(std::string(path));
}

bool NSFileManager::fileExistsAtPath(std::string_view path) const {
    struct stat info {};
    return statPath(path, info);
}

// isDirectory is always written, false for a missing path.
bool NSFileManager::fileExistsAtPath(std::string_view path, bool& isDirectory) const {
    struct stat info {};
    bool exists = statPath(path, info);
    isDirectory = exists && S_ISDIR(info.st_mode);
    return exists;
}

std::optional<Bytes> NSFileManager::contentsAtPath(std::string_view path, std::size_t maxBytes,
                                                   bool* tooLarge) const {
    if (tooLarge) {
        *tooLarge = false;
    }
    auto refuseAsTooLarge = [&]() -> std::optional<Bytes> {
        if (tooLarge) {
            *tooLarge = true;
        }
        return std::nullopt;
    };
    // Non-blocking, so that opening a named pipe does not wait for a writer.
    FileDescriptor file(open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    // fstat on the open descriptor checks the very file that will be read.
    if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // A negative st_size counts as zero; the reserve is only a hint, since the loop reads to end
    // of file.
    const auto size = static_cast<std::uintmax_t>(std::max<off_t>(info.st_size, 0));
    if (size > maxBytes) {
        return refuseAsTooLarge();
    }
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    std::uint8_t buffer[65536];
    for (;;) {
        // One byte past the limit is enough to know the file is too large.
        const std::size_t wanted = maxBytes - std::min(maxBytes, bytes.size()) >= sizeof buffer
                                       ? sizeof buffer
                                       : maxBytes - std::min(maxBytes, bytes.size()) + 1;
        // With maxBytes 10 and 8 bytes read, 3 are asked for; getting all 3 makes 11 and the file
        // is refused.
        ssize_t got = read(file.get(), buffer, wanted);
        // An interrupted read is retried; any other error gives nullopt.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (bytes.size() > maxBytes) {
            return refuseAsTooLarge();
        }
    }
}

bool NSFileManager::createDirectoryAtPath(std::string_view path, bool withIntermediateDirectories,
                                          unsigned permissions) const {
    if (path.empty()) {
        return false;
    }
    // Succeeds when mkdir creates the folder or fails with EEXIST on one that is already a folder;
    // an existing file fails.
    auto makeOne = [&](const std::string& folder) {
        if (mkdir(folder.c_str(), permissions) == 0) {
            return true;
        }
        bool isDirectory = false;
        return errno == EEXIST && fileExistsAtPath(folder, isDirectory) && isDirectory;
    };
    if (!withIntermediateDirectories) {
        return makeOne(std::string(path));
    }
    // Each prefix of the path that ends before a separator names a parent, outermost first.
    for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        // The search starts at 1 to skip a leading '/', and a slash after another is skipped:
        // "/a//b" makes "/a", then "/a//b".
        if (path[slash - 1] != '/' && !makeOne(std::string(path.substr(0, slash)))) {
            return false;
        }
    }
    return makeOne(std::string(path));
}

} // namespace glimra::foundation
