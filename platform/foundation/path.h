#pragma once

#include <string>
#include <string_view>
#include <vector>

// Path-string operations with the platform's meaning. Pure string work: nothing here touches the
// file system, resolves links or standardises "..".

namespace glimra::foundation {

// "/tmp/scratch" -> ["/", "tmp", "scratch"]; "tmp/scratch" -> ["tmp", "scratch"];
// "/tmp/scratch/" -> ["/", "tmp", "scratch", "/"]; "" -> []. Repeated separators count as one.
std::vector<std::string> pathComponents(std::string_view path);

// "/tmp/scratch.tiff" -> "scratch.tiff"; "/tmp/" -> "tmp"; "/" -> "/"; "" -> "".
std::string lastPathComponent(std::string_view path);

// "/tmp" + "scratch" -> "/tmp/scratch"; "/tmp/" + "x" -> "/tmp/x"; "" + "x" -> "x";
// "/" + "x" -> "/x". Runs of separators at the joint collapse to one; a trailing separator of the
// result is dropped (except for "/" itself).
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);

// Plain, case-sensitive prefix and suffix tests. The empty string is no prefix or suffix of
// anything: both answer false for it.
bool hasPrefix(std::string_view text, std::string_view prefix);
bool hasSuffix(std::string_view text, std::string_view suffix);

} // namespace glimra::foundation
