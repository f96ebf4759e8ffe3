// Noticing that a composition or an image it names was saved: which files a composition uses,
// and the inotify watcher with its quiet time.
#include "platform/foundation/property_list.h"
#include "tests/engine/composition_builder.h"
#include "tests/foundation/test_support.h"
#include "tools/glimra-play/watch.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace glimra::play {
namespace {

namespace fs = std::filesystem;
using engine::test::CompositionBuilder;
using engine::test::dict;
using engine::test::num;
using engine::test::str;
using foundation::Object;
using namespace std::chrono_literals;

// Serialises a built composition to XML property-list bytes, the form filesUsedBy reads alongside
// the composition's own path.
foundation::Bytes bytesOf(const Object& composition) {
    return foundation::dataFromPropertyList(composition, foundation::PropertyListFormat::XML).data;
}

// Builds node state whose inputs hold a path. filesUsedBy takes this shape only from Image nodes,
// as the Splitter node with the same state shows.
Object imageAt(Object path) {
    return dict({{"inputs", dict({{"path", std::move(path)}})}});
}

TEST(FilesUsed, TheImagesAPatchGraphNamesByPath) {
    CompositionBuilder inner;
    inner.node("deep", "Image", imageAt(str("textures/inner.png")));
    CompositionBuilder graph;
    graph.node("relative", "Image", imageAt(str("pic.png")))
        .node("absolute", "Image", imageAt(str("/srv/shared/logo.png")))
        .node("again", "Image", imageAt(str("sub/../pic.png")))
        .node("empty", "Image", imageAt(str("")))
        .node("number", "Image", imageAt(num(3)))
        .node("embedded", "Image", dict({{"inputs", dict({{"data", str("bytes")}})}}))
        .node("unset", "Image")
        .node("notAnImage", "Splitter", imageAt(str("other.png")))
        .macro("macro", inner);
    // Relative paths resolve against the composition's folder, so pic.png becomes
    // /work/art/pic.png and the macro's textures/inner.png becomes /work/art/textures/inner.png.
    // sub/../pic.png names the same file and appears once. Empty, numeric, embedded-data, unset
    // and non-Image entries add nothing.
    EXPECT_EQ(filesUsedBy("/work/art/orbit.qtz", bytesOf(graph.composition())),
              (std::vector<std::string>{"/work/art/pic.png", "/srv/shared/logo.png",
                                        "/work/art/textures/inner.png"}));

    // Bytes that are not a property list give an empty list rather than a failure.
    const std::string text = "not a composition";
    EXPECT_TRUE(
        filesUsedBy("/work/art/orbit.qtz", foundation::Bytes(text.begin(), text.end())).empty());
}

// Each test gets a watcher with a 100 ms quiet time over a composition and an image in a fresh
// folder. notes.txt sits beside the composition but is never in the watched set.
class Watching : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        watcher = FileWatcher::create(kQuiet, error);
        ASSERT_TRUE(watcher) << error;
        fs::create_directories(folder / "images");
        glimra::test::writeFile(composition(), "first");
        glimra::test::writeFile(image(), "pixels");
        glimra::test::writeFile(folder / "notes.txt", "notes");
        // watch answers a list of problems, so an empty list means both files are watched. The
        // writes above come before it and are never reported.
        EXPECT_TRUE(watcher->watch({composition(), image()}).empty());
    }

    std::string composition() const { return folder / "orbit.qtz"; }
    std::string image() const { return folder / "images/pic.png"; }

    // Polls at the given times after start; answers the times (in ms) at which poll said yes.
    std::vector<int> pollAt(std::initializer_list<int> milliseconds) {
        std::vector<int> yes;
        for (int ms : milliseconds) {
            if (watcher->poll(start + std::chrono::milliseconds(ms))) {
                yes.push_back(ms);
            }
        }
        return yes;
    }

    static constexpr auto kQuiet = 100ms;
    glimra::test::TempDir folder;
    std::unique_ptr<FileWatcher> watcher;
    const FileWatcher::Clock::time_point start = FileWatcher::Clock::now();
};

