#include "startup/plugin_policy.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace glimra::startup;

namespace {

const std::string appPlugIns = "/Applications/Demo.app/Contents/PlugIns";
const std::string extraPatches = "/System/Library/Frameworks/Quartz.framework/Frameworks/"
                                 "QuartzComposer.framework/Resources/ExtraPatches.plugin";
const std::string backdrops = "/System/Library/Graphics/Quartz Composer Patches/Backdrops.plugin";

// A file system of bundles and their "GFPlugIn" flags that records which paths were opened and,
// in the same list, which were loaded.
struct Bundles {
    std::map<std::string, bool> flags;
    std::vector<std::string> opened;
    std::vector<std::string> events;

    GFPlugInFlagReader reader() {
        return [this](const std::string& path) {
            opened.push_back(path);
            events.push_back("open " + path);
            auto found = flags.find(path);
            return found != flags.end() && found->second;
        };
    }
    std::vector<std::string> loadAll(const std::vector<std::string>& entries) {
        std::vector<std::string> loaded;
        loadPlugInsInListing(appPlugIns, entries, reader(), [&](const std::string& path) {
            events.push_back("load " + path);
            loaded.push_back(path);
        });
        return loaded;
    }
};

} // namespace

TEST(PlugInPolicy, LoadingAllTakesDirectChildrenEndingInPluginWithoutTheFlag) {
    Bundles bundles;
    bundles.flags[appPlugIns + "/Node.plugin"] = true;
    bundles.flags[appPlugIns + "/Blur.plugin"] = false;
    const std::vector<std::string> entries = {
        "Blur.plugin",
        "Blur.plugin/Contents",
        "Blur.plugin/Contents/Info.plist",
        "Node.plugin",
        "Extra",
        "Extra/Blur.plugin",
        "Blurplugin",
        "Blur.PLUGIN",
        "NoKey.plugin",
    };
    EXPECT_EQ(bundles.loadAll(entries),
              (std::vector<std::string>{appPlugIns + "/Blur.plugin", appPlugIns + "/Blurplugin",
                                        appPlugIns + "/NoKey.plugin"}));
    // Only candidates are opened, each once, in listing order, and each accepted one is loaded
    // before the next is opened.
    EXPECT_EQ(bundles.events, (std::vector<std::string>{
                                  "open " + appPlugIns + "/Blur.plugin",
                                  "load " + appPlugIns + "/Blur.plugin",
                                  "open " + appPlugIns + "/Node.plugin",
                                  "open " + appPlugIns + "/Blurplugin",
                                  "load " + appPlugIns + "/Blurplugin",
                                  "open " + appPlugIns + "/NoKey.plugin",
                                  "load " + appPlugIns + "/NoKey.plugin",
                              }));
}

TEST(PlugInPolicy, EntryFilter) {
    struct Case {
        const char* entry;
        bool candidate;
    };
    const Case cases[] = {
        {"Blur.plugin", true},       {"Blurplugin", true},    {"plugin", true},
        {"Blur.PLUGIN", false},      {"Blur.Plugin", false},  {"Extra/Blur.plugin", false},
        {"Blur.plugin/Info", false}, {"Blur.plugins", false}, {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPlugInFolderCandidate(c.entry), c.candidate) << c.entry;
    }
}

TEST(PlugInPolicy, EmptyFolderLoadsNothing) {
    Bundles bundles;
    EXPECT_TRUE(bundles.loadAll({}).empty());
    EXPECT_TRUE(bundles.opened.empty());
}

// Every row of the admission rule, and its edge cases. `flag` is the bundle's "GFPlugIn" flag;
// `opened` says whether the rule may look at the bundle at all.
TEST(PlugInPolicy, AdmissionRule) {
    const std::string systemPlugIns = "/System/Library/Demo.app/Contents/PlugIns";
    struct Case {
        std::string what;
        std::string path;
        std::string folder;
        bool flag;
        bool admitted;
        bool opened;
    };
    const std::vector<Case> cases = {
        // Begins with /System/Library/ and ends with one of the two system suffixes.
        {"ExtraPatches, flag", extraPatches, appPlugIns, true, true, true},
        {"Backdrops, flag", backdrops, appPlugIns, true, true, true},
        {"Backdrops, no flag", backdrops, appPlugIns, false, false, true},
        // Begins with /System/Library/, other suffix, inside the plug-ins folder.
        {"system folder, flag", systemPlugIns + "/Blur.plugin", systemPlugIns, true, true, true},
        {"system folder, no flag", systemPlugIns + "/Blur.plugin", systemPlugIns, false, false,
         true},
        // Begins with /System/Library/, other suffix, elsewhere.
        {"other system bundle", "/System/Library/Other.plugin", appPlugIns, true, false, false},
        // Not under /System/Library/.
        {"own folder, flag", appPlugIns + "/Blur.plugin", appPlugIns, true, true, true},
        {"own folder, no flag", appPlugIns + "/Blur.plugin", appPlugIns, false, false, true},
        {"elsewhere", "/tmp/Blur.plugin", appPlugIns, true, false, false},
        {"Backdrops outside /System", "/Library/Graphics/Quartz Composer Patches/Backdrops.plugin",
         appPlugIns, true, false, false},
        {"suffix letter case", "/System/Library/Graphics/Quartz Composer Patches/backdrops.plugin",
         appPlugIns, true, false, false},
        // The folder test is a plain prefix: a sibling folder extending the name passes.
        {"sibling folder", "/Applications/Demo.app/Contents/PlugInsExtra/Blur.plugin", appPlugIns,
         true, true, true},
        {"the folder itself", appPlugIns, appPlugIns, true, true, true},
        // Climbing out of the folder, or out of /System/Library/, with "..".
        {"climbs out of the folder", appPlugIns + "/../../../../tmp/Evil.plugin", appPlugIns, true,
         false, false},
        {"climbs out of a sibling", "/Applications/Demo.app/Contents/PlugInsX/../../Evil.plugin",
         appPlugIns, true, false, false},
        {"climbs out of /System/Library/",
         "/System/Library/../../tmp/QuartzComposer.framework/Resources/ExtraPatches.plugin",
         appPlugIns, true, false, false},
        {"dot-dot inside a name", appPlugIns + "/Blur..plugin", appPlugIns, true, true, true},
        // A bundle without a plug-ins folder admits only the system bundles.
        {"no plug-ins folder", "/tmp/Blur.plugin", "", true, false, false},
        {"no plug-ins folder, system bundle", backdrops, "", true, true, true},
    };
    for (const Case& c : cases) {
        Bundles bundles;
        bundles.flags[c.path] = c.flag;
        EXPECT_EQ(admitsPlugIn(c.path, c.folder, bundles.reader()), c.admitted) << c.what;
        EXPECT_EQ(bundles.opened.size(), c.opened ? 1u : 0u) << c.what;
        EXPECT_EQ(isAdmittedLocation(c.path, c.folder), c.opened) << c.what;
    }
}
