/*
 * Tests the runtime's registry of classes, interned selectors, per-class method tables and calls
 * through type-checked implementations. Classes are registered by name with an optional
 * superclass. Methods go into separate instance and class tables and are found by walking the
 * superclass chain. They are called either directly through an IMP or by selector name through
 * sendMessage. The registry is shared by every test, so each test uses class names of its own. The
 * last two tests swap a method's implementation: once chaining to the saved one, once while
 * another thread keeps calling it.
 */
#include "platform/runtime/runtime.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <thread>

using namespace glimra::runtime;

namespace {

// A runtime object built from its class through the inherited constructor, with a field that
// `record` writes into.
struct Receiver : RuntimeObject {
    using RuntimeObject::RuntimeObject;
    std::string seen;
};

// answerOne and answerTwo are instance implementations with results that tell them apart;
// answerClass takes a Class* receiver for the class table.
int answerOne(Receiver*, SEL) {
    return 1;
}
int answerTwo(Receiver*, SEL) {
    return 2;
}
int answerClass(Class*, SEL) {
    return 10;
}

// Records what it was called with, so a test can see the receiver, selector and arguments arrive.
int record(Receiver* self, SEL sel, std::string_view text, int number) {
    // For selector "record:number:" with "hello" and 21, this stores "record:number: hello 21" and
    // returns 42.
    self->seen =
        std::string(sel_getName(sel)) + " " + std::string(text) + " " + std::to_string(number);
    return number * 2;
}

} // namespace

TEST(Runtime, SelectorsAreInterned) {
    SEL a = sel_registerName("loadPlugInAtPath:");
    // A name built at run time interns to the same SEL, so selectors compare by pointer.
    EXPECT_EQ(a, sel_registerName(std::string("loadPlugIn") + "AtPath:"));
    EXPECT_NE(a, sel_registerName("loadPlugInsInFolder:"));
    EXPECT_EQ(sel_getName(a), "loadPlugInAtPath:");
    EXPECT_EQ(sel_getName(nullptr), "");
}

// Registering again with the same superclass returns the existing class; with another superclass,
// or with an empty name, the result is null. For methods, the first add of a selector wins and
// later adds return false. A null class, selector or implementation is refused.
TEST(Runtime, RegisteringTwiceIsDefined) {
    Class* root = objc_registerClass("RegRoot");
    ASSERT_NE(root, nullptr);
    Class* child = objc_registerClass("RegChild", root);
    EXPECT_EQ(objc_registerClass("RegChild", root), child);
    EXPECT_EQ(objc_registerClass("RegChild", nullptr), nullptr);
    EXPECT_EQ(class_getSuperclass(objc_getClass("RegChild")), root);
    EXPECT_EQ(class_getName(child), "RegChild");
    EXPECT_EQ(objc_getClass("RegMissing"), nullptr);
    EXPECT_EQ(objc_registerClass(""), nullptr);

    SEL sel = sel_registerName("value");
    EXPECT_TRUE(class_addMethod(child, sel, makeImplementation(&answerOne)));
    EXPECT_FALSE(class_addMethod(child, sel, makeImplementation(&answerTwo)));
    // makeImplementation of the same function compares equal, which lets tests check IMPs by
    // value.
    EXPECT_EQ(method_getImplementation(class_getInstanceMethod(child, sel)),
              makeImplementation(&answerOne));
    EXPECT_FALSE(class_addMethod(nullptr, sel, makeImplementation(&answerOne)));
    EXPECT_FALSE(class_addMethod(child, nullptr, makeImplementation(&answerOne)));
    EXPECT_FALSE(class_addMethod(child, sel_registerName("other"), nullptr));
}

