#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "tests/appkit/support/headless_app.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GLIMRA_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GLIMRA_OWN_ALLOCATOR 1
#endif
#endif

namespace glimra::appkit {
namespace {

using test::HeadlessApp;

// Blocks freed inside the C library's heap, each kept from its neighbours (and from the heap's top,
// which the library gives back on its own) by a small block still in use.
class FreedHeapBlocks {
public:
    static constexpr std::size_t kBlock = 64 * 1024; // below the least threshold for a mapping
    static constexpr std::size_t kCount = 160;

    FreedHeapBlocks() {
        for (std::size_t i = 0; i < kCount; ++i) {
            auto* block = static_cast<unsigned char*>(std::malloc(kBlock));
            if (block == nullptr) {
                throw std::bad_alloc();
            }
            std::memset(block, 0x5a, kBlock);
            blocks_.push_back(block);
            pins_.push_back(std::malloc(1024));
        }
        for (unsigned char* block : blocks_) {
            std::free(block);
        }
    }
    ~FreedHeapBlocks() {
        for (void* pin : pins_) {
            std::free(pin);
        }
    }
    FreedHeapBlocks(const FreedHeapBlocks&) = delete;
    FreedHeapBlocks& operator=(const FreedHeapBlocks&) = delete;

    // The share of the blocks' whole pages the process still holds in memory. The blocks' memory
    // stays mapped, as the heap's; a page no longer mapped counts as given back.
    double residentShare() const {
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        std::size_t pages = 0;
        std::size_t resident = 0;
        for (const unsigned char* block : blocks_) {
            const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
            const auto end = (reinterpret_cast<std::uintptr_t>(block) + kBlock) & ~(page - 1);
            std::vector<unsigned char> states((end - begin) / page);
            pages += states.size();
            if (::mincore(reinterpret_cast<void*>(begin), end - begin, states.data()) != 0) {
                continue;
            }
            for (const unsigned char state : states) {
                resident += state & 1U;
            }
        }
        return pages == 0 ? 0.0 : static_cast<double>(resident) / static_cast<double>(pages);
    }

private:
    std::vector<unsigned char*> blocks_;
    std::vector<void*> pins_;
};

TEST(MemoryRelease, FreedHeapMemoryGoesBackOnceNoWindowHasChangedSizeForASecond) {
#ifdef GLIMRA_OWN_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory its own way";
#else
    HeadlessApp app;
    auto window = std::make_unique<NSWindow>(NSMakeRect(0, 0, 400, 300), NSTitledWindowMask,
                                             NSBackingStoreBuffered, false);
    const FreedHeapBlocks freed;
    ASSERT_GT(freed.residentShare(), 0.9) << "the freed blocks were not kept in the heap";

    // A second size 0.6 s after the first puts the release off until a second after it.
    double atFirstDeadline = 0;
    double atSecondDeadline = 0;
    window->setFrame(NSMakeRect(0, 0, 800, 500), true);
    performOnMainThreadAfterDelay(0.6, [&] { window->setFrame(NSMakeRect(0, 0, 640, 480), true); });
    performOnMainThreadAfterDelay(1.3, [&] { atFirstDeadline = freed.residentShare(); });
    performOnMainThreadAfterDelay(1.9, [&] {
        atSecondDeadline = freed.residentShare();
        app.app().stop(0);
    });
    app.app().run();

    EXPECT_GT(atFirstDeadline, 0.9) << "released while the size was still changing";
    EXPECT_LT(atSecondDeadline, 0.1) << "not released once the size had settled";
#endif
}

} // namespace
} // namespace glimra::appkit
