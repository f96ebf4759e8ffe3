// User input: Mouse and Keyboard, read from the frame's mouse location and input event.

#include "engine/patches/settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace glimra::engine {

using foundation::NSEvent;
using foundation::NSEventType;

namespace {

// Reports the pointer position every frame. Button outputs change only on their matching down,
// drag or up event and otherwise keep their last value. Scroll deltas reset to 0 each frame, and
// scrollX/scrollY accumulate them across frames.
class Mouse final : public Patch {
public:
    explicit Mouse(const PatchSetup&)
        : Patch(PatchFlagDependsOnEvents) {
        // The output pointers are kept for execute; scrollX_ and scrollY_ also hold the running
        // totals, since execute reads them back.
        x_ = &addOutput("x", PortType::Number);
        y_ = &addOutput("y", PortType::Number);
        normalizedX_ = &addOutput("normalizedX", PortType::Number);
        normalizedY_ = &addOutput("normalizedY", PortType::Number);
        left_ = &addOutput("leftButton", PortType::Boolean);
        right_ = &addOutput("rightButton", PortType::Boolean);
        other_ = &addOutput("otherButton", PortType::Boolean);
        scrollX_ = &addOutput("scrollX", PortType::Number);
        scrollY_ = &addOutput("scrollY", PortType::Number);
        scrollDeltaX_ = &addOutput("scrollDeltaX", PortType::Number);
        scrollDeltaY_ = &addOutput("scrollDeltaY", PortType::Number);
    }

    void execute(ExecutionContext& context) override {
        // x and y come converted to composition units by the context, while the normalized outputs
        // take mouseLocation as it is.
        const foundation::NSPoint position = context.mouseInCompositionUnits();
        x_->setNumber(position.x);
        y_->setNumber(position.y);
        normalizedX_->setNumber(context.mouseLocation.x);
        normalizedY_->setNumber(context.mouseLocation.y);
        double deltaX = 0;
        double deltaY = 0;
        if (const NSEvent* event = context.event) {
            switch (event->type) {
            case NSEventType::LeftMouseDown:
            case NSEventType::LeftMouseDragged:
                left_->setBoolean(true);
                break;
            case NSEventType::LeftMouseUp:
                left_->setBoolean(false);
                break;
            case NSEventType::RightMouseDown:
            case NSEventType::RightMouseDragged:
                right_->setBoolean(true);
                break;
            case NSEventType::RightMouseUp:
                right_->setBoolean(false);
                break;
            case NSEventType::OtherMouseDown:
            case NSEventType::OtherMouseDragged:
                other_->setBoolean(true);
                break;
            case NSEventType::OtherMouseUp:
                other_->setBoolean(false);
                break;
            case NSEventType::ScrollWheel:
                // Non-finite wheel deltas count as 0, so the accumulated totals below can never
                // become nan or infinite.
                deltaX = std::isfinite(event->deltaX) ? event->deltaX : 0;
                deltaY = std::isfinite(event->deltaY) ? event->deltaY : 0;
                break;
            default:
                break;
            }
        }
        scrollDeltaX_->setNumber(deltaX);
        scrollDeltaY_->setNumber(deltaY);
        // The totals add to the output's previous value and are never reset.
        scrollX_->setNumber(scrollX_->numberValue() + deltaX);
        scrollY_->setNumber(scrollY_->numberValue() + deltaY);
    }

private:
    OutputPort* x_;
    OutputPort* y_;
    OutputPort* normalizedX_;
    OutputPort* normalizedY_;
    OutputPort* left_;
    OutputPort* right_;
    OutputPort* other_;
    OutputPort* scrollX_;
    OutputPort* scrollY_;
    OutputPort* scrollDeltaX_;
    OutputPort* scrollDeltaY_;
};

// A named key: its virtual key code and the character a key event carries for it (function keys
// carry characters from the private-use area, as on the platform).
struct NamedKey {
    std::string_view name;
    std::uint16_t keyCode;
    char32_t character;
};

// Looked up by exact, case-sensitive name from the "keys" setting. handle matches these keys by
// character and falls back to keyCode only for events whose character decodes to 0.
constexpr std::array<NamedKey, 27> namedKeys = {{
    {"space", 49, U' '},
    {"return", 36, U'\r'},
    {"enter", 76, U'\x03'},
    {"tab", 48, U'\t'},
    {"escape", 53, U'\x1b'},
    {"delete", 51, U'\x7f'},
    {"forwardDelete", 117, 0xF728},
    {"up", 126, 0xF700},
    {"down", 125, 0xF701},
    {"left", 123, 0xF702},
    {"right", 124, 0xF703},
    {"home", 115, 0xF729},
    {"end", 119, 0xF72B},
    {"pageUp", 116, 0xF72C},
    {"pageDown", 121, 0xF72D},
    {"f1", 122, 0xF704},
    {"f2", 120, 0xF705},
    {"f3", 99, 0xF706},
    {"f4", 118, 0xF707},
    {"f5", 96, 0xF708},
    {"f6", 97, 0xF709},
    {"f7", 98, 0xF70A},
    {"f8", 100, 0xF70B},
    {"f9", 101, 0xF70C},
    {"f10", 109, 0xF70D},
    {"f11", 103, 0xF70E},
    {"f12", 111, 0xF70F},
}};

// Decodes the first character of UTF-8 text; 0 for empty or malformed text.
char32_t firstCharacter(std::string_view text) {
    // The length comes from the lead byte. A stray continuation byte, a truncated sequence or a
    // non-continuation byte inside the sequence gives 0. Example: C3 A9 has lead 0xC3, length 2,
    // and the code is (0x03 << 6) | 0x29 = 0xE9.
    if (text.empty()) {
        return 0;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 1;
    char32_t code = lead;
    if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
        code = lead & 0x07u;
    } else if (lead >= 0xE0) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xC0) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0x80) {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    return code;
}