TEST(Runtime, LookupSearchesSuperclassesAndKeepsTablesApart) {
    Class* base = objc_registerClass("LookBase");
    Class* middle = objc_registerClass("LookMiddle", base);
    Class* leaf = objc_registerClass("LookLeaf", middle);
    SEL inherited = sel_registerName("inherited");
    SEL overridden = sel_registerName("overridden");
    SEL factory = sel_registerName("factory");
    ASSERT_TRUE(class_addMethod(base, inherited, makeImplementation(&answerOne)));
    ASSERT_TRUE(class_addMethod(base, overridden, makeImplementation(&answerOne)));
    ASSERT_TRUE(class_addMethod(middle, overridden, makeImplementation(&answerTwo)));
    ASSERT_TRUE(class_addClassMethod(base, factory, makeImplementation(&answerClass)));

    // Lookup from the leaf returns the very Method stored on the class that defines it, so pointer
    // equality shows where it was found. The override in the middle class hides the base one.
    EXPECT_EQ(class_getInstanceMethod(leaf, inherited), class_getInstanceMethod(base, inherited));
    EXPECT_EQ(class_getInstanceMethod(leaf, overridden),
              class_getInstanceMethod(middle, overridden));
    EXPECT_NE(class_getInstanceMethod(leaf, overridden), class_getInstanceMethod(base, overridden));
    EXPECT_EQ(method_getName(class_getInstanceMethod(leaf, overridden)), overridden);

    // Class methods are inherited too, but from a table of their own: neither table answers for a
    // selector added only to the other.
    EXPECT_EQ(class_getClassMethod(leaf, factory), class_getClassMethod(base, factory));
    EXPECT_EQ(class_getInstanceMethod(leaf, factory), nullptr);
    EXPECT_EQ(class_getClassMethod(leaf, inherited), nullptr);

    EXPECT_EQ(class_getInstanceMethod(leaf, sel_registerName("absent")), nullptr);
    EXPECT_EQ(class_getInstanceMethod(nullptr, inherited), nullptr);
    EXPECT_EQ(class_getInstanceMethod(leaf, nullptr), nullptr);
    EXPECT_EQ(method_getImplementation(nullptr), nullptr);
}

TEST(Runtime, CallsAnImplementationDirectlyWithReceiverSelectorAndArguments) {
    Class* cls = objc_registerClass("CallTarget");
    SEL sel = sel_registerName("record:number:");
    ASSERT_TRUE(class_addMethod(cls, sel, makeImplementation(&record)));
    // The receiver is built with its class, and object_getClass reads it back.
    Receiver receiver(cls);
    ASSERT_EQ(object_getClass(&receiver), cls);

    IMP imp = method_getImplementation(class_getInstanceMethod(object_getClass(&receiver), sel));
    using Signature = int(Receiver*, SEL, std::string_view, int);
    // The stated signature matches the function given to makeImplementation exactly, so the call
    // goes through.
    EXPECT_EQ(callImplementation<Signature>(imp, &receiver, sel, "hello", 21), 42);
    EXPECT_EQ(receiver.seen, "record:number: hello 21");

    // A call that states another signature, or has no implementation, runs nothing and answers 0.
    receiver.seen.clear();
    // The only difference here is std::string in place of std::string_view, and that alone is
    // refused. The extra parentheses keep the commas of the template argument list from splitting
    // the macro arguments.
    EXPECT_EQ((callImplementation<int(Receiver*, SEL, std::string, int)>(imp, &receiver, sel,
                                                                         "hello", 21)),
              0);
    EXPECT_EQ(callImplementation<Signature>(nullptr, &receiver, sel, "hello", 21), 0);
    EXPECT_EQ(receiver.seen, "");
    EXPECT_EQ(object_getClass(nullptr), nullptr);
}

TEST(Runtime, SendingLooksTheMethodUpAndCallsItWithTheReceiverAndSelector) {
    Class* base = objc_registerClass("SendBase");
    Class* cls = objc_registerClass("SendTarget", base);
    ASSERT_TRUE(
        class_addMethod(base, sel_registerName("record:number:"), makeImplementation(&record)));
    ASSERT_TRUE(
        class_addClassMethod(base, sel_registerName("factory"), makeImplementation(&answerClass)));
    Receiver receiver(cls);
    using Signature = int(Receiver*, SEL, std::string_view, int);

    // The receiver's class is SendTarget, but the method is found on SendBase; record doubles 4 to
    // 8.
    EXPECT_EQ(sendMessage<Signature>(&receiver, "record:number:", "inherited", 4), 8);
    EXPECT_EQ(receiver.seen, "record:number: inherited 4");
    EXPECT_EQ(sendClassMessage<int(Class*, SEL)>(cls, "factory"), 10);

    EXPECT_TRUE(lookUpInstanceMethod<Signature>(cls, "record:number:").found());
    // Missing methods, a missing class and another signature are found as nothing and not called.
    receiver.seen.clear();
    EXPECT_FALSE((lookUpInstanceMethod<int(Receiver*, SEL, std::string, int)>(cls, "record:number:")
                      .found()));
    // "factory" was added only as a class method, so an instance lookup misses it.
    EXPECT_FALSE(lookUpInstanceMethod<Signature>(cls, "factory").found());
    EXPECT_FALSE(lookUpClassMethod<int(Class*, SEL)>(nullptr, "factory").found());
    EXPECT_EQ(sendMessage<Signature>(&receiver, "absent", "x", 1), 0);
    EXPECT_EQ(sendClassMessage<int(Class*, SEL)>(nullptr, "factory"), 0);
    EXPECT_EQ(receiver.seen, "");
}

