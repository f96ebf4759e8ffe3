// The player's frame path allocates nothing of its own once it runs: a program of its own, since
// it replaces the global operator new with one that counts what the test's thread allocates while
// it measures.
#include "composition/protocol.h"
#include "tests/controller/player_fixture.h"
#include "tests/engine/composition_builder.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local std::uint64_t counted = 0;

void* allocate(std::size_t size) {
    if (counting) {
        ++counted;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (counting) {
        ++counted;
    }
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
    if (void* memory = std::aligned_alloc(align, rounded)) {
        return memory;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}

namespace glimra::controller::test {
namespace {

namespace protocol = composition::protocol;
using engine::test::CompositionBuilder;
using engine::test::dict;
using engine::test::str;

// Allocations the calling thread makes in work.
template <class Work> std::uint64_t allocationsIn(Work&& work) {
    counted = 0;
    counting = true;
    work();
    counting = false;
    return counted;
}

// A composition that draws nothing but a background colour.
Object clearComposition() {
    CompositionBuilder graph;
    graph.node("clear", "Clear");
    return graph.composition();
}

// A composition that speaks the application protocol and does nothing else: its inputs go
// nowhere, its outputs stay as the test sets them.
Object protocolComposition() {
    const Object structure = dict({{"type", str("structure")}});
    CompositionBuilder graph;
    graph.node("clear", "Clear")
        .node("windowIn", "Splitter", structure)
        .node("applicationIn", "Splitter", structure)
        .node("windowOut", "Splitter", structure)
        .node("applicationOut", "Splitter", structure)
        .publishInput(std::string(protocol::windowInputPort), "windowIn", "input")
        .publishInput(std::string(protocol::applicationInputPort), "applicationIn", "input")
        .publishInput("windowRequests", "windowOut", "input")
        .publishInput("applicationRequests", "applicationOut", "input")
        .publishOutput(std::string(protocol::windowOutputPort), "windowOut", "output")
        .publishOutput(std::string(protocol::applicationOutputPort), "applicationOut", "output");
    return graph.composition(engine::test::strings({"velorn.MoirantApplication"}));
}

// Frames measured, after as many for warming up. A multiple of 16, so that the main loop's task
// queue, which grows and shrinks in blocks of 16 tasks, takes the same number of blocks whatever
// its state at the start.
constexpr int kFrames = 256;

class FrameAllocations : public PlayerTest {
protected:
    // Allocations while rendering kFrames frames 1/60 s apart, running what they queued for the
    // main thread between them (not counted).
    std::uint64_t frameAllocations() {
        for (int frame = 0; frame < kFrames; ++frame) {
            frameAt(frame / 60.0);
        }
        std::uint64_t total = 0;
        for (int frame = kFrames; frame < 2 * kFrames; ++frame) {
            total += allocationsIn([&] { renderAt(frame / 60.0); });
            app->runPending();
        }
        return total;
    }
};

// Without the protocol a frame hands the renderer the pointer and nothing more: with the pointer
// still and no event, nothing is allocated.
TEST_F(FrameAllocations, AFrameAllocatesNothing) {
    start(clearComposition());
    app->backend().setPointerLocation({500, 400});
    EXPECT_EQ(frameAllocations(), 0u);
}

// With the protocol a frame also hands over the window's geometry and the two input
// dictionaries, and asks the main thread to apply the outputs. While nothing changes, the only
// allocations are those of asking the main thread (the posted task and the queue it waits in),
// as many as posting the same task alone makes.
TEST_F(FrameAllocations, AProtocolFrameAllocatesOnlyItsTaskForTheMainThread) {
    start(protocolComposition());
    requestWindow(dict({{"windowTitle", str("A title longer than a short string")},
                        {"windowLevel", engine::test::num(2)}}));
    requestApplication(dict({{"hideMouse", engine::test::yes()}}));
    const std::uint64_t frames = frameAllocations();

    const std::weak_ptr<RunnerController> weak = controller;
    std::uint64_t posting = 0;
    for (int task = 0; task < kFrames; ++task) {
        posting += allocationsIn([&] {
            appkit::performOnMainThread(
                [weak] {
                    if (const auto self = weak.lock()) {
                        static_cast<void>(self);
                    }
                },
                false);
        });
        app->runPending();
    }
    EXPECT_GT(posting, 0u) << "the measure counts";
    EXPECT_EQ(frames, posting);
}

// Applying outputs that did not change allocates nothing either.
TEST_F(FrameAllocations, ApplyingUnchangedOutputsAllocatesNothing) {
    start(protocolComposition());
    requestWindow(dict({{"windowTitle", str("A title longer than a short string")},
                        {"windowLevel", engine::test::num(2)},
                        {"windowHasShadow", engine::test::yes()}}));
    requestApplication(dict({{"hideMouse", engine::test::yes()},
                             {"applicationPreferences", dict({{"kept", str("a value")}})}}));
    frameAt(1);
    frameAt(2);
    EXPECT_EQ(allocationsIn([&] {
                  for (int update = 0; update < kFrames; ++update) {
                      controller->applyUpdates();
                  }
              }),
              0u);
}

} // namespace
} // namespace glimra::controller::test
