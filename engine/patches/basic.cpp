// Values and logic: Splitter, Math, Expression, Logic, Conditional, Multiplexer, Counter, Toggle,
// Random.

#include "engine/patches/expression.h"
#include "engine/patches/settings.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace glimra::engine {

namespace {

// Passes its input through unchanged: a constant when unconnected, a typed anchor for a published
// input, or one output feeding many inputs.
class Splitter final : public Patch {
public:
    // Input and output share the single type read from the "type" setting, Any by default, so
    // execute can hand the input's value straight to the output.
    explicit Splitter(const PatchSetup& setup) {
        const PortType type = Settings(setup).type("type", PortType::Any);
        input_ = &addInput("input", type);
        output_ = &addOutput("output", type);
    }
    void execute(ExecutionContext&) override { output_->setValue(input_->value()); }

private:
    InputPort* input_;
    OutputPort* output_;
};

// Applies one arithmetic operation to the numbers a and b on every run and writes the outcome to
// result. The operation is fixed when the patch is built.
class Math final : public Patch {
public:
    enum Operation { Add, Subtract, Multiply, Divide, Modulo, Power, Min, Max };

    // choice returns the position of the chosen name in this list, and that position is cast
    // directly to Operation. The names must therefore stay in the same order as the enum. Add is
    // the fallback.
    explicit Math(const PatchSetup& setup)
        : operation_(static_cast<Operation>(Settings(setup).choice(
              "operation",
              {"add", "subtract", "multiply", "divide", "modulo", "power", "min", "max"}, Add))) {
        a_ = &addInput("a", PortType::Number);
        b_ = &addInput("b", PortType::Number);
        result_ = &addOutput("result", PortType::Number);
    }

    void execute(ExecutionContext&) override {
        const double a = a_->numberValue();
        const double b = b_->numberValue();
        // Every enumerator has its own case, so this starting 0 is overwritten on each run.
        double result = 0;
        switch (operation_) {
        case Add:
            result = a + b;
            break;
        case Subtract:
            result = a - b;
            break;
        case Multiply:
            result = a * b;
            break;
        case Divide:
            result = a / b;
            break;
        case Modulo:
            // fmod keeps the sign of a, so fmod(-7, 3) is -1, not 2.
            result = std::fmod(a, b);
            break;
        case Power:
            result = std::pow(a, b);
            break;
        case Min:
            // When exactly one operand is NaN, fmin and fmax return the other operand.
            result = std::fmin(a, b);
            break;
        case Max:
            result = std::fmax(a, b);
            break;
        }
        result_->setNumber(result);
    }

private:
    Operation operation_;
    InputPort* a_;
    InputPort* b_;
    OutputPort* result_;
};

// Compiles the "expression" setting once and gives the patch one numeric input per formula
// variable. Inputs are named after the variables and created in the order the formula first uses
// them, so "x*y+x" gives inputs x and then y.
class ExpressionPatch final : public Patch {
public:
    explicit ExpressionPatch(const PatchSetup& setup)
        : expression_(Expression::compile(Settings(setup).string("expression", "0"))) {
        // A formula that fails to compile is only logged. compile leaves it with no variables and
        // an empty program, so the patch has a lone result output that evaluates to 0.
        if (!expression_.ok()) {
            Settings(setup).log("formula not usable: " + expression_.error());
        }
        for (const std::string& name : expression_.variables()) {
            variables_.push_back(&addInput(name, PortType::Number));
        }
        // values_ is sized once here and each run only overwrites it. Entry i carries input i,
        // which is variable i of the compiled program.
        values_.resize(variables_.size());
        result_ = &addOutput("result", PortType::Number);
    }

