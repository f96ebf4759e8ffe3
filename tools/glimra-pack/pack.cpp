/*
 * Checks a composition, its plug-ins and its destinations, then writes an application bundle and a
 * desktop launcher, or copies a bundle's composition back out. pack validates the names, the
 * player and the existing files, reads the bytes, and passes them to checkAndLoad, which loads the
 * plug-ins and the composition. From the instantiated graph it gathers the images carried by path
 * and compiles the shaders. Only when every check is clean does writeBundle fill a scratch folder
 * beside the output; that folder is then renamed into place, after any old bundle has been moved
 * aside. Each step returns a Problems list, where empty means success. The composition is
 * scrambled with applyKeystream when written and read back descrambled in unpack.
 */
#include "tools/glimra-pack/pack.h"

#include "composition/keystream.h"
#include "composition/package.h"
#include "engine/composition.h"
#include "engine/graph.h"
#include "engine/plugins.h"
#include "engine/render/image_patch.h"
#include "engine/render/shader_patch.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/path.h"
#include "platform/foundation/property_list.h"
#include "platform/gl/offscreen_context.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <unistd.h>

namespace glimra::pack {

namespace fs = std::filesystem;
using foundation::Bytes;
using foundation::Dictionary;
using foundation::Object;

namespace {

// Used to quote every path and name in problem messages.
std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// ---- Images the composition loads by path ----

// An image file beside the composition, and where it goes in the bundle.
struct CarriedImage {
    // Absolute path of the file beside the composition; it is copied from here.
    fs::path source;
    // Its place in the bundle, the normalised relative path as the node gave it, such as
    // images/logo.png.
    fs::path resource; // relative to Contents/Resources
};

// Whether a relative path is inside the folder it is relative to.
bool staysInside(const fs::path& relative) {
    // Expects a lexically normal path. It is false for an empty path, which lexically_relative
    // returns when the two paths share no root, and for one that starts by climbing up. So
    // "images/a.png" gives true and "../a.png" gives false.
    return !relative.empty() && *relative.begin() != "..";
}

// Finds the files the graph's Image patches load by path, relative to the composition's folder,
// and what keeps one from being carried: a path that comes from a connection (known only as the
// composition plays), an absolute path, one that climbs out of the folder or through "..", one
// that would take the place of the bundle's own resources, and a file that is missing, too large
// to load or reached through a link that leads out of the folder. Images embedded as data are
// carried in the composition itself.
Problems findImages(const engine::Graph& graph, const std::string& composition,
                    std::vector<CarriedImage>& images) {
    std::error_code error;
    // Making the path absolute and normal before taking its parent gives a real folder even for a
    // bare "comp.qtz". realFolder resolves links so that it can be compared with the canonical
    // image paths further down.
    const fs::path folder = fs::absolute(composition, error).lexically_normal().parent_path();
    const fs::path realFolder = fs::canonical(folder, error);
    Problems problems;
    // Paths already carried, so an image named by several nodes is copied once.
    std::set<fs::path> carried;
    for (std::size_t i = 0; i < graph.patches().size(); ++i) {
        // Only Image patches are considered. Index i pairs each patch with its entry in
        // patchPaths(), which the messages use.
        if (dynamic_cast<const engine::render::ImagePatch*>(graph.patches()[i].get()) == nullptr) {
            continue;
        }
        const engine::Patch& patch = *graph.patches()[i];
        const engine::InputPort* data = patch.input("data");
        const engine::InputPort* path = patch.input("path");
        // A patch with no path input is skipped. So is one whose data input holds an unconnected
        // value, because that image is embedded.
        if (path == nullptr ||
            (data != nullptr && data->source() == nullptr && !data->value().isNone())) {
            continue; // embedded: the data wins over the path
        }
        const std::string image = "the image of node " + inQuotes(graph.patchPaths()[i]);
        if (path->source() != nullptr) {
            problems.push_back(image +
                               " takes its path from a connection, so the file it loads is "
                               "known only as the composition plays and cannot be packed: give "
                               "the path as the node's input value, or embed the image (data)");
            continue;
        }
        const std::string text = path->stringValue();
        // An empty path loads nothing, so there is nothing to carry or report.
        if (text.empty()) {
            continue;
        }
        const fs::path given(text);
        // normal is used for the containment checks and as the place in Resources. given keeps
        // what the user wrote, for the ".." check and the message. "a/../b.png" normalises to
        // "b.png" and stays inside, but it is still refused with "b.png" suggested.
        const fs::path normal = given.lexically_normal();
        const std::string named = image + " (" + inQuotes(text) + ")";
        // Must come before staysInside: an absolute path normalises to one starting with "/", not
        // "..", and would pass that check.
        if (given.is_absolute()) {
            problems.push_back(named +
                               " is an absolute path: a packed application carries only images "
                               "named relative to the composition's folder");
            continue;
        }
        if (!staysInside(normal)) {
            problems.push_back(named + " climbs out of the composition's folder " +
                               inQuotes(folder.string()) +
                               ": only images in that folder or below it can be packed");
            continue;
        }
        if (std::find(given.begin(), given.end(), "..") != given.end()) {
            problems.push_back(named + " goes through \"..\": give it as " +
                               inQuotes(normal.string()));
            continue;
        }
        // Compares only the first component, so a folder with a reserved name is refused just like
        // a file with that name.
        if (std::find(std::begin(reservedResources), std::end(reservedResources),
                      normal.begin()->string()) != std::end(reservedResources)) {
            problems.push_back(named + " would take the place of the bundle's own " +
                               inQuotes("Contents/Resources/" + normal.begin()->string()));
            continue;
        }
        const fs::path source = folder / normal;
        // is_regular_file follows links; exists then tells a missing path apart from a folder or
        // some other kind of file.
        if (!fs::is_regular_file(source, error)) {
            problems.push_back(
                named + " names " + inQuotes(source.string()) +
                (fs::exists(source, error) ? ", which is not a file" : ", which does not exist"));
            continue;
        }
        // canonical resolves every link along the way. If the real file lies outside the canonical
        // folder, or cannot be resolved, the image is refused even though its lexical path stayed
        // inside.
        const fs::path real = fs::canonical(source, error);
        if (error || !staysInside(real.lexically_relative(realFolder))) {
            problems.push_back(named +
                               " leads out of the composition's folder through a link (to " +
                               inQuotes(real.string()) + ")");
            continue;
        }
        // If file_size fails with an error_code, it returns the largest uintmax_t, so an
        // unreadable size is also reported as too large.
        if (fs::file_size(source, error) > engine::render::ImagePatch::maxFileSize) {
            problems.push_back(named + " is larger than the " +
                               std::to_string(engine::render::ImagePatch::maxFileSize) +
                               " bytes an image may have");
            continue;
        }
        // The first node that names a path decides its source; later nodes with the same normal
        // path add nothing.
        if (carried.insert(normal).second) {
            images.push_back({source, normal});
        }
    }
    return problems;
}

// ---- Shaders ----

// Compiles every Shader patch's source off-screen, as the player will when it first draws, and
// reports each that does not build with the compiler's log.
Problems checkShaders(const engine::Graph& graph) {
    // Shaders are collected first so that no OpenGL context is made for a graph without any.
    std::vector<std::pair<const engine::render::ShaderPatch*, std::string>> shaders;
    for (std::size_t i = 0; i < graph.patches().size(); ++i) {
        if (const auto* shader =
                dynamic_cast<const engine::render::ShaderPatch*>(graph.patches()[i].get())) {
            shaders.emplace_back(shader, graph.patchPaths()[i]);
        }
    }
    if (shaders.empty()) {
        return {};
    }
    std::string error;
    // A 1×1 off-screen context is made current, and each buildProblem compiles in it. An empty
    // result means the shader built.
    const auto context = gl::OffscreenContext::create(gl::CGLPixelFormat{}, 1, 1, &error);
    if (!context || !context->makeCurrent()) {
        return {"the shaders cannot be checked: no off-screen OpenGL context (" +
                (error.empty() ? std::string("it cannot be made current") : error) +
                "); give --no-check to pack without checking them"};
    }
    Problems problems;
    for (const auto& [shader, path] : shaders) {
        std::string problem = shader->buildProblem();
        if (problem.empty()) {
            continue;
        }
        // The compiler's log, one indented line each.
        std::string indented;
        // Indents every line of the log after the first. For "a\nb": at=0 takes "a", at=2 takes
        // "\n    b", and at=4 passes the size of 3 and stops. find returning npos is clamped to
        // the size, so the last line needs no newline.
        for (std::size_t at = 0; at <= problem.size();) {
            const std::size_t end = std::min(problem.find('\n', at), problem.size());
            indented += (at == 0 ? "" : "\n    ") + problem.substr(at, end - at);
            at = end + 1;
        }
        problems.push_back("the shader of node " + inQuotes(path) + ": " + indented);
    }
    // Released only after every shader has been compiled in the context.
    context->doneCurrent();
    return problems;
}

// ---- Names ----

bool isBareName(std::string_view name) {
    // The name becomes the executable's file name, CFBundleName and the launcher's Name=, so it
    // may hold no path separator and no newline, carriage return or tab. "My App" passes.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\n\r\t") == std::string_view::npos;
}

// Reverse-DNS: letters, digits, '-', '_' and '.', not starting or ending with a dot. It names the
// user-defaults file, so nothing else may slip in.
bool isValidIdentifier(std::string_view identifier) {
    // "org.example.Name" passes. ".org", "org." and "org..x" fail on the dots, and "org.x y" fails
    // on the space.
    if (identifier.empty() || identifier.front() == '.' || identifier.back() == '.') {
        return false;
    }
    for (char c : identifier) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return identifier.find("..") == std::string_view::npos;
}

// Each character that is not an ASCII letter or digit becomes '-', so "My App" gives
// "org.glimra.app.My-App". For the non-empty names isBareName admits, the result always passes
// isValidIdentifier.
std::string defaultIdentifier(std::string_view name) {
    std::string identifier = "org.glimra.app.";
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        identifier += ok ? c : '-';
    }
    return identifier;
}

// "Name.app" -> "Name"; other names stay as they are.
std::string bundleStem(const std::string& output) {
    // The size test leaves a bare ".app" as it is rather than turning it into an empty name. The
    // last path component is taken, so "out/Demo.app" gives "Demo".
    std::string name = foundation::lastPathComponent(output);
    if (name.size() > 4 && name.ends_with(".app")) {
        name.resize(name.size() - 4);
    }
    return name;
}

// ---- Files ----

Problems writeBytes(const std::string& path, const Bytes& bytes) {
    // Checked after close, which flushes, so a failure in the final write is reported too.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        return {"cannot write " + inQuotes(path)};
    }
    return {};
}

