/*
 * Implements the path rules declared in plugin_policy.h. A folder listing is filtered entry by
 * entry, and each candidate is joined to the folder and loaded only when its "GFPlugIn" flag reads
 * false. Admission for the node manager combines a location test with a flag that reads true.
 * Locations are matched by plain prefix and suffix comparison. A scan for ".." components in the
 * part of the path after the matched prefix then refuses any path that could climb out.
 */
#include "startup/plugin_policy.h"

#include "platform/foundation/path.h"

#include <algorithm>

namespace glimra::startup {

using foundation::hasPrefix;
using foundation::hasSuffix;
using foundation::pathComponents;

namespace {

// Whether the rest of the path after a prefix climbs out of it through a ".." component.
bool climbsOut(std::string_view path, std::string_view prefix) {
    // Callers reach this only after hasPrefix has matched, so prefix.size() never runs past the
    // path. For example, "/System/Library/../x" leaves "../x", whose ".." component refuses it.
    const std::vector<std::string> components = pathComponents(path.substr(prefix.size()));
    return std::ranges::find(components, "..") != components.end();
}

bool isSystemPatch(std::string_view path) {
    return hasPrefix(path, systemLibraryPrefix) &&
           (hasSuffix(path, extraPatchesSuffix) || hasSuffix(path, backdropsSuffix));
}

} // namespace

bool isPlugInFolderCandidate(std::string_view entry) {
    return pathComponents(entry).size() == 1 && hasSuffix(entry, "plugin");
}

void loadPlugInsInListing(std::string_view plugInsFolder, const std::vector<std::string>& entries,
                          const GFPlugInFlagReader& gfPlugIn,
                          const std::function<void(const std::string& path)>& load) {
    for (const std::string& entry : entries) {
        if (!isPlugInFolderCandidate(entry)) {
            continue;
        }
        const std::string path = foundation::stringByAppendingPathComponent(plugInsFolder, entry);
        // A true flag skips the bundle here, while admitsPlugIn admits only flagged bundles. Each
        // bundle therefore goes to exactly one of the two loaders.
        if (!gfPlugIn(path)) {
            load(path);
        }
    }
}

bool isAdmittedLocation(std::string_view path, std::string_view plugInsFolder) {
    // System patches are tried first. A path is admitted if it passes either location test.
    if (isSystemPatch(path) && !climbsOut(path, systemLibraryPrefix)) {
        return true;
    }
    return !plugInsFolder.empty() && hasPrefix(path, plugInsFolder) &&
           !climbsOut(path, plugInsFolder);
}

bool admitsPlugIn(std::string_view path, std::string_view plugInsFolder,
                  const GFPlugInFlagReader& gfPlugIn) {
    // && short-circuits, so the flag reader is never called for a location that was refused.
    return isAdmittedLocation(path, plugInsFolder) && gfPlugIn(std::string(path));
}

} // namespace glimra::startup
