/*
 * Finds the image files a composition names and notices, by polling one non-blocking inotify
 * descriptor, when a watched file is saved. filesUsedBy makes each Image patch's path absolute and
 * normal. watch groups such names by folder and keeps one inotify watch per folder. poll drains
 * the queued events and counts only those that name a watched file. folders_ maps watch
 * descriptors to folders and names_ maps folders to file names; watch sets both and poll reads
 * them.
 */
#include "tools/glimra-play/watch.h"

#include "engine/composition.h"
#include "engine/graph.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/inotify.h>
#include <unistd.h>

namespace glimra::play {

namespace fs = std::filesystem;

std::vector<std::string> filesUsedBy(const std::string& compositionPath,
                                     const foundation::Bytes& bytes) {
    // Bytes that do not read as a composition give an empty list, not an error.
    const engine::CompositionFile file = engine::readCompositionFile(bytes);
    std::vector<std::string> files;
    if (!file.ok()) {
        return files;
    }
    const fs::path folder = fs::absolute(compositionPath).parent_path();
    std::set<std::string> seen;
    engine::forEachPatchNode(file.rootPatch, [&](const std::string& /*path*/,
                                                 const std::string& className,
                                                 const foundation::Object& node) {
        if (className != "Image") {
            return;
        }
        const std::string* path =
            node.objectForKey("state").objectForKey("inputs").objectForKey("path").stringValue();
        if (path == nullptr || path->empty()) {
            return;
        }
        // A relative path joins the composition's folder, while an absolute one replaces it, as
        // std::filesystem's operator/ does. lexically_normal collapses "." and ".." without
        // touching the disk, so "img/../a.png" and "a.png" give one key in seen. A file named
        // twice is listed once, where it first appears.
        const std::string resolved = (folder / *path).lexically_normal().string();
        if (seen.insert(resolved).second) {
            files.push_back(resolved);
        }
    });
    return files;
}

std::unique_ptr<FileWatcher> FileWatcher::create(Clock::duration quiet, std::string& error) {
    // IN_NONBLOCK makes the reads in poll return at once when nothing is queued; IN_CLOEXEC closes
    // the descriptor in any program this process executes.
    const int descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        error = std::string("inotify cannot be used: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<FileWatcher>(new FileWatcher(descriptor, quiet));
}

FileWatcher::FileWatcher(int descriptor, Clock::duration quiet)
    : descriptor_(descriptor)
    , quiet_(quiet) {}

FileWatcher::~FileWatcher() {
    close(descriptor_);
}

std::vector<std::string> FileWatcher::watch(const std::vector<std::string>& files) {
    std::map<std::string, std::set<std::string>> wanted;
    for (const std::string& file : files) {
        const fs::path path = fs::absolute(file).lexically_normal();
        wanted[path.parent_path().string()].insert(path.filename().string());
    }
    // Folders no longer wanted go; new ones come.
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (wanted.contains(it->second)) {
            ++it;
        } else {
            inotify_rm_watch(descriptor_, it->first);
            it = folders_.erase(it);
        }
    }
    std::vector<std::string> problems;
    std::set<std::string> watched;
    for (const auto& [watch, folder] : folders_) {
        watched.insert(folder);
    }
    for (const auto& [folder, names] : wanted) {
        if (watched.contains(folder)) {
            continue;
        }
        // IN_CREATE and IN_MOVED_TO catch a file made or renamed over the old one, and IN_DELETE
        // and IN_MOVED_FROM catch its removal. IN_ONLYDIR makes the call fail on a path that is
        // not a folder.
        const int watch =
            inotify_add_watch(descriptor_, folder.c_str(),
                              IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO |
                                  IN_MOVED_FROM | IN_ATTRIB | IN_ONLYDIR);
        if (watch < 0) {
            problems.push_back("cannot watch the folder \"" + folder +
                               "\": " + std::strerror(errno));
            continue;
        }
        folders_[watch] = folder;
    }
    // names_ is replaced whole, so a file dropped from the list stops counting even though its
    // folder stays watched.
    names_ = std::move(wanted);
    return problems;
}

bool FileWatcher::poll(Clock::time_point now) {
    // Events are read whole: the buffer holds at least one of the largest.
    alignas(inotify_event) std::array<char, 64 * (sizeof(inotify_event) + NAME_MAX + 1)> buffer;
    for (;;) {
        const ssize_t length = read(descriptor_, buffer.data(), buffer.size());
        if (length <= 0) {
            break; // EAGAIN: nothing more queued
        }
        // Each record is a fixed header followed by event.len bytes of null-padded name; offset
        // steps over both.
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            const char* name = buffer.data() + offset + sizeof(inotify_event);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (offset > length) {
                break; // the kernel writes whole events; this one is not
            }
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                // Events were lost: any of the files may have changed.
                pending_ = true;
                lastChange_ = now;
                continue;
            }
            const auto folder = folders_.find(event.wd);
            // An event about the watched folder itself carries no name and is skipped, as is one
            // from a watch removed since it was queued.
            if (folder == folders_.end() || event.len == 0) {
                continue;
            }
            const auto names = names_.find(folder->second);
            const std::string file(name, strnlen(name, event.len));
            if (names != names_.end() && names->second.contains(file)) {
                pending_ = true;
                lastChange_ = now;
            }
        }
    }
    // lastChange_ is the time of the poll that read the change. With quiet_ at 200 ms and a change
    // read at 1.00 s, polls before 1.20 s answer false; the first at or after it answers true and
    // clears pending_. A further change read at 1.15 s moves that to 1.35 s.
    if (pending_ && now - lastChange_ >= quiet_) {
        pending_ = false;
        return true;
    }
    return false;
}

} // namespace glimra::play
