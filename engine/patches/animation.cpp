// Time and animation: Patch Time, LFO, Interpolation, Smooth.

#include "engine/patches/settings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace glimra::engine {

namespace {

// Rounds toward negative infinity, so fract(-0.25) is 0.75. This keeps negative phases and times
// inside the cycle.
double fract(double value) {
    return value - std::floor(value);
}

class PatchTime final : public Patch {
public:
    explicit PatchTime(const PatchSetup&)
        : Patch(PatchFlagDependsOnTime) {
        time_ = &addOutput("time", PortType::Number);
        frame_ = &addOutput("frame", PortType::Index);
    }
    void execute(ExecutionContext& context) override {
        time_->setNumber(context.time);
        // The frame count is clamped to Value::indexMax before the cast to a signed index.
        frame_->setIndex(static_cast<std::int64_t>(
            std::min<std::uint64_t>(context.frameIndex, Value::indexMax)));
    }

private:
    OutputPort* time_;
    OutputPort* frame_;
};

class LFO final : public Patch {
public:
    enum Shape { Sine, Triangle, Square, Sawtooth, ReverseSawtooth };

    // The shape is read once, at construction. The order of the names must match the Shape enum,
    // because the chosen index is cast to it.
    explicit LFO(const PatchSetup& setup)
        : Patch(PatchFlagDependsOnTime)
        , shape_(static_cast<Shape>(Settings(setup).choice(
              "shape", {"sine", "triangle", "square", "sawtooth", "reverseSawtooth"}, Sine))) {
        period_ = &addInput("period", PortType::Number, Value::number(1));
        phase_ = &addInput("phase", PortType::Number);
        amplitude_ = &addInput("amplitude", PortType::Number, Value::number(0.5));
        offset_ = &addInput("offset", PortType::Number, Value::number(0.5));
        pulseWidth_ = &addInput("pulseWidth", PortType::Number, Value::number(0.5));
        value_ = &addOutput("value", PortType::Number);
    }

    void execute(ExecutionContext& context) override {
        const double period = period_->numberValue();
        double wave = 0;
        // A zero, negative, infinite or NaN period leaves wave at 0, so the output is just offset
        // (0.5 by default).
        if (period > 0 && std::isfinite(period)) {
            // Example: time 2.5, period 1 and phase 0.25 give position 0.75. Sine gives sin(1.5π)
            // = -1, so the output is 0.5 + 0.5 × -1 = 0.
            const double position = fract(context.time / period + phase_->numberValue());
            switch (shape_) {
            case Sine:
                wave = std::sin(2 * std::numbers::pi * position);
                break;
            case Triangle:
                // Position 0 gives -1, position 0.5 gives 1 and position 1 gives -1 again.
                wave = 1 - 4 * std::fabs(position - 0.5);
                break;
            case Square:
                // The wave is high for the pulseWidth share of each period. A pulseWidth of 0 or
                // less keeps it at -1.
                wave = position < pulseWidth_->numberValue() ? 1 : -1;
                break;
            case Sawtooth:
                wave = 2 * position - 1;
                break;
            case ReverseSawtooth:
                wave = 1 - 2 * position;
                break;
            }
        }
        value_->setNumber(offset_->numberValue() + amplitude_->numberValue() * wave);
    }

private:
    Shape shape_;
    InputPort* period_;
    InputPort* phase_;
    InputPort* amplitude_;
    InputPort* offset_;
    InputPort* pulseWidth_;
    OutputPort* value_;
};

class Interpolation final : public Patch {
public:
    enum Easing {
        Linear,
        QuadraticIn,
        QuadraticOut,
        QuadraticInOut,
        CubicIn,
        CubicOut,
        CubicInOut,
        SineInOut,
        ExponentialInOut,
    };
    enum Repeat { None, Loop, MirroredLoop, Mirrored };

    explicit Interpolation(const PatchSetup& setup)
        : Patch(PatchFlagDependsOnTime) {
        const Settings settings(setup);
        easing_ = static_cast<Easing>(
            settings.choice("easing",
                            {"linear", "quadraticIn", "quadraticOut", "quadraticInOut", "cubicIn",
                             "cubicOut", "cubicInOut", "sineInOut", "exponentialInOut"},
                            Linear));
        repeat_ = static_cast<Repeat>(
            settings.choice("repeat", {"none", "loop", "mirroredLoop", "mirrored"}, None));
        start_ = &addInput("start", PortType::Number);
        end_ = &addInput("end", PortType::Number, Value::number(1));
        duration_ = &addInput("duration", PortType::Number, Value::number(1));
        reset_ = &addInput("reset", PortType::Boolean);
        value_ = &addOutput("value", PortType::Number);
    }