namespace {
// A plain function has nowhere to keep state, so the saved implementation lives in this global and
// must be set before the replacement first runs.
IMP savedValue = nullptr;
int replacementValue(Receiver* self, SEL sel) {
    // Adds 100 to what the saved implementation answers, so 101 shows the original ran through the
    // replacement.
    return 100 + callImplementation<int(Receiver*, SEL)>(savedValue, self, sel);
}
} // namespace

TEST(Runtime, ReplacementAnswersThePreviousImplementation) {
    Class* base = objc_registerClass("ReplaceBase");
    Class* derived = objc_registerClass("ReplaceDerived", base);
    SEL sel = sel_registerName("value");
    ASSERT_TRUE(class_addMethod(base, sel, makeImplementation(&answerOne)));

    // Save, then replace, as a loading policy does: the replacement reaches the original through
    // the saved implementation, and subclasses see the replacement through the shared method.
    Method* method = class_getInstanceMethod(derived, sel);
    // Saved before replacing. method_setImplementation also returns the previous implementation,
    // and the test checks it is the same one.
    savedValue = method_getImplementation(method);
    EXPECT_EQ(method_setImplementation(method, makeImplementation(&replacementValue)),
              makeImplementation(&answerOne));
    Receiver receiver(derived);
    // Looking up through base finds the Method changed through derived, so the base class sees the
    // replacement too.
    IMP current = method_getImplementation(class_getInstanceMethod(base, sel));
    EXPECT_EQ(callImplementation<int(Receiver*, SEL)>(current, &receiver, sel), 101);

    EXPECT_EQ(method_setImplementation(method, makeImplementation(&answerTwo)),
              makeImplementation(&replacementValue));
    // A null implementation is refused: the call returns null and answerTwo stays in place.
    EXPECT_EQ(method_setImplementation(method, nullptr), nullptr);
    EXPECT_EQ(method_getImplementation(method), makeImplementation(&answerTwo));
    EXPECT_EQ(method_setImplementation(nullptr, makeImplementation(&answerOne)), nullptr);
}

// One thread flips the method between two implementations 20000 times while another keeps looking
// it up and calling it. Every call must see a whole implementation that answers 1 or 2.
TEST(Runtime, ReplacingWhileAnotherThreadCallsThrough) {
    Class* cls = objc_registerClass("RaceTarget");
    SEL sel = sel_registerName("value");
    IMP one = makeImplementation(&answerOne);
    IMP two = makeImplementation(&answerTwo);
    ASSERT_TRUE(class_addMethod(cls, sel, one));
    Method* method = class_getInstanceMethod(cls, sel);

    std::atomic<bool> done{false};
    std::atomic<int> wrongAnswers{0};
    std::atomic<long> calls{0};
    std::thread caller([&] {
        Receiver receiver(cls);
        while (!done.load()) {
            IMP imp = method_getImplementation(class_getInstanceMethod(cls, sel));
            int value = callImplementation<int(Receiver*, SEL)>(imp, &receiver, sel);
            if (value != 1 && value != 2) {
                ++wrongAnswers;
            }
            ++calls;
        }
    });
    // Waits until the caller has made one call, so the swaps overlap with calls.
    while (calls.load() == 0) {
        std::this_thread::yield();
    }
    IMP installed = one;
    for (int i = 0; i < 20000; ++i) {
        IMP next = installed == one ? two : one;
        // Each swap must return the implementation this loop installed last.
        ASSERT_EQ(method_setImplementation(method, next), installed);
        installed = next;
    }
    // Setting done ends the caller's loop; join comes before wrongAnswers is read.
    done = true;
    caller.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
}
