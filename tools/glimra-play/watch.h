#pragma once

#include "platform/foundation/object.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Noticing that a composition, or a file it uses, was saved.

namespace glimra::play {

// The files a composition uses by path, besides itself: the "path" input of each Image patch in
// its graph (macros included) that holds a value in the file, resolved against the composition's
// folder when relative. Bytes that do not read as a composition use none.
std::vector<std::string> filesUsedBy(const std::string& compositionPath,
                                     const foundation::Bytes& bytes);

// Watches files through inotify on the folders holding them, so that a file an editor replaces
// (writing a new file and renaming it over the old one) is noticed as well as one written in
// place. Nothing runs in the background: poll reads what the kernel queued.
class FileWatcher {
public:
    using Clock = std::chrono::steady_clock;

    // A watcher that waits for quiet, this long after the last change, before it reports; null
    // with the reason in error when inotify cannot be used.
    static std::unique_ptr<FileWatcher> create(Clock::duration quiet, std::string& error);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Watches these files from now on, and no others. A folder that cannot be watched is left
    // out, with the reason in the answer (one line per folder).
    std::vector<std::string> watch(const std::vector<std::string>& files);

    // Reads the changes queued so far; true, once, when a watched file was written, created,
    // replaced or removed and then nothing more happened to the watched files for the quiet time.
    bool poll(Clock::time_point now = Clock::now());

private:
    FileWatcher(int descriptor, Clock::duration quiet);

    int descriptor_;
    Clock::duration quiet_;
    std::map<int, std::string> folders_;                 // by watch descriptor
    std::map<std::string, std::set<std::string>> names_; // the files watched, by folder
    bool pending_ = false;
    Clock::time_point lastChange_;
};

} // namespace glimra::play
