/*
 * Tests NSFileManager's directory enumeration, file reading, existence checks and folder creation
 * inside a temporary directory. Enumeration is compared with the expected set of relative paths,
 * with the raw order of readdir, and with a depth-first rule that each folder's contents follow
 * it. contentsAtPath is checked to return only regular files and to honour a size limit both
 * before and during reading. readdirOrder and peakResidentKilobytes read the same facts straight
 * from the system for comparison.
 */
#include "platform/foundation/file_manager.h"
#include "test_support.h"

#include <algorithm>
#include <dirent.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace glimra::foundation;
using glimra::test::TempDir;
using glimra::test::writeFile;

namespace {

// Lists entry names in the order readdir yields them, without "." and "..". A path that cannot be
// opened gives an empty list.
std::vector<std::string> readdirOrder(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    // The loop ends when readdir returns null, or at once when opendir failed.
    while (const dirent* entry = dir ? readdir(dir) : nullptr) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    if (dir) {
        closedir(dir);
    }
    return names;
}

} // namespace

TEST(FileManager, EnumeratesDepthFirstInDirectoryOrderWithoutFollowingLinks) {
    TempDir dir;
    // Enough siblings that the directory's own order is unlikely to be sorted by chance.
    for (const char* name : {"Zeta.plugin", "alpha", "Mid.plugin", "beta.txt", "Blur.plugin"}) {
        // Each name gets Contents/Info.plist, so every top-level entry starts out as a folder.
        writeFile(dir / (std::string(name) + "/Contents/Info.plist"), "<plist/>");
    }
    writeFile(dir / "Blur.plugin/Contents/Linux/Blur.so", "lib");
    // Removing and rewriting turns beta.txt from a folder into a plain file.
    std::filesystem::remove_all(dir / "beta.txt");
    writeFile(dir / "beta.txt", "text");
    // This link points back at the root, so following links would recurse without end. The
    // expected set lists loop and linked as leaves with nothing below them.
    symlink(dir.path().c_str(), (dir / "Blur.plugin/Contents/loop").c_str());
    symlink((dir / "alpha").c_str(), (dir / "linked").c_str());

    std::vector<std::string> all =
        NSFileManager::defaultManager().enumeratorAtPath(dir.path()).allObjects();

    std::set<std::string> expected{"Zeta.plugin",
                                   "Zeta.plugin/Contents",
                                   "Zeta.plugin/Contents/Info.plist",
                                   "alpha",
                                   "alpha/Contents",
                                   "alpha/Contents/Info.plist",
                                   "Mid.plugin",
                                   "Mid.plugin/Contents",
                                   "Mid.plugin/Contents/Info.plist",
                                   "beta.txt",
                                   "Blur.plugin",
                                   "Blur.plugin/Contents",
                                   "Blur.plugin/Contents/Info.plist",
                                   "Blur.plugin/Contents/Linux",
                                   "Blur.plugin/Contents/Linux/Blur.so",
                                   "Blur.plugin/Contents/loop",
                                   "linked"};
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), expected);
    // The set comparison checks which paths appear, and the size comparison rules out duplicates.
    EXPECT_EQ(all.size(), expected.size());

    // Direct children come in the order the directory yields them, and each folder's contents
    // follow it without a gap.
    std::vector<std::string> topLevel;
    std::copy_if(all.begin(), all.end(), std::back_inserter(topLevel),
                 [](const std::string& p) { return p.find('/') == std::string::npos; });
    // The top-level order must match readdir exactly, so the enumerator may not sort.
    EXPECT_EQ(topLevel, readdirOrder(dir.path()));
    // For each entry, j walks over the run of following paths that start with the entry's path and
    // a slash. That run must equal the number of such paths anywhere in the list. For example,
    // Blur.plugin must be directly followed by its 5 descendants.
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::size_t j = i + 1;
        while (j < all.size() && all[j].starts_with(all[i] + "/")) {
            ++j;
        }
        std::size_t below = static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(),
                          [&](const std::string& p) { return p.starts_with(all[i] + "/"); }));
        EXPECT_EQ(j - i - 1, below) << "contents of " << all[i] << " are not contiguous";
    }
}

TEST(FileManager, MissingFoldersAndFilesYieldNothing) {
    TempDir dir;
    writeFile(dir / "file", "x");
    auto& manager = NSFileManager::defaultManager();
    EXPECT_TRUE(manager.enumeratorAtPath(dir / "missing").allObjects().empty());
    EXPECT_TRUE(manager.enumeratorAtPath(dir / "file").allObjects().empty());
    // A missing path, a regular file and an empty path all give an empty list; a folder holding
    // one file gives just that file's relative name.
    EXPECT_TRUE(manager.enumeratorAtPath("").allObjects().empty());
    EXPECT_TRUE(manager.enumeratorAtPath(dir.path()).allObjects() ==
                std::vector<std::string>{"file"});
}

TEST(FileManager, NextObjectThenAllObjectsGivesTheRest) {
    TempDir dir;
    writeFile(dir / "a/b", "x");
    writeFile(dir / "c", "x");
    auto enumerator = NSFileManager::defaultManager().enumeratorAtPath(dir.path());
    // A second enumerator supplies the full list, which relies on both runs yielding the same
    // order.
    auto whole = NSFileManager::defaultManager().enumeratorAtPath(dir.path()).allObjects();
    ASSERT_EQ(whole.size(), 3u);
    // After one nextObject, allObjects returns the rest and exhausts the enumerator, so the next
    // nextObject is nullopt.
    EXPECT_EQ(enumerator.nextObject(), whole[0]);
    EXPECT_EQ(enumerator.allObjects(), std::vector<std::string>(whole.begin() + 1, whole.end()));
    EXPECT_EQ(enumerator.nextObject(), std::nullopt);
}

