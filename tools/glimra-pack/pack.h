#pragma once

#include "platform/foundation/object.h"

#include <optional>
#include <string>
#include <vector>

// The bundle maker: turns a composition file and its plug-ins into an application bundle, and
// gets the plain composition back out of one.

namespace glimra::pack {

struct PackOptions {
    std::string composition;               // the composition file (XML or binary property list)
    std::string output;                    // Name.app
    std::vector<std::string> plugIns;      // *.plugin bundles to copy into Contents/PlugIns
    std::optional<std::string> name;       // default: the output folder's name without ".app"
    std::optional<std::string> identifier; // default: org.glimra.app.<name>
    std::optional<std::string> helpURL;
    bool force = false; // replace an existing bundle and launcher
    // Compile the composition's shaders off-screen, refusing one that does not compile.
    bool checkShaders = true;
    std::string player; // the player executable to copy
};

struct UnpackOptions {
    std::string bundle;
    std::string output;
    bool force = false;
    // Write the bytes even when they do not load as a composition (a damaged bundle).
    bool raw = false;
};

// What went wrong, one line per problem; empty on success.
using Problems = std::vector<std::string>;

// Checks the composition (it parses, its root holds a patch graph, every patch class exists among
// the built-in ones and those of the given plug-ins, every image it loads by path can be carried,
// every shader compiles) and writes the bundle and, beside it, its desktop launcher
// (Name.desktop). The images go into the bundle's resources at the same place relative to the
// composition as beside the composition file. Nothing is written when a check fails.
Problems pack(const PackOptions& options);

// The bundle's own files in Contents/Resources, which no image may take the place of.
inline constexpr std::string_view reservedResources[] = {".stub.qtz", "MainMenu.plist"};

// Writes the plain composition file of a bundle.
Problems unpack(const UnpackOptions& options);

// The steps of pack on their own, for a program that keeps a bundle up to date with a composition
// file as it changes (glimra-play):

// Reads a composition file, as large as a composition may be.
Problems readComposition(const std::string& path, foundation::Bytes& bytes);

// The checks pack makes of a composition's bytes: they parse as a composition file, every patch
// class the graph names is built in or registered by a plug-in (the given ones are loaded first;
// those loaded before count too), and the engine loads it. path names the file in the messages.
Problems checkComposition(const foundation::Bytes& bytes, const std::string& path,
                          const std::vector<std::string>& plugIns);

// Replaces the composition in an existing bundle (Contents/Resources/.stub.qtz) with these bytes,
// scrambled; a reader sees the old resource or the new one, never half. The bytes are not checked.
Problems replaceComposition(const std::string& bundle, foundation::Bytes bytes);

} // namespace glimra::pack
