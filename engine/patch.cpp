/*
 * Implements ports, the frame helpers of ExecutionContext and the Patch base class. Every port
 * write goes through store(), which converts the value to the port's type and reports whether it
 * changed. On such a change an input marks itself changed, and an output bumps its version so that
 * connected inputs notice it in pull(). Patch owns its ports through unique_ptr, so the references
 * that addInput and addOutput return stay valid as more ports are added.
 */
#include "engine/patch.h"

#include "engine/log.h"
#include "platform/foundation/path.h"
#include "platform/foundation/url.h"

#include <algorithm>
#include <string>

namespace glimra::engine {

Port::Port(std::string key, PortType type)
    : key_(std::move(key))
    , type_(type)
    , value_(Value::defaultFor(type)) {}

bool Port::store(const Value& value) {
    Value converted = value.convertedTo(type_);
    // A value equal to the current one stores nothing and answers false. Sending the same value
    // again therefore marks no input changed and bumps no output version.
    if (Value::same(value_, converted)) {
        return false;
    }
    value_ = std::move(converted);
    return true;
}

InputPort::InputPort(std::string key, PortType type, const Value& defaultValue)
    : Port(std::move(key), type) {
    // The default is stored through the conversion, so default_ holds it already in the port's
    // type.
    store(defaultValue);
    default_ = value();
}

void InputPort::setValue(const Value& value) {
    if (store(value)) {
        changed_ = true;
    }
}

void InputPort::pull() {
    // Outputs start at version 1 and inputs at 0, so the first pull after connecting always takes
    // the output's value.
    if (source_ && source_->version() != seenVersion_) {
        seenVersion_ = source_->version();
        setValue(source_->value());
    }
}

OutputPort::OutputPort(std::string key, PortType type)
    : Port(std::move(key), type) {}

void OutputPort::setValue(const Value& value) {
    if (store(value)) {
        ++version_;
    }
}

foundation::NSPoint ExecutionContext::mouseInCompositionUnits() const {
    // Example: at 800x600 pixels the aspect is 0.75, so mouseLocation (1, 1) maps to (1, 0.75).
    // With an unknown size the aspect is 1.
    const double aspect =
        pixelWidth > 0 && pixelHeight > 0 ? pixelHeight / static_cast<double>(pixelWidth) : 1.0;
    return {mouseLocation.x * 2.0 - 1.0, (mouseLocation.y * 2.0 - 1.0) * aspect};
}

std::string ExecutionContext::resolvePath(std::string_view path) const {
    if (foundation::hasPrefix(path, "/")) {
        return std::string(path);
    }
    const std::string composition = foundation::pathFromFileURLOrPath(compositionURL);
    // The folder is kept with its trailing slash: "/a/b.qtz" gives "/a/", and "img.png" is then
    // appended to it.
    const std::size_t slash = composition.rfind('/');
    if (path.empty() || slash == std::string::npos) {
        return {};
    }
    return foundation::stringByAppendingPathComponent(
        std::string_view(composition).substr(0, slash + 1), path);
}

Patch::Patch(unsigned flags)
    : flags_(flags) {
    // flags_ is set before this check. The "enable" input is added before any subclass declares
    // ports, so it is always the first input.
    if (renders()) {
        enable_ = &addInput("enable", PortType::Boolean, Value::boolean(true));
    }
}

Patch::~Patch() = default;

void Patch::releaseRenderResources(RenderContext& /*context*/) {}

InputPort* Patch::input(std::string_view key) const {
    const auto found = std::find_if(inputs_.begin(), inputs_.end(),
                                    [&](const auto& port) { return port->key() == key; });
    return found == inputs_.end() ? nullptr : found->get();
}

OutputPort* Patch::output(std::string_view key) const {
    const auto found = std::find_if(outputs_.begin(), outputs_.end(),
                                    [&](const auto& port) { return port->key() == key; });
    return found == outputs_.end() ? nullptr : found->get();
}

InputPort& Patch::addInput(std::string key, PortType type, const Value& defaultValue) {
    // A repeated key answers the existing port, and the new type and default are ignored.
    if (InputPort* existing = input(key)) {
        return *existing;
    }
    inputs_.push_back(std::make_unique<InputPort>(std::move(key), type, defaultValue));
    return *inputs_.back();
}

OutputPort& Patch::addOutput(std::string key, PortType type) {
    if (OutputPort* existing = output(key)) {
        return *existing;
    }
    outputs_.push_back(std::make_unique<OutputPort>(std::move(key), type));
    return *outputs_.back();
}

void Patch::log(std::string_view message) const {
    std::string line = className_;
    if (!identifier_.empty()) {
        line += " \"" + identifier_ + "\"";
    }
    line += ": ";
    line.append(message);
    logMessage(line);
}

} // namespace glimra::engine
