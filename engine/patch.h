#pragma once

#include "engine/value.h"
#include "platform/foundation/event.h"
#include "platform/foundation/geometry.h"
#include "platform/foundation/object.h"
#include "platform/gl/cgl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The patch API: what built-in patches and plug-in patches are made of. A patch declares typed
// input and output ports in its constructor and computes its outputs from its inputs in execute().
// The engine owns the patches of a composition, moves values along the connections and decides,
// frame by frame, which patches run (see docs/composition-format.md and docs/plugins.md).

namespace glimra::engine {

class Graph;
class GraphBuilder;
class OutputPort;

// A port: a key unique among the patch's inputs (or outputs), a type and the current value, which
// always has the port's type (Any ports hold whatever reached them).
class Port {
public:
    Port(std::string key, PortType type);
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    const std::string& key() const { return key_; }
    PortType type() const { return type_; }
    const Value& value() const { return value_; }

    bool booleanValue() const { return value_.toBoolean(); }
    std::int64_t indexValue() const { return value_.toIndex(); }
    double numberValue() const { return value_.toNumber(); }
    std::string stringValue() const { return value_.toString(); }
    foundation::NSColor colorValue() const { return value_.toColor(); }
    ImageRef imageValue() const { return value_.toImage(); }
    foundation::Object structureValue() const { return value_.toStructure(); }

protected:
    ~Port() = default;
    // Stores the value converted to the port's type; true when it differs from the previous one.
    bool store(const Value& value);

private:
    std::string key_;
    PortType type_;
    Value value_;
};

class InputPort final : public Port {
public:
    InputPort(std::string key, PortType type, const Value& defaultValue);

    const Value& defaultValue() const { return default_; }

    // Whether the value changed since the patch last ran. Patches read it in execute() to do work
    // only for what changed (rising edges, re-uploads).
    bool changed() const { return changed_; }

    // Sets the value, as a composition's stored input values and published inputs do.
    void setValue(const Value& value);

    // The output this input is connected to, or nullptr.
    const OutputPort* source() const { return source_; }

private:
    friend class Graph;
    friend class GraphBuilder;
    // Takes the connected output's value if it changed since the last pull.
    void pull();
    void clearChanged() { changed_ = false; }

    Value default_;
    bool changed_ = true;
    const OutputPort* source_ = nullptr;
    std::uint64_t seenVersion_ = 0;
};

class OutputPort final : public Port {
public:
    OutputPort(std::string key, PortType type);

    void setValue(const Value& value);
    void setBoolean(bool value) { setValue(Value::boolean(value)); }
    void setIndex(std::int64_t value) { setValue(Value::index(value)); }
    void setNumber(double value) { setValue(Value::number(value)); }
    void setString(std::string value) { setValue(Value::string(std::move(value))); }
    void setColor(const foundation::NSColor& value) { setValue(Value::color(value)); }
    void setImage(ImageRef value) { setValue(Value::image(std::move(value))); }
    void setStructure(foundation::Object value) { setValue(Value::object(std::move(value))); }

    // Counts the changes of the value; connected inputs compare it with what they last took.
    std::uint64_t version() const { return version_; }

private:
    std::uint64_t version_ = 1;
};

// What a rendering patch draws into during a frame. The context is current on the calling thread
// and its framebuffer is bound with a viewport covering the drawable. Composition coordinates run
// x from -1 (left edge) to 1 (right edge) and y from -height()/2 to height()/2, y upward.
struct RenderContext {
    gl::CGLContext* cglContext = nullptr;
    int pixelWidth = 0;
    int pixelHeight = 0;

    // Width and height of the drawable in composition units.
    double width() const { return 2.0; }
    double height() const {
        return pixelWidth > 0 ? 2.0 * pixelHeight / static_cast<double>(pixelWidth) : 2.0;
    }
};

// What a patch sees of the frame being evaluated.
class ExecutionContext {
public:
    // Seconds since the composition started, as the renderer was asked to render.
    double time = 0;
    // Seconds since the previous frame (0 on the first frame, never negative).
    double deltaTime = 0;
    // Counts frames from 0.
    std::uint64_t frameIndex = 0;

