#pragma once

#include "platform/foundation/object.h"
#include "tools/glimra-render/options.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The published outputs of a composition, written for a script to read.

namespace glimra::render_tool {

using PublishedOutputs = std::vector<std::pair<std::string, foundation::Object>>;

// One dictionary of the outputs, in the order given. Points become {"x", "y"} dictionaries and
// colours {"red", "green", "blue", "alpha"}; an output with no such form (an image, nothing yet)
// is null in JSON and left out of a property list, and such values inside arrays and
// dictionaries are left out of both. JSON
// writes data in base64, dates as seconds since 2001-01-01 UTC, and a number that is not finite
// as null. Nothing, with the reason in *error, when the property list cannot be written.
std::optional<std::string> formatOutputs(const PublishedOutputs& outputs, OutputsFormat format,
                                         std::string* error);

} // namespace glimra::render_tool
