#pragma once

#include "platform/foundation/object.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The file system, as far as bundles, plug-in loading and user defaults need it.

namespace glimra::foundation {

// Every path below a folder, relative to it, depth first: a folder's entry comes just before its
// contents. Entries come in the order the directory yields them; nothing is sorted. A symbolic link
// is listed but never followed, so links cannot lead the walk in circles; a folder that cannot be
// opened is listed without contents. A missing folder, or a path that is no folder, yields nothing.
class NSDirectoryEnumerator {
public:
    explicit NSDirectoryEnumerator(std::string root);

    // The next path, or nullopt when the walk is over.
    std::optional<std::string> nextObject();

    // The paths not yet returned by nextObject, in order.
    std::vector<std::string> allObjects();

private:
    // One folder being walked: its path relative to the root and its entry names, read at once
    // (so at most one directory is open at a time, however deep the tree).
    struct Entry {
        std::string name;
        bool isDirectory; // a real folder; false for a link to one
    };
    struct Level {
        std::string relativePath;
        std::vector<Entry> entries;
        std::size_t next = 0;
    };
    void pushLevel(std::string relativePath);

    std::string root_;
    std::vector<Level> stack_;
};

class NSFileManager {
public:
    static NSFileManager& defaultManager();

    NSDirectoryEnumerator enumeratorAtPath(std::string_view path) const;

    // Follows symbolic links, as the platform does.
    bool fileExistsAtPath(std::string_view path) const;
    bool fileExistsAtPath(std::string_view path, bool& isDirectory) const;

    // The bytes of a regular file; nullopt when it is missing, unreadable, or no regular file
    // (reading a device or a pipe could block or never end), or when it holds more than maxBytes
    // (then *tooLarge is set). The size is checked before anything is read, and no more than
    // maxBytes + 1 bytes are ever read, so a file that grows while it is read is refused too.
    std::optional<Bytes> contentsAtPath(std::string_view path,
                                        std::size_t maxBytes = static_cast<std::size_t>(-1),
                                        bool* tooLarge = nullptr) const;

    // Creates the folder, and with intermediate directories its missing parents, with the given
    // permissions. True when the folder exists afterwards.
    bool createDirectoryAtPath(std::string_view path, bool withIntermediateDirectories,
                               unsigned permissions = 0755) const;
};

} // namespace glimra::foundation
