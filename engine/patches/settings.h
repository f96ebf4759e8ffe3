#pragma once

#include "engine/patch_registry.h"
#include "engine/value.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Reading a patch's settings from its node's state, with a log line (naming the patch) for every
// value that cannot be used; the documented default is used instead.

namespace glimra::engine {

class Settings {
public:
    explicit Settings(const PatchSetup& setup)
        : setup_(setup) {}

    // A string setting; `fallback` when absent or not a string.
    std::string string(std::string_view key, std::string_view fallback) const;
    // A whole number from `min` to `max`; `fallback` when absent, out of range or not a number.
    std::size_t count(std::string_view key, std::size_t fallback, std::size_t min,
                      std::size_t max) const;
    // An array of distinct non-empty strings, at most `max` of them.
    std::vector<std::string> strings(std::string_view key, std::size_t max) const;
    // A port type by name; `fallback` when absent or unknown.
    PortType type(std::string_view key, PortType fallback) const;
    // One of a list of names, answered as its position; `fallback` when absent or unknown.
    std::size_t choice(std::string_view key, std::initializer_list<std::string_view> names,
                       std::size_t fallback) const;

    void log(std::string_view message) const;

private:
    const PatchSetup& setup_;
};

// Registration of the built-in patches, by group.
void registerBasicPatches(PatchRegistry& registry);
void registerAnimationPatches(PatchRegistry& registry);
void registerInputPatches(PatchRegistry& registry);
void registerColorAndTextPatches(PatchRegistry& registry);
void registerStructurePatches(PatchRegistry& registry);

} // namespace glimra::engine
