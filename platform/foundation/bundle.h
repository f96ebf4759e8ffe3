#pragma once

#include "platform/foundation/object.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A bundle: a folder holding an executable and the files it needs. The layout is described in
// docs/bundle-layout.md:
//
//     Name.app/Contents/Info.plist          information dictionary
//     Name.app/Contents/Linux/<executable>  the executable folder
//     Name.app/Contents/Resources/          resources
//     Name.app/Contents/PlugIns/            built-in plug-ins (each a Name.plugin bundle, same
//     layout)
//
// A folder without Contents/ is a flat bundle: Info.plist, the executable and the resources sit in
// the folder itself, and the plug-ins in its PlugIns/ subfolder. That is what the main bundle of an
// executable outside any application bundle looks like.
//
// A bundle reads its information dictionary when it is opened and never changes afterwards, so it
// can be shared between threads.

namespace glimra::foundation {

class NSBundle {
public:
    // Largest Info.plist read, in bytes, and the most objects it may hold. Real ones hold a few
    // dozen keys in a few kilobytes; the limits keep a hostile bundle's file from costing more
    // than a few megabytes to read and parse.
    static constexpr std::size_t maxInfoDictionaryBytes = std::size_t{1} << 20;
    static constexpr std::size_t maxInfoDictionaryObjects = std::size_t{1} << 16;

    // The application's bundle, found from the executable's own path (/proc/self/exe): the
    // enclosing bundle when the executable sits in a bundle's Contents/Linux folder, else the
    // executable's folder as a flat bundle. nullptr, after a log line, when there is none: the
    // folder cannot be read or the executable cannot be found. The answer is kept until
    // setMainBundlePath.
    static std::shared_ptr<const NSBundle> mainBundle();

    // Makes mainBundle answer the bundle at path instead, for the tests and for runs that play an
    // application bundle with an executable from elsewhere. An empty path goes back to the lookup
    // from the executable's path.
    static void setMainBundlePath(std::string path);

    // The bundle at path, or nullptr unless path is a folder that can be read. Trailing separators
    // are dropped from the path.
    static std::shared_ptr<const NSBundle> bundleWithPath(std::string_view path);

    // Where mainBundle looks for a given executable path.
    static std::string mainBundlePathForExecutable(std::string_view executablePath);

    const std::string& bundlePath() const { return bundlePath_; }
    std::string resourcePath() const;
    std::string builtInPlugInsPath() const;

    // The executable named by CFBundleExecutable when that file exists; for the main bundle found
    // from the running executable, that executable. nullopt otherwise.
    std::optional<std::string> executablePath() const;

    // The parsed Contents/Info.plist: a dictionary, or nil when there is none or it does not parse.
    const Object& infoDictionary() const { return infoDictionary_; }
    Object objectForInfoDictionaryKey(std::string_view key) const {
        return infoDictionary_.objectForKey(key);
    }

    // CFBundleIdentifier, or "" when the information dictionary has no such string.
    std::string bundleIdentifier() const;

    // The resource "name.type" (or "name" when type is empty), or nullopt when there is none:
    // pathForResource(".stub", "qtz") finds Resources/.stub.qtz.
    std::optional<std::string> pathForResource(std::string_view name,
                                               std::string_view ofType) const;

private:
    NSBundle(std::string path, std::optional<std::string> runningExecutable);
    static std::shared_ptr<const NSBundle> open(std::string path,
                                                std::optional<std::string> runningExecutable);
    static std::shared_ptr<const NSBundle> lookUpMainBundle(const std::string& overridePath);

    std::string bundlePath_;
    std::string contentsPath_; // Contents/, or the bundle folder itself when flat
    bool flat_;
    std::optional<std::string> runningExecutable_;
    Object infoDictionary_;
};

} // namespace glimra::foundation