Problems writePropertyList(const std::string& path, const Object& object) {
    const auto written =
        foundation::dataFromPropertyList(object, foundation::PropertyListFormat::XML);
    // An encoding failure is reported with the encoder's own error text, and nothing is written.
    if (!written.ok()) {
        return {"cannot encode " + inQuotes(path) + ": " + written.error};
    }
    return writeBytes(path, written.data);
}

// A fresh, empty folder beside path, named after it.
std::optional<std::string> scratchFolderBeside(const std::string& path, std::string_view tag) {
    // mkdtemp replaces the XXXXXX in place, giving for example "/out/Demo.app.partial-a1B2c3".
    // Being beside the path keeps it on the same filesystem, so the later rename does not cross
    // devices.
    std::string pattern = path + "." + std::string(tag) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::nullopt;
    }
    return pattern;
}

// Writes a file beside its destination and renames it into place, so a reader never sees half.
Problems replaceFile(const std::string& path, const Bytes& bytes) {
    // The scratch folder holds the only partial copy. rename replaces path in one step, and the
    // folder is removed whether or not the write succeeded.
    const std::optional<std::string> scratch = scratchFolderBeside(path, "partial");
    if (!scratch) {
        return {"cannot write beside " + inQuotes(path)};
    }
    const std::string temporary = *scratch + "/file";
    Problems problems = writeBytes(temporary, bytes);
    std::error_code error;
    if (problems.empty()) {
        fs::rename(temporary, path, error);
        if (error) {
            problems.push_back("cannot write " + inQuotes(path) + ": " + error.message());
        }
    }
    fs::remove_all(*scratch, error);
    return problems;
}

