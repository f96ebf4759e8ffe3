#pragma once

#include "platform/foundation/object.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The application's user defaults: a dictionary of property-list values kept in a property-list
// file (docs/user-defaults.md). The file is read when the defaults are opened and written by
// synchronize, atomically: a crash at any moment leaves either the previous file or the new one.
// A file that cannot be read or parsed is moved aside (to "<file>.corrupt-<time>") with a log line,
// never overwritten, and the defaults start empty. Safe to use from several threads.

namespace glimra::foundation {

class NSUserDefaults {
public:
    // The defaults of the main bundle: <configuration folder>/glimra/<bundle identifier>.plist,
    // the configuration folder being $XDG_CONFIG_HOME, or ~/.config when that is unset or relative.
    // Without a bundle identifier the process name stands in for it.
    static NSUserDefaults& standardUserDefaults();

    // The file standardUserDefaults opens when it is first used: pathForIdentifier of the main
    // bundle's identifier, or of the process name. "" when neither gives a path.
    static std::string standardPath();

    // Where the defaults of an application with this identifier live; nullopt when there is no
    // configuration folder (no $XDG_CONFIG_HOME and no home folder) or the identifier cannot name a
    // file.
    static std::optional<std::string> pathForIdentifier(std::string_view identifier);

    // Defaults kept in the file at path. An empty path keeps them in memory only.
    explicit NSUserDefaults(std::string path);
    NSUserDefaults(const NSUserDefaults&) = delete;
    NSUserDefaults& operator=(const NSUserDefaults&) = delete;

    Object objectForKey(std::string_view key) const;

    // Stores value under key; nil removes the key. Values a property list cannot hold (points,
    // colours, events, anything nested too deeply) are refused with a log line and answer false.
    bool setObject(Object value, std::string_view forKey);
    void removeObjectForKey(std::string_view key);

    // A dictionary object holding every default at this moment.
    Object dictionaryRepresentation() const;

    // Writes the defaults to the file when they changed since the last write. True when the file
    // holds them afterwards; false (with a log line) when they could not be written, or when the
    // file was unreadable and could not be moved aside.
    bool synchronize();

    const std::string& path() const { return path_; }

private:
    void load();
    bool writeFile(const Bytes& data) const;

    const std::string path_;
    mutable std::mutex mutex_; // guards values_, changes_, written_, writable_
    std::mutex writeMutex_;    // one synchronize at a time
    Dictionary values_;
    std::uint64_t changes_ = 0; // counts changes since opening
    std::uint64_t written_ = 0; // the count the file reflects
    bool writable_ = true;      // false while an unreadable file could not be moved aside
};

} // namespace glimra::foundation