// Each way an editor saves, and a removal, reports once, after the quiet time.
TEST_F(Watching, EachWayOfSavingReportsOnceAfterTheQuietTime) {
    EXPECT_EQ(pollAt({0, 200}), std::vector<int>{}) << "nothing changed yet";
    const struct {
        std::string how;
        std::function<void()> save;
    } saves[] = {
        {"written in place", [&] { glimra::test::writeFile(composition(), "second"); }},
        {"replaced by a rename",
         [&] {
             glimra::test::writeFile(folder / ".orbit.qtz.swp", "third");
             fs::rename(folder / ".orbit.qtz.swp", composition());
         }},
        {"an image written", [&] { glimra::test::writeFile(image(), "other pixels"); }},
        {"removed", [&] { fs::remove(composition()); }},
        {"made again", [&] { glimra::test::writeFile(composition(), "fourth"); }},
    };
    // Each save gets its own window, a second apart, well past the previous window's last poll at
    // at+400.
    int at = 1000;
    for (const auto& save : saves) {
        SCOPED_TRACE(save.how);
        save.save();
        // The first poll sees the change and the quiet time counts from it: at+99 is still inside,
        // at+100 reports, and later polls stay quiet because a change reports once. Rename and
        // removal are seen because the folder is watched, as the missing-folder message below
        // shows.
        EXPECT_EQ(pollAt({at, at + 50, at + 99, at + 100, at + 150, at + 400}),
                  std::vector<int>{at + 100});
        at += 1000;
    }
}

// Changes that come one after another, closer than the quiet time, make one report after the
// last of them.
TEST_F(Watching, ChangesInQuickSuccessionMakeOneReport) {
    std::vector<int> yes;
    // Each write is seen less than 100 ms after the poll that saw the one before it, so the wait
    // restarts, and no poll at ms+59 reports.
    for (int ms : {0, 60, 120, 180}) {
        glimra::test::writeFile(composition(), "version " + std::to_string(ms));
        for (int poll : pollAt({ms, ms + 59})) {
            yes.push_back(poll);
        }
    }
    for (int poll : pollAt({250, 279, 280, 300, 500})) {
        yes.push_back(poll);
    }
    // The last write is seen at 180, so 279 is one short and 280 reports; 300 and 500 find nothing
    // new.
    EXPECT_EQ(yes, std::vector<int>{280});
}

TEST_F(Watching, OtherFilesBesideThemAreIgnored) {
    glimra::test::writeFile(folder / "notes.txt", "more notes");
    glimra::test::writeFile(folder / "images/other.png", "other");
    fs::remove(folder / "notes.txt");
    EXPECT_EQ(pollAt({0, 200, 1000}), std::vector<int>{});
}

// Watching another set lets go of the files no longer in it; a folder that cannot be watched is
// named.
TEST_F(Watching, TheSetWatchedCanChange) {
    // Narrowing the set drops the image: its change at 0 never reports, while the composition's
    // change, seen at 300, reports at 400.
    EXPECT_TRUE(watcher->watch({composition()}).empty());
    glimra::test::writeFile(image(), "changed");
    EXPECT_EQ(pollAt({0, 200}), std::vector<int>{});
    glimra::test::writeFile(composition(), "changed");
    EXPECT_EQ(pollAt({300, 400}), std::vector<int>{400});

    const std::vector<std::string> problems =
        watcher->watch({composition(), folder / "missing/pic.png"});
    // The problem names the folder, not the file, with the system's reason. The composition stays
    // watched and reports at 600.
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_EQ(problems.front(), "cannot watch the folder \"" + (folder / "missing") +
                                    "\": No such file or directory");
    glimra::test::writeFile(composition(), "still watched");
    EXPECT_EQ(pollAt({500, 600}), std::vector<int>{600});
}

} // namespace
} // namespace glimra::play