// The path made absolute, without "." and ".." components or a trailing separator.
std::string absolutePath(const std::string& path) {
    std::error_code error;
    // "a/./b/" run from /home gives "/home/a/b". lexically_normal keeps a trailing separator, so
    // the loop strips it; the size test keeps "/" itself.
    std::string absolute = fs::absolute(path, error).lexically_normal().string();
    while (absolute.size() > 1 && absolute.back() == '/') {
        absolute.pop_back();
    }
    return absolute;
}

// Whether a path is an application bundle, which --force may replace.
bool isBundle(const std::string& path) {
    // Only a folder holding Contents/Info.plist counts, so --force never moves aside and deletes a
    // plain folder.
    std::error_code error;
    return fs::is_directory(path, error) &&
           fs::is_regular_file(path + "/Contents/Info.plist", error);
}

// ---- The bundle's files ----

Object string(std::string text) {
    return Object::string(std::move(text));
}

// The key equivalent is left out when it is empty, as for "Bring All to Front".
Object menuItem(std::string title, std::string action, std::string key) {
    Dictionary item;
    item.setObject(string(std::move(title)), "title");
    item.setObject(string(std::move(action)), "action");
    if (!key.empty()) {
        item.setObject(string(std::move(key)), "keyEquivalent");
    }
    return Object::dictionary(std::move(item));
}