    void execute(ExecutionContext&) override {
        for (std::size_t i = 0; i < variables_.size(); ++i) {
            values_[i] = variables_[i]->numberValue();
        }
        result_->setNumber(expression_.evaluate(values_));
    }

private:
    Expression expression_;
    std::vector<InputPort*> variables_;
    std::vector<double> values_;
    OutputPort* result_;
};

// Applies one boolean operation to inputs a and b and writes a boolean result. As in Math, the
// setting names must follow the enum order.
class Logic final : public Patch {
public:
    enum Operation { And, Or, Xor, Not, Nand, Nor };

    explicit Logic(const PatchSetup& setup)
        : operation_(static_cast<Operation>(Settings(setup).choice(
              "operation", {"and", "or", "xor", "not", "nand", "nor"}, And))) {
        a_ = &addInput("a", PortType::Boolean);
        b_ = &addInput("b", PortType::Boolean);
        result_ = &addOutput("result", PortType::Boolean);
    }

    void execute(ExecutionContext&) override {
        const bool a = a_->booleanValue();
        const bool b = b_->booleanValue();
        bool result = false;
        switch (operation_) {
        case And:
            result = a && b;
            break;
        case Or:
            result = a || b;
            break;
        case Xor:
            // For two booleans, != is exclusive or.
            result = a != b;
            break;
        case Not:
            // Not reads only a. Input b still exists but has no effect here.
            result = !a;
            break;
        case Nand:
            result = !(a && b);
            break;
        case Nor:
            result = !(a || b);
            break;
        }
        result_->setBoolean(result);
    }

private:
    Operation operation_;
    InputPort* a_;
    InputPort* b_;
    OutputPort* result_;
};

// Compares numbers a and b and writes the outcome of the chosen test as a boolean. The two values
// count as equal when they differ by no more than the tolerance input.
class Conditional final : public Patch {
public:
    enum Test { Equal, NotEqual, Greater, Less, GreaterOrEqual, LessOrEqual };

    explicit Conditional(const PatchSetup& setup)
        : test_(static_cast<Test>(Settings(setup).choice(
              "test", {"equal", "notEqual", "greater", "less", "greaterOrEqual", "lessOrEqual"},
              Equal))) {
        a_ = &addInput("a", PortType::Number);
        b_ = &addInput("b", PortType::Number);
        tolerance_ = &addInput("tolerance", PortType::Number);
        result_ = &addOutput("result", PortType::Boolean);
    }

    void execute(ExecutionContext&) override {
        const double a = a_->numberValue();
        const double b = b_->numberValue();
        // The tolerance is taken as an absolute value, so -0.1 acts like 0.1, and a tolerance of 0
        // gives an exact comparison. A NaN in a, b or the tolerance makes equal false, so NotEqual
        // is then true and every other test is false.
        const bool equal = std::fabs(a - b) <= std::fabs(tolerance_->numberValue());
        bool result = false;
        switch (test_) {
        case Equal:
            result = equal;
            break;
        case NotEqual:
            result = !equal;
            break;
        case Greater:
            // The strict tests exclude the tolerance band. With a = 1.05, b = 1 and tolerance 0.1,
            // Greater is false while GreaterOrEqual is true.
            result = a > b && !equal;
            break;
        case Less:
            result = a < b && !equal;
            break;
        case GreaterOrEqual:
            result = a > b || equal;
            break;
        case LessOrEqual:
            result = a < b || equal;
            break;
        }
        result_->setBoolean(result);
    }

private:
    Test test_;
    InputPort* a_;
    InputPort* b_;
    InputPort* tolerance_;
    OutputPort* result_;
};

// Passes on the value of the source input that the index input selects. All sources and the output
// share the type from the "type" setting.
class Multiplexer final : public Patch {
public:
    static constexpr std::size_t maxSources = 64;

