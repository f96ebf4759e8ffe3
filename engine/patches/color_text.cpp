// Colour and text: RGB Color, HSL Color, String Format, Number to String.

#include "engine/patches/format.h"
#include "engine/patches/settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace glimra::engine {

using foundation::NSColor;

namespace {

// Restricts a colour component to [0, 1]: NaN gives 0, 1.4 gives 1 and -0.2 gives 0.
double unit(double value) {
    return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
}

// Builds an sRGB colour from four numeric inputs, each passed through unit. All four default to 1,
// so an unconnected patch gives opaque white.
class RGBColor final : public Patch {
public:
    explicit RGBColor(const PatchSetup&) {
        red_ = &addInput("red", PortType::Number, Value::number(1));
        green_ = &addInput("green", PortType::Number, Value::number(1));
        blue_ = &addInput("blue", PortType::Number, Value::number(1));
        alpha_ = &addInput("alpha", PortType::Number, Value::number(1));
        color_ = &addOutput("color", PortType::Color);
    }
    void execute(ExecutionContext&) override {
        color_->setColor(NSColor{unit(red_->numberValue()), unit(green_->numberValue()),
                                 unit(blue_->numberValue()), unit(alpha_->numberValue()),
                                 foundation::ColorSpace::SRGB});
    }

private:
    InputPort* red_;
    InputPort* green_;
    InputPort* blue_;
    InputPort* alpha_;
    OutputPort* color_;
};

// Builds an sRGB colour from hue, saturation, luminosity and alpha using the usual HSL-to-RGB
// formula. Hue is in turns, so 1 is a full circle.
class HSLColor final : public Patch {
public:
    explicit HSLColor(const PatchSetup&) {
        hue_ = &addInput("hue", PortType::Number);
        saturation_ = &addInput("saturation", PortType::Number, Value::number(1));
        luminosity_ = &addInput("luminosity", PortType::Number, Value::number(0.5));
        alpha_ = &addInput("alpha", PortType::Number, Value::number(1));
        color_ = &addOutput("color", PortType::Color);
    }

    void execute(ExecutionContext&) override {
        const double rawHue = hue_->numberValue();
        // Hue wraps into [0, 1) so that whole turns repeat: 1.25 becomes 0.25 and -0.25 becomes
        // 0.75. An infinite or NaN hue becomes 0.
        const double hue = std::isfinite(rawHue) ? rawHue - std::floor(rawHue) : 0;
        const double saturation = unit(saturation_->numberValue());
        const double luminosity = unit(luminosity_->numberValue());
        // chroma is the spread of the channels around luminosity. Saturation 1 gives a chroma of 1
        // at luminosity 0.5 and 0.5 at luminosity 0.25.
        const double chroma = (1 - std::fabs(2 * luminosity - 1)) * saturation;
        const auto channel = [&](double n) {
            // hue lies in [0, 1), so n + hue * 12 lies in [0, 24) and k lands in [0, 12). For hue
            // 0, saturation 1 and luminosity 0.5, red (n = 0) gives k = 0, and min(-3, 9) clamps
            // to -1, so the channel is 0.5 + 0.5 = 1. Green (n = 8) clamps to 1, giving 0, and
            // blue gives 0 too, which is pure red.
            const double k = std::fmod(n + hue * 12, 12.0);
            return luminosity - chroma / 2 * std::clamp(std::min(k - 3, 9 - k), -1.0, 1.0);
        };
        // Offsets 0, 8 and 4 give red, green and blue. unit absorbs any rounding that lands just
        // outside [0, 1].
        color_->setColor(NSColor{unit(channel(0)), unit(channel(8)), unit(channel(4)),
                                 unit(alpha_->numberValue()), foundation::ColorSpace::SRGB});
    }

private:
    InputPort* hue_;
    InputPort* saturation_;
    InputPort* luminosity_;
    InputPort* alpha_;
    OutputPort* color_;
};

// Formats text from the format input and the arguments arg1 to argN, which may be of any type. N
// comes from the "arguments" setting, between 0 and maxArguments with 4 as the default.
class StringFormat final : public Patch {
public:
    static constexpr std::size_t maxArguments = 32;

    explicit StringFormat(const PatchSetup& setup) {
        const std::size_t count = Settings(setup).count("arguments", 4, 0, maxArguments);
        format_ = &addInput("format", PortType::String);
        for (std::size_t i = 1; i <= count; ++i) {
            arguments_.push_back(&addInput("arg" + std::to_string(i), PortType::Any));
        }
        values_.resize(count);
        string_ = &addOutput("string", PortType::String);
    }

    void execute(ExecutionContext&) override {
        for (std::size_t i = 0; i < arguments_.size(); ++i) {
            // values_ was sized to the argument count in the constructor and is refilled in place
            // on each run.
            values_[i] = arguments_[i]->value();
        }
        string_->setString(formatString(format_->stringValue(), values_));
    }

private:
    InputPort* format_;
    std::vector<InputPort*> arguments_;
    std::vector<Value> values_;
    OutputPort* string_;
};

class NumberToString final : public Patch {
public:
    static constexpr std::int64_t maxDecimals = 20;

    explicit NumberToString(const PatchSetup&) {
        number_ = &addInput("number", PortType::Number);
        decimals_ = &addInput("decimals", PortType::Index, Value::index(2));
        string_ = &addOutput("string", PortType::String);
    }

    void execute(ExecutionContext&) override {
        const double number = number_->numberValue();
        // Infinities and NaN are left to formatNumber rather than fixed notation.
        if (!std::isfinite(number)) {
            string_->setString(formatNumber(number));
            return;
        }
        // Any decimals value above maxDecimals is cut down to 20.
        const int decimals = static_cast<int>(std::min(decimals_->indexValue(), maxDecimals));
        // 400 characters hold any finite double in fixed notation. The largest finite double has
        // 309 integer digits, which leaves room for a sign, a point and 20 decimals.
        std::array<char, 400> buffer{};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                          std::chars_format::fixed, decimals);
        // If to_chars still reports an error, formatNumber supplies the text instead.
        string_->setString(result.ec == std::errc() ? std::string(buffer.data(), result.ptr)
                                                    : formatNumber(number));
    }

private:
    InputPort* number_;
    InputPort* decimals_;
    OutputPort* string_;
};

} // namespace

void registerColorAndTextPatches(PatchRegistry& registry) {
    registry.registerPatchClass("RGBColor", patchFactory<RGBColor>(),
                                "A colour from red, green, blue and alpha.");
    registry.registerPatchClass("HSLColor", patchFactory<HSLColor>(),
                                "A colour from hue, saturation, luminosity and alpha.");
    registry.registerPatchClass("StringFormat", patchFactory<StringFormat>(),
                                "Text from a printf-style format and its arguments.");
    registry.registerPatchClass("NumberToString", patchFactory<NumberToString>(),
                                "A number as text with a fixed number of decimals.");
}

} // namespace glimra::engine