    // The pointer position for this frame, 0..1 across the window, (0, 0) at the lower left.
    foundation::NSPoint mouseLocation;
    // The one input event delivered with this frame, or nullptr.
    const foundation::NSEvent* event = nullptr;

    // The drawable's size in pixels (0 when unknown).
    int pixelWidth = 0;
    int pixelHeight = 0;

    // Present while the frame draws: only then do rendering patches run.
    RenderContext* render = nullptr;

    // The composition's own location (a file URL or a path) from the renderer's options, empty
    // when none was given.
    std::string compositionURL;

    // The decoded pixels the composition's images share (see PixelBudget).
    std::shared_ptr<PixelBudget> pixelBudget = std::make_shared<PixelBudget>();

    // The pointer in composition units: x from -1 to 1 across the width, y scaled by the aspect
    // ratio, y upward.
    foundation::NSPoint mouseInCompositionUnits() const;

    // A file path relative to the composition's folder made absolute ("~" is not expanded). An
    // absolute path is returned unchanged; empty when the path is relative and the composition has
    // no location.
    std::string resolvePath(std::string_view path) const;
};

// What a patch is, for the engine: whether it draws, and whether it must run every frame even
// when none of its inputs changed.
enum PatchFlags : unsigned {
    PatchFlagNone = 0,
    // A consumer: draws into the frame. Consumers run every frame, in layer order, and pull their
    // inputs. The engine gives each one a boolean "enable" input (default true) that skips it.
    PatchFlagRenders = 1u << 0,
    // Its outputs follow time (animations, smoothing, randomness).
    PatchFlagDependsOnTime = 1u << 1,
    // It reads the frame's mouse location or input event.
    PatchFlagDependsOnEvents = 1u << 2,
};

class Patch {
public:
    explicit Patch(unsigned flags = PatchFlagNone);
    virtual ~Patch();
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    // Computes the outputs from the inputs. Runs at most once per frame, and only when an input
    // changed, the patch renders or depends on time or events, or it has never run.
    virtual void execute(ExecutionContext& context) = 0;

    // Releases resources made in the OpenGL context (textures, programs). The renderer calls it on
    // rendering patches before it goes away, with its context current.
    virtual void releaseRenderResources(RenderContext& context);

    unsigned flags() const { return flags_; }
    bool renders() const { return (flags_ & PatchFlagRenders) != 0; }
    bool dependsOnTime() const { return (flags_ & PatchFlagDependsOnTime) != 0; }
    bool dependsOnEvents() const { return (flags_ & PatchFlagDependsOnEvents) != 0; }

    // The class name it was created under and its identifier ("key") in the composition.
    const std::string& className() const { return className_; }
    const std::string& identifier() const { return identifier_; }

    const std::vector<std::unique_ptr<InputPort>>& inputs() const { return inputs_; }
    const std::vector<std::unique_ptr<OutputPort>>& outputs() const { return outputs_; }
    InputPort* input(std::string_view key) const;
    OutputPort* output(std::string_view key) const;

    // Rendering patches only: the "enable" input.
    const InputPort* enableInput() const { return enable_; }

protected:
    // Declares a port; keys are unique per direction (a second declaration of a key answers the
    // first port unchanged). Call from the constructor.
    InputPort& addInput(std::string key, PortType type, const Value& defaultValue = {});
    OutputPort& addOutput(std::string key, PortType type);

    // Writes one line to the log, naming this patch.
    void log(std::string_view message) const;

private:
    friend class Graph;
    friend class PatchRegistry;

    unsigned flags_;
    std::string className_;
    std::string identifier_;
    std::vector<std::unique_ptr<InputPort>> inputs_;
    std::vector<std::unique_ptr<OutputPort>> outputs_;
    InputPort* enable_ = nullptr;
};

} // namespace glimra::engine