// The constructor uses this to require that a key name be exactly one character: "é" (2 bytes, 2
// expected) passes, while "ab" does not.
std::size_t encodedLength(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

class Keyboard final : public Patch {
public:
    static constexpr std::size_t maxKeys = 128;

    // Reads up to maxKeys names. Each accepted name gets a Boolean output of that name, added
    // before the fixed ports, so those outputs follow the setting's order. Single ASCII characters
    // are lowercased, so "A" and "a" define the same key.
    explicit Keyboard(const PatchSetup& setup)
        : Patch(PatchFlagDependsOnEvents) {
        const Settings settings(setup);
        for (const std::string& name : settings.strings("keys", maxKeys)) {
            Key key;
            const auto named = std::find_if(namedKeys.begin(), namedKeys.end(),
                                            [&](const NamedKey& k) { return k.name == name; });
            if (named != namedKeys.end()) {
                key.keyCode = named->keyCode;
                key.character = named->character;
            } else if (const char32_t c = firstCharacter(name);
                       c != 0 && encodedLength(c) == name.size()) {
                key.character =
                    c < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c;
            } else {
                // Unknown names get no output and are only logged.
                settings.log("unknown key \"" + name + "\"; skipped");
                continue;
            }
            key.output = &addOutput(name, PortType::Boolean);
            keys_.push_back(key);
        }
        clear_ = &addInput("clear", PortType::Boolean);
        maxLength_ = &addInput("maxLength", PortType::Index, Value::index(256));
        text_ = &addOutput("typedText", PortType::String);
        lastCharacters_ = &addOutput("lastCharacters", PortType::String);
        lastKeyCode_ = &addOutput("lastKeyCode", PortType::Index);
        shift_ = &addOutput("shiftKey", PortType::Boolean);
        control_ = &addOutput("controlKey", PortType::Boolean);
        option_ = &addOutput("optionKey", PortType::Boolean);
        command_ = &addOutput("commandKey", PortType::Boolean);
    }

    void execute(ExecutionContext& context) override {
        // clear acts only on its rising edge: the text is emptied on the frame clear turns true,
        // and typing resumes while it stays held. The text starts from the output's previous
        // value, so it persists across frames, and it is trimmed to maxLength every frame even
        // without an event.
        const bool clear = clear_->booleanValue();
        std::string text = text_->stringValue();
        if (clear && !clearBefore_) {
            text.clear();
        }
        clearBefore_ = clear;
        if (const NSEvent* event = context.event) {
            handle(*event, text);
        }
        // A maxLength of 0 empties the text on every frame.
        const auto limit = static_cast<std::size_t>(maxLength_->indexValue());
        keepLastCharacters(text, limit);
        text_->setString(std::move(text));
    }

private:
    struct Key {
        std::uint16_t keyCode = 0xFFFF; // none
        char32_t character = 0;
        OutputPort* output = nullptr;
    };

    // Modifier outputs update on every key event. FlagsChanged carries only modifier state, so it
    // returns before key matching. Key outputs follow both down and up. lastKeyCode,
    // lastCharacters and the typed text change only on key down.
    void handle(const NSEvent& event, std::string& text) {
        const bool keyEvent = event.type == NSEventType::KeyDown ||
                              event.type == NSEventType::KeyUp ||
                              event.type == NSEventType::FlagsChanged;
        if (!keyEvent) {
            return;
        }
        shift_->setBoolean((event.modifierFlags & foundation::NSEventModifierFlagShift) != 0);
        control_->setBoolean((event.modifierFlags & foundation::NSEventModifierFlagControl) != 0);
        option_->setBoolean((event.modifierFlags & foundation::NSEventModifierFlagOption) != 0);
        command_->setBoolean((event.modifierFlags & foundation::NSEventModifierFlagCommand) != 0);
        if (event.type == NSEventType::FlagsChanged) {
            return;
        }
        const bool down = event.type == NSEventType::KeyDown;
        // Matching uses charactersIgnoringModifiers, lowercased for ASCII, so key "a" responds
        // with or without shift. The typed text below uses event.characters instead.
        char32_t character = firstCharacter(event.charactersIgnoringModifiers);
        if (character < 0x80) {
            character = static_cast<char32_t>(std::tolower(static_cast<int>(character)));
        }
        // Keys are told apart by the character they produce; the key code serves only for events
        // that carry no character.
        for (Key& key : keys_) {
            // A key defined by a single character keeps keyCode 0xFFFF, so it effectively responds
            // only to events that carry its character.
            if (character != 0 ? key.character == character : key.keyCode == event.keyCode) {
                key.output->setBoolean(down);
            }
        }
        if (!down) {
            return;
        }
        lastKeyCode_->setIndex(event.keyCode);
        lastCharacters_->setString(event.characters);
        type(event.characters, text);
    }

    // Applies typed characters to the text: printable ones are appended, delete and backspace
    // remove the last character, other control and function-key characters are ignored.
    static void type(std::string_view characters, std::string& text) {
        // Each step decodes one character and measures its bytes by scanning continuation bytes,
        // so even a malformed sequence advances by at least one byte. Control characters below
        // 0x20, the 0xF700–0xF8FF range used by function keys in namedKeys, and undecodable
        // characters (0) are skipped.
        std::size_t i = 0;
        while (i < characters.size()) {
            const char32_t c = firstCharacter(characters.substr(i));
            std::size_t length = 1;
            while (i + length < characters.size() &&
                   (static_cast<unsigned char>(characters[i + length]) & 0xC0) == 0x80) {
                ++length;
            }
            // Delete (0x7f) and backspace (0x08) each remove one whole UTF-8 character, not one
            // byte.
            if (c == 0x7f || c == 0x08) {
                removeLastCharacter(text);
            } else if (c >= 0x20 && !(c >= 0xF700 && c <= 0xF8FF) && c != 0) {
                text.append(characters.substr(i, length));
            }
            i += length;
        }
    }

    static std::size_t countCharacters(std::string_view text) {
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    }

    // Pops any trailing continuation bytes, then the lead byte. Example: "caf" followed by C3 A9
    // pops A9, then C3, leaving "caf".
    static void removeLastCharacter(std::string& text) {
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
            text.pop_back();
        }
        if (!text.empty()) {
            text.pop_back();
        }
    }

    // Drops characters from the front until at most `limit` are left.
    static void keepLastCharacters(std::string& text, std::size_t limit) {
        // Example: "héllo" with a limit of 3 has 5 characters, so the excess is 2. cut passes 'h'
        // (1 byte) and 'é' (2 bytes) to reach 3, leaving "llo".
        std::size_t excess = countCharacters(text);
        excess = excess > limit ? excess - limit : 0;
        std::size_t cut = 0;
        while (excess > 0 && cut < text.size()) {
            ++cut;
            while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
                ++cut;
            }
            --excess;
        }
        text.erase(0, cut);
    }

    // One entry per accepted key name, in setting order. handle sets each entry's output.
    std::vector<Key> keys_;
    InputPort* clear_;
    InputPort* maxLength_;
    OutputPort* text_;
    OutputPort* lastCharacters_;
    OutputPort* lastKeyCode_;
    OutputPort* shift_;
    OutputPort* control_;
    OutputPort* option_;
    OutputPort* command_;
    // The value of clear on the previous frame, used for rising-edge detection.
    bool clearBefore_ = false;
};

} // namespace

// Registers both patches by class name, each with a one-line description.
void registerInputPatches(PatchRegistry& registry) {
    registry.registerPatchClass("Mouse", patchFactory<Mouse>(),
                                "The pointer position, buttons and scrolling.");
    registry.registerPatchClass("Keyboard", patchFactory<Keyboard>(),
                                "Per-key state, modifiers and typed text.");
}

} // namespace glimra::engine
