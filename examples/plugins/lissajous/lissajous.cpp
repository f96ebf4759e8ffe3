// An example plug-in: the Lissajous patch traces a Lissajous figure over time. Connect its x and y
// outputs to a Sprite's position to watch a point dance across the frame.

#include "engine/patch.h"
#include "engine/patch_registry.h"
#include "engine/plugin_interface.h"

#include <cmath>
#include <numbers>

namespace {

using namespace glimra::engine;

class Lissajous final : public Patch {
public:
    explicit Lissajous(const PatchSetup&)
        : Patch(PatchFlagDependsOnTime) {
        frequencyX_ = &addInput("frequencyX", PortType::Number, Value::number(3));
        frequencyY_ = &addInput("frequencyY", PortType::Number, Value::number(2));
        phase_ = &addInput("phase", PortType::Number, Value::number(0.25));
        radius_ = &addInput("radius", PortType::Number, Value::number(0.5));
        x_ = &addOutput("x", PortType::Number);
        y_ = &addOutput("y", PortType::Number);
    }

    // x = r sin(2π (fx t + phase)), y = r sin(2π fy t), t in seconds.
    void execute(ExecutionContext& context) override {
        constexpr double turn = 2 * std::numbers::pi;
        const double radius = radius_->numberValue();
        const double t = context.time;
        x_->setNumber(radius *
                      std::sin(turn * (frequencyX_->numberValue() * t + phase_->numberValue())));
        y_->setNumber(radius * std::sin(turn * frequencyY_->numberValue() * t));
    }

private:
    InputPort* frequencyX_;
    InputPort* frequencyY_;
    InputPort* phase_;
    InputPort* radius_;
    OutputPort* x_;
    OutputPort* y_;
};

void registerPatches(PatchRegistry& registry) {
    registry.registerPatchClass("Lissajous", patchFactory<Lissajous>(),
                                "Traces a Lissajous figure: x and y follow two sine waves.");
}

} // namespace

GLIMRA_PLUGIN(registerPatches);
