#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The plug-in loading policy as plain functions of path strings, the bundle's plug-ins folder and
// a bundle's "GFPlugIn" flag. Every test is a plain, case-sensitive comparison of characters on
// the path exactly as given: nothing is standardised and no link is resolved.

namespace glimra::startup {

// Reads the "GFPlugIn" flag of the bundle at a full path (false when the path opens as no bundle
// or the bundle has no such key).
using GFPlugInFlagReader = std::function<bool(const std::string& path)>;

// The two system patch bundles admitted besides the bundle's own plug-ins folder: paths below
// systemLibraryPrefix that end with one of these suffixes.
inline constexpr std::string_view systemLibraryPrefix = "/System/Library/";
inline constexpr std::string_view extraPatchesSuffix =
    "QuartzComposer.framework/Resources/ExtraPatches.plugin";
inline constexpr std::string_view backdropsSuffix =
    "/Graphics/Quartz Composer Patches/Backdrops.plugin";

// Entry filter for loading all plug-ins: an entry of the folder's listing (a path relative to the
// folder) is a candidate when it names a direct child whose name ends in "plugin" (no dot
// required, letter case exact).
bool isPlugInFolderCandidate(std::string_view entry);

// Loading all plug-ins, entry by entry in listing order: each candidate entry is joined to the
// folder, its "GFPlugIn" flag read, and, unless the flag is true (such bundles are left to the node
// manager), its full path handed to load before the next entry is looked at.
void loadPlugInsInListing(std::string_view plugInsFolder, const std::vector<std::string>& entries,
                          const GFPlugInFlagReader& gfPlugIn,
                          const std::function<void(const std::string& path)>& load);

// Location test of the node manager's admission rule: the path names one of the two system patch
// bundles, or begins with the plug-ins folder's path. The folder test is a plain prefix, so a
// sibling folder whose name extends the folder's name passes. A ".." component after the
// admitting prefix ("/System/Library/" or the folder) refuses the path, since it could leave the
// place that prefix names; an empty plug-ins path (a bundle without one) admits nothing.
bool isAdmittedLocation(std::string_view path, std::string_view plugInsFolder);

// The node manager's whole admission rule: an admitted location and a true "GFPlugIn" flag. The
// flag is read only for a path that passes the location test.
bool admitsPlugIn(std::string_view path, std::string_view plugInsFolder,
                  const GFPlugInFlagReader& gfPlugIn);

} // namespace glimra::startup