    explicit Multiplexer(const PatchSetup& setup) {
        const Settings settings(setup);
        const PortType type = settings.type("type", PortType::Any);
        // The source count is read from the "count" setting with 2 as the default and bounds of 1
        // and maxSources. The lower bound of 1 keeps sources_ from ever being empty.
        const std::size_t count = settings.count("count", 2, 1, maxSources);
        // Index is created first, so the ports come in the order index, source0, source1, and so
        // on.
        index_ = &addInput("index", PortType::Index);
        for (std::size_t i = 0; i < count; ++i) {
            sources_.push_back(&addInput("source" + std::to_string(i), type));
        }
        output_ = &addOutput("output", type);
    }

    void execute(ExecutionContext&) override {
        const auto index = static_cast<std::size_t>(index_->indexValue());
        // An index past the end selects the last source, so with 3 sources an index of 7 gives
        // source2. Because sources_ is never empty, size() - 1 cannot wrap.
        output_->setValue(sources_[std::min(index, sources_.size() - 1)]->value());
    }

private:
    InputPort* index_;
    std::vector<InputPort*> sources_;
    OutputPort* output_;
};

// Detects a false-to-true change of a boolean input between runs.
class RisingEdge {
public:
    bool operator()(const InputPort& port) {
        const bool now = port.booleanValue();
        // previous_ starts out false, so an input that is already true on the first run counts as
        // a rise.
        const bool rose = now && !previous_;
        previous_ = now;
        return rose;
    }

private:
    bool previous_ = false;
};

// Keeps a running count in its own count output. The start value is loaded on the first run and on
// each rising edge of reset. After that, step is added or subtracted on rising edges of increment
// and decrement.
class Counter final : public Patch {
public:
    explicit Counter(const PatchSetup&) {
        increment_ = &addInput("increment", PortType::Boolean);
        decrement_ = &addInput("decrement", PortType::Boolean);
        reset_ = &addInput("reset", PortType::Boolean);
        start_ = &addInput("start", PortType::Number);
        // step defaults to 1, so by default each edge moves the count by one.
        step_ = &addInput("step", PortType::Number, Value::number(1));
        count_ = &addOutput("count", PortType::Number);
    }

    void execute(ExecutionContext&) override {
        // The reset edge is sampled on every run, even after the first, so its RisingEdge always
        // holds the previous input value.
        const bool reset = resetEdge_(*reset_);
        // The reset is applied before the steps. A reset and an increment on the same run
        // therefore give start + step.
        if (!started_ || reset) {
            count_->setNumber(start_->numberValue());
            started_ = true;
        }
        // The count is read back from the output port, which is what carries it from one run to
        // the next.
        double count = count_->numberValue();
        if (incrementEdge_(*increment_)) {
            count += step_->numberValue();
        }
        // An increment and a decrement on the same run cancel out: with start 5 and step 2, the
        // count is 5 + 2 - 2 = 5.
        if (decrementEdge_(*decrement_)) {
            count -= step_->numberValue();
        }
        count_->setNumber(count);
    }

private:
    InputPort* increment_;
    InputPort* decrement_;
    InputPort* reset_;
    InputPort* start_;
    InputPort* step_;
    OutputPort* count_;
    RisingEdge incrementEdge_;
    RisingEdge decrementEdge_;
    RisingEdge resetEdge_;
    bool started_ = false;
};

// Holds a boolean in its value output. The value is loaded from initial on the first run and on
// each rising edge of reset, and flipped on each rising edge of toggle.
class Toggle final : public Patch {
public:
    explicit Toggle(const PatchSetup&) {
        toggle_ = &addInput("toggle", PortType::Boolean);
        reset_ = &addInput("reset", PortType::Boolean);
        initial_ = &addInput("initial", PortType::Boolean);
        value_ = &addOutput("value", PortType::Boolean);
    }

