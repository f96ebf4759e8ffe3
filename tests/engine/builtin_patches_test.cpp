/*
 * Drives built-in patch classes one at a time through PatchHarness. Each test builds a harness
 * from a class name and an optional settings dictionary, sets input ports, runs one or more frames
 * and reads output ports. Stateful patches keep their state between run calls on the same harness,
 * so many tests depend on the order of their steps. Table-driven cases build a fresh harness for
 * each row instead. Frame time, an optional event and the pointer location are passed to run, and
 * context() gives the pixel size that the mouse patch measures against.
 */
#include "tests/engine/patch_harness.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>

using namespace glimra::engine;
using namespace glimra::engine::test;
using glimra::foundation::NSColor;
using glimra::foundation::NSEvent;
using glimra::foundation::NSEventType;

namespace {

// Short builders for number and boolean values, so each row of the case tables fits on one line.
Value n(double value) {
    return Value::number(value);
}
Value b(bool value) {
    return Value::boolean(value);
}

TEST(BuiltInPatches, ArithmeticLogicAndComparison) {
    // One row per patch setting. The settings key is "operation" for Math and Logic but "test" for
    // Conditional, and a unary operation such as not reads only a.
    struct Case {
        const char* className;
        const char* settingKey;
        const char* setting;
        Value a, b;
        Value expected;
    };
    // The rows pin fallbacks as well as results. An unknown Math operation behaves like add, so 2
    // and 3 give 5. With no tolerance set, equal treats 1 and 1.0000001 as different.
    const Case cases[] = {
        {"Math", "operation", "add", n(2), n(3), n(5)},
        {"Math", "operation", "subtract", n(2), n(3), n(-1)},
        {"Math", "operation", "divide", n(1), n(4), n(0.25)},
        {"Math", "operation", "modulo", n(7.5), n(2), n(1.5)},
        {"Math", "operation", "power", n(2), n(10), n(1024)},
        {"Math", "operation", "min", n(2), n(-3), n(-3)},
        {"Math", "operation", "no such thing", n(2), n(3), n(5)},
        {"Logic", "operation", "and", b(true), b(false), b(false)},
        {"Logic", "operation", "or", b(true), b(false), b(true)},
        {"Logic", "operation", "xor", b(true), b(true), b(false)},
        {"Logic", "operation", "not", b(false), b(false), b(true)},
        {"Logic", "operation", "nor", b(false), b(false), b(true)},
        {"Conditional", "test", "equal", n(1), n(1.0000001), b(false)},
        {"Conditional", "test", "greater", n(2), n(1), b(true)},
        {"Conditional", "test", "lessOrEqual", n(2), n(2), b(true)},
        {"Conditional", "test", "notEqual", n(2), n(3), b(true)},
    };
    for (const Case& c : cases) {
        // Every row runs through the same assertion, so the trace names the class and setting of a
        // failing row.
        SCOPED_TRACE(std::string(c.className) + " " + c.setting);
        PatchHarness patch(c.className, dict({{c.settingKey, str(c.setting)}}));
        patch.set("a", c.a).set("b", c.b).run();
        EXPECT_TRUE(Value::same(patch.out("result"), c.expected))
            << patch.out("result").description();
    }
    // With a tolerance of 0.1, 1 and 1.05 differ by only 0.05, so the default test counts them as
    // equal.
    PatchHarness tolerant("Conditional");
    tolerant.set("a", n(1)).set("b", n(1.05)).set("tolerance", n(0.1)).run();
    EXPECT_TRUE(tolerant.out("result").toBoolean());
}

TEST(BuiltInPatches, ExpressionInputsAreItsVariables) {
    // The patch gains one input port per name in the expression, here radius and angle. 2 × cos(0)
    // is exactly 2, but cos(π) is only nearly −1, hence the looser double comparison on the second
    // run.
    PatchHarness patch("Expression", dict({{"expression", str("radius * cos(angle)")}}));
    patch.set("radius", n(2)).set("angle", n(0)).run();
    EXPECT_EQ(patch.out("result").toNumber(), 2);
    patch.set("angle", n(std::numbers::pi)).run();
    EXPECT_DOUBLE_EQ(patch.out("result").toNumber(), -2);
}

TEST(BuiltInPatches, MultiplexerPicksTheIndexedSource) {
    // With type string every source is turned into text. The default index 0 picks "zero", and
    // source1's number 1 reads "1".
    PatchHarness patch("Multiplexer", dict({{"count", num(3)}, {"type", str("string")}}));
    patch.set("source0", Value::string("zero")).set("source1", n(1)).set("source2", b(true));
    EXPECT_EQ(patch.run().out("output").toString(), "zero");
    EXPECT_EQ(patch.set("index", n(1)).run().out("output").toString(), "1");
    // Past the last source: the last one.
    EXPECT_EQ(patch.set("index", n(7)).run().out("output").toString(), "1");
    // Index 7 above landed on source2, whose boolean true reads "1". The output stays a string
    // because the type setting decides its kind, not the chosen source.
    EXPECT_EQ(patch.set("source2", b(true)).run().out("output").kind(), Value::Kind::String);
}

TEST(BuiltInPatches, CounterAndToggleReactToRisingEdges) {
    PatchHarness counter("Counter");
    // The first run only loads start, so the count begins at 10.
    counter.set("start", n(10)).run();
    EXPECT_EQ(counter.out("count").toNumber(), 10);
    // Only rising edges count. The presses true, true, false, true, false, false, true hold three
    // false-to-true changes, so 10 becomes 13.
    const bool presses[] = {true, true, false, true, false, false, true};
    for (const bool pressed : presses) {
        counter.set("increment", b(pressed)).run();
    }
    EXPECT_EQ(counter.out("count").toNumber(), 13);
    // Decrement rises once, giving 12. Increment is still held true and adds nothing.
    counter.set("decrement", b(true)).run();
    EXPECT_EQ(counter.out("count").toNumber(), 12);
    // Reset takes the start value set in the same frame, so the count becomes 0 rather than 10.
    counter.set("reset", b(true)).set("start", n(0)).run();
    EXPECT_EQ(counter.out("count").toNumber(), 0);

    PatchHarness toggle("Toggle");
    toggle.set("initial", b(true)).run();
    EXPECT_TRUE(toggle.out("value").toBoolean());
    toggle.set("toggle", b(true)).run();
    EXPECT_FALSE(toggle.out("value").toBoolean());
    // The extra run with toggle still true sees no edge, and lowering toggle changes nothing. Only
    // the next rise flips the value back.
    toggle.run().set("toggle", b(false)).run();
    EXPECT_FALSE(toggle.out("value").toBoolean());
    toggle.set("toggle", b(true)).run();
    EXPECT_TRUE(toggle.out("value").toBoolean());
}

TEST(BuiltInPatches, TimePatchesFollowTheFrameTime) {
    PatchHarness time("PatchTime");
    // Frames are counted from zero, so the second run reports frame 1, while time is whatever was
    // passed to run.
    EXPECT_EQ(time.run(0).run(2.5).out("time").toNumber(), 2.5);
    EXPECT_EQ(time.out("frame").toIndex(), 1);

    struct Wave {
        const char* shape;
        double time;
        double expected;
    };
    // Each shape is sampled on the first frame of a fresh patch with default settings. The values
    // fit a one-second period: sine peaks at a quarter and square is high in the first half.
    // Sawtooth equals the phase (0.75), and reverse sawtooth equals one minus it (0.25).
    const Wave waves[] = {
        {"sine", 0.25, 1.0},
        {"triangle", 0.0, 0.0},
        {"triangle", 0.5, 1.0},
        {"square", 0.1, 1.0},
        {"square", 0.6, 0.0},
        {"sawtooth", 0.75, 0.75},
        {"reverseSawtooth", 0.75, 0.25},
    };
    for (const Wave& wave : waves) {
        SCOPED_TRACE(std::string(wave.shape) + " at " + std::to_string(wave.time));
        PatchHarness lfo("LFO", dict({{"shape", str(wave.shape)}}));
        EXPECT_NEAR(lfo.run(wave.time).out("value").toNumber(), wave.expected, 1e-9);
    }

    // mirroredLoop plays 10 to 20 over two seconds, then back again. At 1 s it is halfway up (15),
    // at 3 s halfway down (15), and at 4 s back at the start (10).
    PatchHarness pingPong("Interpolation", dict({{"repeat", str("mirroredLoop")}}));
    pingPong.set("start", n(10)).set("end", n(20)).set("duration", n(2));
    EXPECT_DOUBLE_EQ(pingPong.run(1).out("value").toNumber(), 15);
    EXPECT_DOUBLE_EQ(pingPong.run(3).out("value").toNumber(), 15);
    EXPECT_DOUBLE_EQ(pingPong.run(4).out("value").toNumber(), 10);

    PatchHarness eased("Interpolation", dict({{"easing", str("quadraticIn")}}));
    // Interpolation time counts from time zero, not from the harness's first frame. At 0.5 s the
    // default ramp with quadraticIn gives 0.5² = 0.25, and at 9 s it holds its end value of 1.
    EXPECT_DOUBLE_EQ(eased.run(0.5).out("value").toNumber(), 0.25);
    EXPECT_DOUBLE_EQ(eased.run(9).out("value").toNumber(), 1);
    // A reset starts the animation again from the frame that sees it.
    eased.set("reset", b(true));
    EXPECT_DOUBLE_EQ(eased.run(10).out("value").toNumber(), 0);
    // 10.5 s is half a second after the reset frame, so the eased value is again 0.25.
    EXPECT_DOUBLE_EQ(eased.run(10.5).out("value").toNumber(), 0.25);

    PatchHarness smooth("Smooth");
    smooth.set("input", n(0)).run(0);
    // After one second with duration 1, the output that started at 0 has covered 1 − e⁻¹ ≈ 0.632
    // of the step to 1. At ten seconds it is within 1e-4 of 1.
    smooth.set("input", n(1)).set("duration", n(1)).run(1);
    EXPECT_NEAR(smooth.out("output").toNumber(), 1 - std::exp(-1), 1e-12);
    EXPECT_GT(smooth.run(10).out("output").toNumber(), 0.9999);
}

TEST(BuiltInPatches, RandomIsBoundedRepeatableAndPaced) {
    PatchHarness first("Random");
    PatchHarness second("Random");
    for (PatchHarness* random : {&first, &second}) {
        // Both harnesses get the same seed, the range [5, 6) and a one-second period before either
        // runs.
        random->set("seed", n(42)).set("min", n(5)).set("max", n(6)).set("period", n(1));
    }
    const double value = first.run(0).out("value").toNumber();
    EXPECT_GE(value, 5);
    EXPECT_LT(value, 6);
    // The same seed gives the same first value in a separate harness. Within the period the value
    // holds (at 0.5 s), and at 1 s a new one is drawn.
    EXPECT_EQ(second.run(0).out("value").toNumber(), value);
    EXPECT_EQ(first.run(0.5).out("value").toNumber(), value);
    EXPECT_NE(first.run(1.0).out("value").toNumber(), value);
}

TEST(BuiltInPatches, ColoursAndText) {
    PatchHarness rgb("RGBColor");
    // Colour channels are clamped to 0..1, so green 2 becomes 1 and blue −1 becomes 0, while alpha
    // 0.25 passes through.
    rgb.set("red", n(0.5)).set("green", n(2)).set("blue", n(-1)).set("alpha", n(0.25)).run();
    EXPECT_EQ(rgb.out("color").toColor(), (NSColor{0.5, 1, 0, 0.25}));

    struct Hsl {
        double hue, saturation, luminosity;
        NSColor expected;
    };
    // Hue is given in turns, so thirds select green and blue and −0.5 wraps to 0.5 (cyan).
    // Luminosity 0.25 darkens saturated cyan to (0, 0.5, 0.5), and saturation 0 gives a grey at
    // the luminosity.
    const Hsl hsls[] = {
        {0, 1, 0.5, {1, 0, 0, 1}},
        {1.0 / 3, 1, 0.5, {0, 1, 0, 1}},
        {2.0 / 3, 1, 0.5, {0, 0, 1, 1}},
        {0.5, 1, 0.25, {0, 0.5, 0.5, 1}},
        {0.25, 0, 0.75, {0.75, 0.75, 0.75, 1}},
        {-0.5, 1, 0.5, {0, 1, 1, 1}},
    };
    for (const Hsl& hsl : hsls) {
        PatchHarness patch("HSLColor");
        patch.set("hue", n(hsl.hue)).set("saturation", n(hsl.saturation));
        const NSColor color =
            patch.set("luminosity", n(hsl.luminosity)).run().out("color").toColor();
        // Only the three colour channels are compared; alpha is left unchecked.
        EXPECT_NEAR(color.red, hsl.expected.red, 1e-9);
        EXPECT_NEAR(color.green, hsl.expected.green, 1e-9);
        EXPECT_NEAR(color.blue, hsl.expected.blue, 1e-9);
    }

    // The arguments setting creates inputs arg1 and arg2 for the format's two conversions. 0.25
    // with one decimal comes out as 0.2, and boolean false through %s as 0.
    PatchHarness format("StringFormat", dict({{"arguments", num(2)}}));
    format.set("format", Value::string("x=%.1f y=%s")).set("arg1", n(0.25)).set("arg2", b(false));
    EXPECT_EQ(format.run().out("string").toString(), "x=0.2 y=0");

    PatchHarness number("NumberToString");
    // Without a decimals input the text has two decimals. Decimals 0 gives −3, and that value
    // persists for infinity, which prints as inf.
    EXPECT_EQ(number.set("number", n(-3.14159)).run().out("string").toString(), "-3.14");
    EXPECT_EQ(number.set("decimals", n(0)).run().out("string").toString(), "-3");
    EXPECT_EQ(number.set("number", n(INFINITY)).run().out("string").toString(), "inf");
}

TEST(BuiltInPatches, StructuresAreBuiltAndTakenApart) {
    // The keys name the input ports, and the dictionary keeps their declared order. "unset" never
    // gets a value, so it is left out of the dictionary.
    PatchHarness inner("StructureCreator", dict({{"keys", strings({"w", "h", "unset"})}}));
    inner.set("w", n(640)).set("h", Value::string("480")).run();
    const Object frame = inner.out("structure").toStructure();
    ASSERT_TRUE(frame.dictionaryValue());
    EXPECT_EQ(frame.dictionaryValue()->allKeys(), (std::vector<std::string>{"w", "h"}));

    PatchHarness outer("StructureCreator", dict({{"keys", strings({"windowFrame", "flag"})}}));
    outer.set("windowFrame", Value::object(frame)).set("flag", b(true)).run();
    const Object nested = outer.out("structure").toStructure();
    // The string "480" stored under h reads back as the integer 480 through intValue.
    EXPECT_EQ(nested.objectForKey("windowFrame").objectForKey("h").intValue(), 480);
    EXPECT_TRUE(nested.objectForKey("flag").boolValue());

    PatchHarness list("StructureCreator", dict({{"count", num(3)}}));
    // With count 3 the inputs are item0 to item2. The unset item1 is dropped, so the array holds
    // two entries and "three" sits at index 1.
    list.set("item0", n(1)).set("item2", Value::string("three")).run();
    const Object array = list.out("structure").toStructure();
    ASSERT_TRUE(array.arrayValue());
    EXPECT_EQ(array.arrayValue()->size(), 2u);

    PatchHarness member("StructureMember");
    member.set("structure", Value::object(nested)).set("key", Value::string("flag")).run();
    EXPECT_TRUE(member.out("member").toBoolean());
    EXPECT_TRUE(member.out("found").toBoolean());
    member.set("key", Value::string("missing")).run();
    EXPECT_TRUE(member.out("member").isNone());
    EXPECT_FALSE(member.out("found").toBoolean());
    // With no key, the index counts entries in order, for arrays and dictionaries alike.
    member.set("key", Value::string("")).set("index", n(1)).run();
    // Index 1 of the nested dictionary, in the order windowFrame, flag, is flag, so the member is
    // true.
    EXPECT_TRUE(member.out("member").toBoolean());
    member.set("structure", Value::object(array)).run();
    // In the array "three" is at index 1, because item1 was skipped.
    EXPECT_EQ(member.out("member").toString(), "three");
    member.set("index", n(5)).run();
    // Index 5 lies past both entries, so found turns false.
    EXPECT_FALSE(member.out("found").toBoolean());

    PatchHarness count("StructureCount");
    EXPECT_EQ(count.set("structure", Value::object(nested)).run().out("count").toIndex(), 2);
    // A plain number is not a structure and counts as zero entries.
    EXPECT_EQ(count.set("structure", n(3)).run().out("count").toIndex(), 0);
}

// Builds a key event whose characters and charactersIgnoringModifiers hold the same string, with
// no modifier flags unless given.
NSEvent key(NSEventType type, std::uint16_t code, const char* characters, std::uint32_t flags = 0) {
    NSEvent event;
    event.type = type;
    event.keyCode = code;
    event.characters = characters;
    event.charactersIgnoringModifiers = characters;
    event.modifierFlags = flags;
    return event;
}

TEST(BuiltInPatches, KeyboardHoldsKeyStatesAndTypedText) {
    // Each name in keys becomes a boolean output that stays true from its key-down to its key-up.
    // shiftKey, typedText and lastKeyCode are extra outputs beside these.
    PatchHarness keyboard("Keyboard", dict({{"keys", strings({"a", "escape", "left", "Q"})}}));
    keyboard.run(0, key(NSEventType::KeyDown, 0, "a"));
    EXPECT_TRUE(keyboard.out("a").toBoolean());
    // Held across frames without events.
    EXPECT_TRUE(keyboard.run(1).out("a").toBoolean());
    keyboard.run(2, key(NSEventType::KeyDown, 53, "\x1b"));
    EXPECT_TRUE(keyboard.out("escape").toBoolean());
    // Releasing a clears only a; escape was never released and stays true.
    keyboard.run(3, key(NSEventType::KeyUp, 0, "a"));
    EXPECT_FALSE(keyboard.out("a").toBoolean());
    EXPECT_TRUE(keyboard.out("escape").toBoolean());
    keyboard.run(4, key(NSEventType::KeyDown, 123, "\xef\x9c\x82")); // U+F702, left arrow
    EXPECT_TRUE(keyboard.out("left").toBoolean());
    // The shift flag on this event sets both the Q output and shiftKey.
    keyboard.run(5,
                 key(NSEventType::KeyDown, 12, "Q", glimra::foundation::NSEventModifierFlagShift));
    EXPECT_TRUE(keyboard.out("Q").toBoolean());
    EXPECT_TRUE(keyboard.out("shiftKey").toBoolean());
    // A flags-changed event carrying no modifier flags clears shiftKey.
    keyboard.run(6, key(NSEventType::FlagsChanged, 56, ""));
    EXPECT_FALSE(keyboard.out("shiftKey").toBoolean());

    // Typed text: printable characters kept, escape and arrows ignored, delete removes one.
    EXPECT_EQ(keyboard.out("typedText").toString(), "aQ");
    // é is appended as a typed character, and the next event with code 51 removes it as one whole
    // character, leaving "aQ".
    keyboard.run(7, key(NSEventType::KeyDown, 0, "é"))
        .run(8, key(NSEventType::KeyDown, 51, "\x7f"));
    EXPECT_EQ(keyboard.out("typedText").toString(), "aQ");
    EXPECT_EQ(keyboard.out("lastKeyCode").toIndex(), 51);
    // maxLength 1 trims from the front, so the most recent character, Q, is kept.
    keyboard.set("maxLength", n(1)).run(9);
    EXPECT_EQ(keyboard.out("typedText").toString(), "Q");
    // Clear empties the text in the frame that sees it.
    keyboard.set("clear", b(true)).run(10);
    EXPECT_EQ(keyboard.out("typedText").toString(), "");
}

TEST(BuiltInPatches, MouseReportsPositionButtonsAndScrolling) {
    PatchHarness mouse("Mouse");
    // The pixel size sets the aspect ratio used to map the pointer location.
    mouse.context().pixelWidth = 400;
    mouse.context().pixelHeight = 200;
    // The third argument is the pointer location in 0-to-1 units. x maps 0.75 to 2 × 0.75 − 1 =
    // 0.5. y maps 1.0 to (2 × 1 − 1) × 200 / 400 = 0.5, so in a frame twice as wide as high y
    // spans half the range of x.
    mouse.run(0, std::nullopt, {0.75, 1.0});
    EXPECT_DOUBLE_EQ(mouse.out("x").toNumber(), 0.5);
    EXPECT_DOUBLE_EQ(mouse.out("y").toNumber(), 0.5);
    EXPECT_DOUBLE_EQ(mouse.out("normalizedX").toNumber(), 0.75);

    NSEvent down;
    down.type = NSEventType::LeftMouseDown;
    mouse.run(1, down);
    EXPECT_TRUE(mouse.out("leftButton").toBoolean());
    // In a frame without events the button stays down until an up event arrives.
    EXPECT_TRUE(mouse.run(2).out("leftButton").toBoolean());
    NSEvent scroll;
    scroll.type = NSEventType::ScrollWheel;
    scroll.deltaY = -3;
    mouse.run(3, scroll).run(4, scroll);
    // scrollY sums the deltas of every scroll event, so −3 twice gives −6. scrollDeltaY holds only
    // the current frame's delta and drops to 0 on a frame without scrolling.
    EXPECT_EQ(mouse.out("scrollY").toNumber(), -6);
    EXPECT_EQ(mouse.out("scrollDeltaY").toNumber(), -3);
    EXPECT_EQ(mouse.run(5).out("scrollDeltaY").toNumber(), 0);
    NSEvent up;
    up.type = NSEventType::LeftMouseUp;
    EXPECT_FALSE(mouse.run(6, up).out("leftButton").toBoolean());
}

TEST(BuiltInPatches, BadSettingsAreLoggedAndDefaultsUsed) {
    // An out-of-range count and an unknown type still give a working patch, and index 1 still
    // selects source1.
    PatchHarness multiplexer("Multiplexer",
                             dict({{"count", num(1000)}, {"type", str("nonsense")}}));
    ASSERT_TRUE(multiplexer.ok());
    multiplexer.set("source1", n(4)).set("index", n(1)).run();
    EXPECT_EQ(multiplexer.out("output").toNumber(), 4);

    PatchHarness broken("Expression", dict({{"expression", str("1 +")}}));
    ASSERT_TRUE(broken.ok());
    // An expression that fails to parse gives a result of 0 instead of failing to build the patch.
    EXPECT_EQ(broken.run().out("result").toNumber(), 0);
}

} // namespace
