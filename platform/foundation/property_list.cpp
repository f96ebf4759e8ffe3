/*
 * Gives property lists one entry point for reading and one for writing, and routes each to the
 * binary or XML reader or writer. Reading chooses binary only when the bytes begin with "bplist",
 * then checks emptiness, size and version before parsing; writing follows the requested format.
 * Both do their work inside guarded, which turns every exception into a message prefixed by what
 * was being done. Both reset their output when an error is set.
 */
#include "platform/foundation/property_list.h"

#include "platform/foundation/property_list_internal.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>

namespace glimra::foundation {

namespace {

// Matching only this prefix lets a bplist of another version be reported as an unsupported binary
// version instead of being handed to the XML reader.
constexpr std::string_view binaryMagic = "bplist";
constexpr std::string_view binaryVersion = "00";

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Runs one reader or writer, turning every exception into an error message: nothing a file
// holds may escape the API as an exception.
template <class Action> std::string guarded(const char* what, Action&& action) {
    try {
        action();
        return {};
    } catch (const plist::PropertyListError& error) {
        return std::string(what) + ": " + error.what();
    } catch (const std::bad_alloc&) {
        return std::string(what) + ": out of memory";
    } catch (const std::exception& error) {
        return std::string(what) + ": " + error.what();
    } catch (...) {
        return std::string(what) + ": unexpected failure";
    }
}

} // namespace

std::string plist::depthMessage(const PropertyListLimits& limits) {
    return "nesting deeper than " + std::to_string(limits.maxDepth) + " levels";
}

PropertyListReadResult propertyListFromData(std::span<const std::uint8_t> bytes,
                                            const PropertyListLimits& limits) {
    PropertyListReadResult result;
    const bool binary = startsWith(bytes, binaryMagic);
    result.format = binary ? PropertyListFormat::Binary : PropertyListFormat::XML;
    const char* what = binary ? "binary property list" : "XML property list";
    result.error = guarded(what, [&] {
        // Checked inside guarded so the message carries its prefix; empty input never matches the
        // magic, so it is reported as XML.
        if (bytes.empty()) {
            plist::fail("no bytes to read");
        }
        if (bytes.size() > limits.maxBytes) {
            plist::fail(std::to_string(bytes.size()) + " bytes, more than the limit of " +
                        std::to_string(limits.maxBytes));
        }
        // startsWith already proved six bytes, so the subspan is in range; "bplist0" alone leaves
        // one byte and fails the version test.
        if (binary && !startsWith(bytes.subspan(binaryMagic.size()), binaryVersion)) {
            plist::fail("unsupported version (only bplist00 is read)");
        }
        result.object = binary ? plist::readBinary(bytes, limits) : plist::readXml(bytes, limits);
    });
    // Keeps the object nil whenever error is set, while format still says which reader was tried.
    if (!result.ok()) {
        result.object = Object();
    }
    return result;
}

PropertyListWriteResult dataFromPropertyList(const Object& object, PropertyListFormat format,
                                             const PropertyListLimits& limits) {
    PropertyListWriteResult result;
    const bool binary = format == PropertyListFormat::Binary;
    const char* what = binary ? "writing a binary property list" : "writing an XML property list";
    result.error = guarded(what, [&] {
        result.data = binary ? plist::writeBinary(object, limits) : plist::writeXml(object, limits);
    });
    if (!result.ok()) {
        result.data.clear();
    }
    return result;
}

} // namespace glimra::foundation