    void execute(ExecutionContext&) override {
        const bool reset = resetEdge_(*reset_);
        // The reset is applied before the toggle edge, so both on the same run leave the value at
        // !initial.
        if (!started_ || reset) {
            value_->setBoolean(initial_->booleanValue());
            started_ = true;
        }
        if (toggleEdge_(*toggle_)) {
            value_->setBoolean(!value_->booleanValue());
        }
    }

private:
    InputPort* toggle_;
    InputPort* reset_;
    InputPort* initial_;
    OutputPort* value_;
    RisingEdge toggleEdge_;
    RisingEdge resetEdge_;
    bool started_ = false;
};

// Outputs a random number between min and max. A new unit value is drawn when the seed changes and
// once at least period has passed since the last draw.
class Random final : public Patch {
public:
    explicit Random(const PatchSetup&)
        : Patch(PatchFlagDependsOnTime) {
        min_ = &addInput("min", PortType::Number);
        max_ = &addInput("max", PortType::Number, Value::number(1));
        period_ = &addInput("period", PortType::Number);
        seed_ = &addInput("seed", PortType::Index);
        value_ = &addOutput("value", PortType::Number);
    }

    void execute(ExecutionContext& context) override {
        // The seed is handled before the draw, so a changed seed both reseeds the generator and
        // forces a fresh draw. A seed of 0 takes a seed from std::random_device instead, while a
        // nonzero seed with the same times repeats the same values.
        if (!seeded_ || seed_->changed()) {
            const auto seed = static_cast<std::uint64_t>(seed_->indexValue());
            generator_.seed(seed != 0 ? seed : std::random_device()());
            seeded_ = true;
            drawn_ = false;
        }
        const double period = period_->numberValue();
        // A NaN period, like 0, draws every frame; time going backwards draws afresh.
        if (!drawn_ || !(context.time - drawnAt_ < period) || context.time < drawnAt_) {
            // With period 0.5 and the last draw at time 1.0, a run at 1.3 keeps the value because
            // 0.3 < 0.5, and a run at 1.5 draws a new one. generate_canonical gives a unit value
            // with 53 random bits.
            unit_ = std::generate_canonical<double, 53>(generator_);
            drawnAt_ = context.time;
            drawn_ = true;
        }
        const double low = min_->numberValue();
        // The unit value is mapped onto the range on every run, so a change to min or max takes
        // effect without a new draw. min 2, max 4 and unit 0.25 give 2.5, and a max below min
        // simply runs the range downward.
        value_->setNumber(low + (max_->numberValue() - low) * unit_);
    }

private:
    InputPort* min_;
    InputPort* max_;
    InputPort* period_;
    InputPort* seed_;
    OutputPort* value_;
    std::mt19937_64 generator_;
    bool seeded_ = false;
    bool drawn_ = false;
    double drawnAt_ = 0;
    double unit_ = 0;
};

} // namespace

// Registers each patch class in this file under its name, together with its factory and a one-line
// description.
void registerBasicPatches(PatchRegistry& registry) {
    registry.registerPatchClass("Splitter", patchFactory<Splitter>(),
                                "Passes its input through: a constant, or a typed anchor.");
    registry.registerPatchClass("Math", patchFactory<Math>(),
                                "One arithmetic operation on two numbers.");
    registry.registerPatchClass("Expression", patchFactory<ExpressionPatch>(),
                                "Evaluates a formula whose variables become inputs.");
    registry.registerPatchClass("Logic", patchFactory<Logic>(),
                                "One boolean operation on two booleans.");
    registry.registerPatchClass("Conditional", patchFactory<Conditional>(),
                                "Compares two numbers with a tolerance.");
    registry.registerPatchClass("Multiplexer", patchFactory<Multiplexer>(),
                                "Passes on the source an index selects.");
    registry.registerPatchClass("Counter", patchFactory<Counter>(),
                                "Counts rising edges of its increment and decrement inputs.");
    registry.registerPatchClass("Toggle", patchFactory<Toggle>(),
                                "Flips a boolean on each rising edge of its input.");
    registry.registerPatchClass("Random", patchFactory<Random>(),
                                "Random numbers between two bounds, at a chosen pace.");
}

} // namespace glimra::engine