Object menu(std::string title, std::vector<Object> items) {
    // A menu is an item whose title is shown in the menu bar and whose submenu array holds its
    // items.
    Dictionary menuItemWithSubmenu;
    menuItemWithSubmenu.setObject(string(std::move(title)), "title");
    menuItemWithSubmenu.setObject(Object::array(std::move(items)), "submenu");
    return Object::dictionary(std::move(menuItemWithSubmenu));
}

// The main interface: the player's controller and its menus. "%@" becomes the composition's name.
Object mainInterface() {
    // Moved into the Application menu below, so it can be used only once.
    Dictionary separator;
    separator.setObject(Object::boolean(true), "separator");
    Dictionary interface;
    interface.setObject(string("RunnerController"), "controller");
    interface.setObject(Object::array({
                            menu("Application", {menuItem("Hide %@", "hide:", "h"),
                                                 Object::dictionary(std::move(separator)),
                                                 menuItem("Quit %@", "terminate:", "q")}),
                            menu("Window", {menuItem("Minimize", "performMiniaturize:", "m"),
                                            menuItem("Close", "performClose:", "w"),
                                            menuItem("Bring All to Front", "arrangeInFront:", "")}),
                            menu("Help", {menuItem("%@ Help", "showHelp:", "?")}),
                        }),
                        "mainMenu");
    return Object::dictionary(std::move(interface));
}