    void execute(ExecutionContext& context) override {
        const bool reset = reset_->booleanValue();
        // Only a rising edge restarts the animation, and holding reset true does not keep
        // restarting it. Until the first reset, origin_ is 0, so progress counts from the
        // composition's start.
        if (reset && !resetBefore_) {
            origin_ = context.time;
        }
        resetBefore_ = reset;
        const double duration = duration_->numberValue();
        // A zero, negative or NaN duration jumps straight to the end (progress 1). An infinite
        // duration keeps progress at 0, so the output stays at start.
        double progress = duration > 0 ? (context.time - origin_) / duration : 1.0;
        if (std::isnan(progress)) {
            progress = 1.0;
        }
        progress = std::max(progress, 0.0);
        double t = 0;
        switch (repeat_) {
        case None:
            t = std::min(progress, 1.0);
            break;
        case Loop:
            // Example: progress 2.25 gives t = 0.25. An infinite progress holds t at 1.
            t = std::isfinite(progress) ? fract(progress) : 1.0;
            break;
        case MirroredLoop:
            // One cycle spans two durations. Example: progress 1.25 gives t = 2 - 1.25 = 0.75, on
            // the way back toward start.
            t = std::isfinite(progress) ? std::fmod(progress, 2.0) : 0.0;
            t = t > 1 ? 2 - t : t;
            break;
        case Mirrored:
            // The animation goes to the end and back once. After two durations t stays at 0,
            // holding the start value.
            t = std::min(progress, 2.0);
            t = t > 1 ? 2 - t : t;
            break;
        }
        const double start = start_->numberValue();
        value_->setNumber(start + (end_->numberValue() - start) * ease(t));
    }

private:
    double ease(double t) const {
        switch (easing_) {
        case Linear:
            return t;
        case QuadraticIn:
            return t * t;
        case QuadraticOut:
            return t * (2 - t);
        case QuadraticInOut:
            return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
        case CubicIn:
            return t * t * t;
        case CubicOut:
            return 1 - (1 - t) * (1 - t) * (1 - t);
        case CubicInOut:
            return t < 0.5 ? 4 * t * t * t : 1 - 4 * (1 - t) * (1 - t) * (1 - t);
        case SineInOut:
            return 0.5 - 0.5 * std::cos(std::numbers::pi * t);
        case ExponentialInOut:
            // The endpoints are returned exactly, because the formula at t = 0 would give 2^-10 /
            // 2 instead of 0.
            if (t <= 0 || t >= 1) {
                return t;
            }
            return t < 0.5 ? std::pow(2, 20 * t - 10) / 2 : 1 - std::pow(2, 10 - 20 * t) / 2;
        }
        return t;
    }

    Easing easing_;
    Repeat repeat_;
    InputPort* start_;
    InputPort* end_;
    InputPort* duration_;
    InputPort* reset_;
    OutputPort* value_;
    double origin_ = 0;
    bool resetBefore_ = false;
};

class Smooth final : public Patch {
public:
    explicit Smooth(const PatchSetup&)
        : Patch(PatchFlagDependsOnTime) {
        input_ = &addInput("input", PortType::Number);
        duration_ = &addInput("duration", PortType::Number, Value::number(0.5));
        output_ = &addOutput("output", PortType::Number);
    }

    void execute(ExecutionContext& context) override {
        const double target = input_->numberValue();
        const double duration = duration_->numberValue();
        const double current = output_->numberValue();
        // On the first run, with a zero, negative or NaN duration, or after a non-finite output,
        // the output jumps straight to the target.
        if (!started_ || !(duration > 0) || !std::isfinite(current)) {
            output_->setNumber(target);
            started_ = true;
            return;
        }
        // Exponential approach: after `duration` seconds, 63% of the way there.
        const double share = 1 - std::exp(-context.deltaTime / duration);
        // A deltaTime of 0 leaves the output unchanged. Toward a fixed target, two short frames
        // land where one frame of their total length would, because their remaining shares
        // multiply to exp(-(d1 + d2) / duration). Frame rate therefore does not change the curve.
        output_->setNumber(current + (target - current) * share);
    }

private:
    InputPort* input_;
    InputPort* duration_;
    OutputPort* output_;
    bool started_ = false;
};

} // namespace

// Each name is the class name a composition uses for the patch. The results are ignored, so a name
// that is already registered is skipped with only the registry's log line.
void registerAnimationPatches(PatchRegistry& registry) {
    registry.registerPatchClass("PatchTime", patchFactory<PatchTime>(),
                                "The composition's time in seconds and the frame number.");
    registry.registerPatchClass("LFO", patchFactory<LFO>(),
                                "A periodic wave: sine, triangle, square or sawtooth.");
    registry.registerPatchClass("Interpolation", patchFactory<Interpolation>(),
                                "Animates from a start to an end value with easing and repeats.");
    registry.registerPatchClass("Smooth", patchFactory<Smooth>(),
                                "Follows its input smoothly over time.");
}

} // namespace glimra::engine