TEST(FileManager, ContentsOnlyOfRegularFiles) {
    TempDir dir;
    // The explicit length of 7 keeps the leading NUL byte, which a C-string constructor would stop
    // at.
    std::string binary("\0\x01\xff tail", 7);
    writeFile(dir / "data", binary);
    writeFile(dir / "empty", "");
    // Reading a FIFO with no writer would wait, so the refusal must come without reading it;
    // otherwise the test would hang.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    auto& manager = NSFileManager::defaultManager();

    auto data = manager.contentsAtPath(dir / "data");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(std::string(data->begin(), data->end()), binary);
    // An empty file gives empty Bytes, which is different from nullopt.
    EXPECT_EQ(manager.contentsAtPath(dir / "empty"), Bytes{});
    EXPECT_EQ(manager.contentsAtPath(dir / "missing"), std::nullopt);
    EXPECT_EQ(manager.contentsAtPath(dir.path()), std::nullopt);
    EXPECT_EQ(manager.contentsAtPath(dir / "pipe"), std::nullopt); // and does not block
}

TEST(FileManager, ExistenceAndCreatingFolders) {
    TempDir dir;
    auto& manager = NSFileManager::defaultManager();
    writeFile(dir / "file", "x");
    // isDirectory starts true, so the checks show it is cleared both for a file and for a missing
    // path.
    bool isDirectory = true;
    EXPECT_TRUE(manager.fileExistsAtPath(dir / "file", isDirectory));
    EXPECT_FALSE(isDirectory);
    EXPECT_TRUE(manager.fileExistsAtPath(dir.path(), isDirectory));
    EXPECT_TRUE(isDirectory);
    EXPECT_FALSE(manager.fileExistsAtPath(dir / "missing", isDirectory));
    EXPECT_FALSE(isDirectory);

    // Without intermediates, creation fails when the parent folders are missing.
    EXPECT_FALSE(manager.createDirectoryAtPath(dir / "a/b/c", false));
    // Doubled and trailing slashes are accepted. The mode is checked only on the last folder, c.
    EXPECT_TRUE(manager.createDirectoryAtPath(dir / "a//b/c/", true, 0700));
    EXPECT_TRUE(manager.fileExistsAtPath(dir / "a/b/c", isDirectory) && isDirectory);
    struct stat info {};
    ASSERT_EQ(stat((dir / "a/b/c").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A folder that already exists counts as success.
    EXPECT_TRUE(manager.createDirectoryAtPath(dir / "a/b/c", false)); // already there
    EXPECT_FALSE(manager.createDirectoryAtPath(dir / "file/sub", true));
    EXPECT_FALSE(manager.createDirectoryAtPath(dir / "file", false));
    EXPECT_FALSE(manager.createDirectoryAtPath("", true));
}

namespace {

// ru_maxrss is the peak resident size, in kilobytes on Linux. A peak never falls, so a difference
// between two readings measures growth only.
long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST(FileManager, SizeIsCheckedBeforeReadingAndNoMoreThanTheLimitIsRead) {
    TempDir dir;
    // A 3 GB file that takes no disk space: refused before a byte of it is read.
    const std::string sparse = dir / "sparse.qtz";
    writeFile(sparse, "");
    // 3 << 30 is 3221225472 bytes, against a limit of 64 << 20 = 67108864 bytes.
    ASSERT_EQ(truncate(sparse.c_str(), off_t{3} << 30), 0);
    const long before = peakResidentKilobytes();
    bool tooLarge = false;
    EXPECT_FALSE(NSFileManager::defaultManager().contentsAtPath(sparse, 64 << 20, &tooLarge));
    EXPECT_TRUE(tooLarge);
    // Growth must stay under 16 MB (16 * 1024 KB), far below the file's 3 GB, which shows the file
    // was not loaded.
    EXPECT_LT(peakResidentKilobytes() - before, 16 * 1024);

    // A size of exactly the limit is read; one byte more is not.
    writeFile(dir / "ten", "0123456789");
    // The limit is inclusive: 10 bytes with a limit of 10 is read, and a limit of 9 refuses it.
    const auto ten = NSFileManager::defaultManager().contentsAtPath(dir / "ten", 10, &tooLarge);
    ASSERT_TRUE(ten);
    EXPECT_EQ(ten->size(), 10u);
    EXPECT_FALSE(tooLarge);
    EXPECT_FALSE(NSFileManager::defaultManager().contentsAtPath(dir / "ten", 9, &tooLarge));
    EXPECT_TRUE(tooLarge);

    // A file whose size says nothing (procfs answers 0) is still cut off after limit + 1 bytes.
    EXPECT_FALSE(
        NSFileManager::defaultManager().contentsAtPath("/proc/self/status", 10, &tooLarge));
    EXPECT_TRUE(tooLarge);
    // With the default limit, the same file is read.
    EXPECT_TRUE(NSFileManager::defaultManager().contentsAtPath("/proc/self/status"));
}