// CFBundleExecutable is the name writeBundle copies the player to, Contents/Linux/<name>. helpURL
// is written only when one was given.
Object infoDictionary(const std::string& name, const std::string& identifier,
                      const std::optional<std::string>& helpURL) {
    Dictionary info;
    info.setObject(string(name), "CFBundleName");
    info.setObject(string(name), "CFBundleExecutable");
    info.setObject(string(identifier), "CFBundleIdentifier");
    info.setObject(string("APPL"), "CFBundlePackageType");
    info.setObject(string("6.0"), "CFBundleInfoDictionaryVersion");
    info.setObject(string("MainMenu"), "NSMainNibFile");
    if (helpURL) {
        info.setObject(string(*helpURL), "helpURL");
    }
    return Object::dictionary(std::move(info));
}

// A desktop-entry string value: backslash, newline, tab and carriage return escaped.
std::string desktopString(std::string_view text) {
    // Escapes only the four characters listed; everything else, including non-ASCII bytes, passes
    // through.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The Exec key's program: quoted, with the characters special inside quotes escaped, "%" doubled,
// and the whole then escaped as a string value.
std::string desktopExec(std::string_view program) {
    // Two layers, in this order: first the quoting inside the quoted argument, then the string
    // escaping. For example, a\b becomes "a\\b" after the first layer and "a\\\\b" in the file.
    // "%" is doubled because a single one begins a field code in Exec.
    std::string argument = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            argument += '\\';
        }
        argument += c;
        if (c == '%') {
            argument += '%';
        }
    }
    argument += '"';
    return desktopString(argument);
}

// Exec names the player by its absolute path inside the bundle, which is why the launcher must be
// remade when the bundle moves.
Bytes desktopEntry(const std::string& name, const std::string& executable) {
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=" +
                             desktopString(name) +
                             "\n"
                             "Exec=" +
                             desktopExec(executable) +
                             "\n"
                             "Terminal=false\n"
                             "Categories=Graphics;\n";
    return Bytes(text.begin(), text.end());
}

// Copies a file, or a folder with everything in it. Links inside a folder stay links; the folder
// itself is copied even when `from` is a link to it.
Problems copyInto(const std::string& from, const std::string& to, bool recursive) {
    // Folders are resolved with canonical so that a plug-in given through a link is copied as a
    // real folder; links inside it stay links. copy_file with default options fails if the
    // destination exists. Here destinations always lie in a fresh scratch folder.
    std::error_code error;
    if (recursive) {
        const fs::path source = fs::canonical(from, error);
        if (!error) {
            fs::copy(source, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                     error);
        }
    } else {
        fs::copy_file(from, to, error);
    }
    if (error) {
        return {"cannot copy " + inQuotes(from) + " to " + inQuotes(to) + ": " + error.message()};
    }
    return {};
}

// Fills an empty folder with the bundle's contents.
Problems writeBundle(const std::string& root, const PackOptions& options, const std::string& name,
                     const std::string& identifier, Bytes composition,
                     const std::vector<CarriedImage>& images) {
    const std::string contents = root + "/Contents";
    std::error_code error;
    // All three folders are made up front, so PlugIns exists even when no plug-in is carried.
    for (const char* folder : {"/Linux", "/Resources", "/PlugIns"}) {
        fs::create_directories(contents + folder, error);
        if (error) {
            return {"cannot create " + inQuotes(contents + folder) + ": " + error.message()};
        }
    }
    // Each following step runs only while every earlier one succeeded; the loops below break on
    // the first problem.
    Problems problems = writePropertyList(contents + "/Info.plist",
                                          infoDictionary(name, identifier, options.helpURL));
    const std::string executable = contents + "/Linux/" + name;
    if (problems.empty()) {
        problems = copyInto(options.player, executable, false);
    }
    if (problems.empty()) {
        // Set to rwxr-xr-x so that any user can run the player under its new name.
        fs::permissions(executable,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        error);
        // composition is a copy taken by value, so scrambling it leaves the caller's plain bytes
        // untouched.
        composition::applyKeystream(composition);
        problems = writeBytes(contents + "/Resources/.stub.qtz", composition);
    }
    if (problems.empty()) {
        problems = writePropertyList(contents + "/Resources/MainMenu.plist", mainInterface());
    }
    for (const CarriedImage& image : images) {
        if (!problems.empty()) {
            break;
        }
        // Keeps the layout relative to the composition: images/logo.png goes to
        // Contents/Resources/images/logo.png. Its subfolders are created first.
        const fs::path destination = fs::path(contents) / "Resources" / image.resource;
        fs::create_directories(destination.parent_path(), error);
        problems = copyInto(image.source.string(), destination.string(), false);
    }
    for (const std::string& plugIn : options.plugIns) {
        if (!problems.empty()) {
            break;
        }
        problems =
            copyInto(plugIn, contents + "/PlugIns/" + foundation::lastPathComponent(plugIn), true);
    }
    return problems;
}

} // namespace

