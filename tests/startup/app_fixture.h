/*
 * Builds a throwaway application bundle on disk for plug-in loading tests. TempApp creates the
 * Contents, PlugIns and Resources folders and an Info.plist with a bundle identifier. addPlugIn
 * adds a plug-in bundle whose executable is a copy of a built library. libraryLoaded asks the
 * dynamic loader whether that copy is already in the process. Property lists are written as XML
 * through the foundation writer.
 */
#pragma once

#include "platform/foundation/object.h"
#include "platform/foundation/property_list.h"
#include "tests/foundation/test_support.h"

#include <dlfcn.h>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

// An application bundle in a scratch folder, with plug-in bundles made from a built library.

namespace glimra::test {

// The dictionary's entries are set in the order they are listed.
inline foundation::Object
plist(std::initializer_list<std::pair<std::string, foundation::Object>> entries) {
    foundation::Dictionary dictionary;
    for (const auto& [key, value] : entries) {
        dictionary.setObject(value, key);
    }
    return foundation::Object::dictionary(std::move(dictionary));
}

// Encodes the object as XML and writes those bytes as the file's whole content.
inline void writePropertyList(const std::string& path, const foundation::Object& object) {
    const auto written =
        foundation::dataFromPropertyList(object, foundation::PropertyListFormat::XML);
    writeFile(path, std::string(written.data.begin(), written.data.end()));
}

class TempApp {
public:
    TempApp() {
        std::filesystem::create_directories(plugIns());
        std::filesystem::create_directories(resources());
        writePropertyList(
            contents() + "/Info.plist",
            plist({{"CFBundleIdentifier", foundation::Object::string("org.glimra.test.Demo")}}));
    }

    const std::string& path() const { return app_; }
    std::string contents() const { return app_ + "/Contents"; }
    std::string plugIns() const { return app_ + "/Contents/PlugIns"; }
    std::string resources() const { return app_ + "/Contents/Resources"; }

    // A plug-in bundle at folder/name whose executable is a copy of library; gfPlugIn sets the
    // "GFPlugIn" key when given.
    static std::string addPlugIn(const std::string& folder, const std::string& name,
                                 const std::string& library, std::optional<bool> gfPlugIn) {
        const std::string bundle = folder + "/" + name;
        std::filesystem::create_directories(bundle + "/Contents/Linux");
        // copy_file without options throws if the destination exists, so each folder and name pair
        // can be added only once.
        std::filesystem::copy_file(library, bundle + "/Contents/Linux/Probe.so");
        foundation::Dictionary info;
        info.setObject(foundation::Object::string("Probe.so"), "CFBundleExecutable");
        // An empty optional leaves the key out, which is not the same as writing false.
        if (gfPlugIn) {
            info.setObject(foundation::Object::boolean(*gfPlugIn), "GFPlugIn");
        }
        writePropertyList(bundle + "/Contents/Info.plist",
                          foundation::Object::dictionary(std::move(info)));
        return bundle;
    }

private:
    // root_ is declared before app_, so it is built first; app_'s initializer depends on that
    // order.
    TempDir root_;
    std::string app_ = root_ / "Demo.app";
};

// Whether the plug-in library of the bundle is loaded in this process.
inline bool libraryLoaded(const std::string& bundle) {
    const std::string library =
        std::filesystem::canonical(bundle + "/Contents/Linux/Probe.so").string();
    // RTLD_NOLOAD only finds a library that is already loaded and never loads one. A hit raises
    // the library's reference count, which dlclose takes back. canonical throws if the copied
    // library is missing.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

} // namespace glimra::test