// The size limit is checked before the read result, so an oversize file is reported as too large
// rather than as unreadable.
Problems readComposition(const std::string& path, Bytes& bytes) {
    bool tooLarge = false;
    std::optional<Bytes> read = foundation::NSFileManager::defaultManager().contentsAtPath(
        path, engine::QCComposition::maxBytes, &tooLarge);
    if (tooLarge) {
        return {"the composition " + inQuotes(path) + " is larger than the " +
                std::to_string(engine::QCComposition::maxBytes) + " bytes a composition may have"};
    }
    if (!read) {
        return {"cannot read the composition " + inQuotes(path)};
    }
    bytes = std::move(*read);
    return {};
}

namespace {

// checkComposition's checks; the composition the engine made of the bytes goes to loaded.
Problems checkAndLoad(const Bytes& bytes, const std::string& path,
                      const std::vector<std::string>& plugIns,
                      std::shared_ptr<engine::QCComposition>& loaded) {
    // file.problem finishes the sentence begun with the composition's name.
    const engine::CompositionFile file = engine::readCompositionFile(bytes);
    if (!file.ok()) {
        return {"the composition " + inQuotes(path) + " " + file.problem};
    }

    Problems problems;
    // Every plug-in is tried, so each one that fails gets its own line; the class check is skipped
    // while any has failed.
    for (const std::string& plugIn : plugIns) {
        if (!engine::QCPlugIn::loadPlugInAtPath(plugIn)) {
            problems.push_back("the plug-in " + inQuotes(plugIn) +
                               " could not be loaded (the line above says why)");
        }
    }
    if (!problems.empty()) {
        return problems;
    }

    // Each class the registry lacks, once, with the first node that names it.
    const engine::PatchRegistry& registry = engine::GFNodeManager::sharedNodeManager()->registry();
    std::set<std::string> seen;
    engine::forEachPatchNode(
        file.rootPatch, [&](const std::string& nodePath, const std::string& className) {
            if (!engine::isMacroClass(className) && !registry.contains(className) &&
                seen.insert(className).second) {
                problems.push_back("unknown patch class " + inQuotes(className) + " (node " +
                                   inQuotes(nodePath) +
                                   "): no built-in patch and no given plug-in provides it");
            }
        });
    if (!problems.empty()) {
        return problems;
    }
    // Loads the same bytes the checks read; null means the engine refused them.
    loaded = engine::QCComposition::compositionWithData(bytes);
    if (!loaded) {
        return {"the composition engine cannot load " + inQuotes(path) +
                " (the line above says why)"};
    }
    return {};
}

} // namespace

// Runs the same checks as packing but keeps nothing of the loaded composition.
Problems checkComposition(const Bytes& bytes, const std::string& path,
                          const std::vector<std::string>& plugIns) {
    std::shared_ptr<engine::QCComposition> loaded;
    return checkAndLoad(bytes, path, plugIns, loaded);
}

// bytes is a copy, so the caller's plain bytes stay unscrambled. replaceFile swaps the resource in
// one rename.
Problems replaceComposition(const std::string& bundle, Bytes bytes) {
    composition::applyKeystream(bytes);
    return replaceFile(bundle + "/Contents/Resources/.stub.qtz", bytes);
}

Problems pack(const PackOptions& options) {
    // Defaults to the output's stem: "out/Demo.app" gives "Demo".
    const std::string name = options.name.value_or(bundleStem(options.output));
    if (!isBareName(name)) {
        return {"the application name " + inQuotes(name) +
                " cannot name a file: give one without '/' with --name"};
    }
    const std::string identifier = options.identifier.value_or(defaultIdentifier(name));
    if (!isValidIdentifier(identifier)) {
        return {"the bundle identifier " + inQuotes(identifier) +
                " is not reverse-DNS (letters, digits, '-', '_' and '.', as in "
                "org.example.Name)"};
    }
    std::error_code error;
    if (!fs::is_regular_file(options.player, error)) {
        return {"the player executable " + inQuotes(options.player) +
                " was not found (set GLIMRA_PLAYER to its path)"};
    }

    // Made absolute so that the parent exists even for a bare "Demo.app", and so the launcher's
    // Exec holds a full path. The launcher is named after the bundle, not --name: "-o X.app --name
    // Y" writes X.desktop pointing at X.app/Contents/Linux/Y.
    const std::string output = absolutePath(options.output);
    const std::string parent = fs::path(output).parent_path().string();
    const std::string launcher = parent + "/" + bundleStem(output) + ".desktop";
    if (!fs::is_directory(parent, error)) {
        return {"the folder " + inQuotes(parent) + " for " + inQuotes(options.output) +
                " does not exist"};
    }
    // symlink_status counts a link, even a dangling one, as existing without following it.
    if (fs::exists(fs::symlink_status(output, error))) {
        if (!options.force) {
            return {inQuotes(options.output) + " exists; give --force to replace it"};
        }
        if (!isBundle(output)) {
            return {inQuotes(options.output) +
                    " exists and is not an application bundle; it is not replaced"};
        }
    }
    if (fs::exists(fs::symlink_status(launcher, error))) {
        if (!options.force) {
            return {inQuotes(launcher) + " exists; give --force to replace it"};
        }
        // A link, even one to a file, is not a regular file under symlink_status, so it is never
        // replaced.
        if (!fs::is_regular_file(fs::symlink_status(launcher, error))) {
            return {inQuotes(launcher) + " exists and is not a file; it is not replaced"};
        }
    }

    Problems problems;
    std::set<std::string> plugInNames;
    // The plug-in checks and the composition read are collected together so that one run reports
    // every problem among them.
    for (const std::string& plugIn : options.plugIns) {
        const std::string plugInName = foundation::lastPathComponent(plugIn);
        if (!foundation::NSBundle::bundleWithPath(plugIn) || !plugInName.ends_with(".plugin")) {
            problems.push_back("the plug-in " + inQuotes(plugIn) +
                               " is not a plug-in bundle (a folder named *.plugin)");
        } else if (!plugInNames.insert(plugInName).second) {
            problems.push_back("two plug-ins are named " + inQuotes(plugInName));
        }
    }
    Bytes bytes;
    for (std::string& problem : readComposition(options.composition, bytes)) {
        problems.push_back(std::move(problem));
    }
    if (!problems.empty()) {
        return problems;
    }
    std::shared_ptr<engine::QCComposition> composition;
    problems = checkAndLoad(bytes, options.composition, options.plugIns, composition);
    if (!problems.empty()) {
        return problems;
    }
    // Without a graph, no images are gathered and no shaders are checked.
    const std::unique_ptr<engine::Graph> graph = composition->instantiateGraph();
    std::vector<CarriedImage> images;
    if (graph) {
        problems = findImages(*graph, options.composition, images);
        if (options.checkShaders) {
            const Problems shaders = checkShaders(*graph);
            problems.insert(problems.end(), shaders.begin(), shaders.end());
        }
    }
    if (!problems.empty()) {
        return problems;
    }

    const std::optional<std::string> scratch = scratchFolderBeside(output, "partial");
    if (!scratch) {
        return {"cannot create a folder beside " + inQuotes(output)};
    }
    // The whole bundle is written before any existing bundle is touched, so a failure here leaves
    // the old one in place.
    problems = writeBundle(*scratch, options, name, identifier, bytes, images);
    std::optional<std::string> previous;
    // The old bundle is moved into its own scratch folder rather than deleted, so it can be put
    // back if the final rename fails.
    if (problems.empty() && fs::exists(fs::symlink_status(output, error))) {
        previous = scratchFolderBeside(output, "previous");
        fs::rename(output, *previous + "/bundle", error);
        if (error) {
            problems.push_back("cannot move the existing " + inQuotes(output) +
                               " aside: " + error.message());
        }
    }
    if (problems.empty()) {
        fs::rename(*scratch, output, error);
        if (error) {
            problems.push_back("cannot move the new bundle to " + inQuotes(output) + ": " +
                               error.message());
            if (previous) {
                fs::rename(*previous + "/bundle", output, error); // put the old one back
            }
        }
    }
    if (problems.empty()) {
        // Written only once the new bundle is in place, pointing at its absolute executable path.
        problems = replaceFile(launcher, desktopEntry(name, output + "/Contents/Linux/" + name));
    }
    // After a successful rename the scratch path no longer exists; otherwise this removes the
    // partial bundle. The old bundle is deleted only here, at the very end.
    fs::remove_all(*scratch, error);
    if (previous) {
        fs::remove_all(*previous, error);
    }
    return problems;
}

Problems unpack(const UnpackOptions& options) {
    const auto bundle = foundation::NSBundle::bundleWithPath(options.bundle);
    if (!bundle) {
        return {inQuotes(options.bundle) + " is not a bundle"};
    }
    // locateCompositionResource finds the resource; a bundle without one cannot be unpacked.
    const std::optional<std::string> resource = composition::locateCompositionResource(*bundle);
    if (!resource) {
        return {inQuotes(options.bundle) + " holds no composition (Contents/Resources/.stub.qtz)"};
    }
    std::error_code error;
    // Checked before reading so that an existing file without --force stops the run early.
    if (fs::exists(fs::symlink_status(options.output, error))) {
        if (!options.force) {
            return {inQuotes(options.output) + " exists; give --force to replace it"};
        }
        if (!fs::is_regular_file(fs::symlink_status(options.output, error))) {
            return {inQuotes(options.output) + " exists and is not a file; it is not replaced"};
        }
    }
    bool tooLarge = false;
    // Returns the descrambled bytes, and reports through tooLarge a resource over the composition
    // size limit.
    const std::optional<Bytes> plain = composition::readCompositionResource(*resource, &tooLarge);
    if (tooLarge) {
        return {inQuotes(*resource) + " is larger than the " +
                std::to_string(engine::QCComposition::maxBytes) + " bytes a composition may have"};
    }
    if (!plain) {
        return {"cannot read " + inQuotes(*resource)};
    }
    // A truncated or emptied resource descrambles to noise: say so rather than hand it back as a
    // composition. The check is the engine's own refusal of a file as a whole; what it holds
    // inside (plug-in classes this process does not have) is not the bundle's damage.
    if (!options.raw) {
        const engine::CompositionFile file = engine::readCompositionFile(*plain);
        if (!file.ok()) {
            return {"the composition in " + inQuotes(options.bundle) + " is damaged: it " +
                    file.problem + "; nothing was written (give --raw to write its bytes anyway)"};
        }
    }
    // With --raw the bytes are written even when they do not parse. replaceFile swaps the output
    // in one rename.
    return replaceFile(options.output, *plain);
}

} // namespace glimra::pack
