#include "platform/appkit/memory_release.h"

#include "platform/appkit/application.h"

#if defined(__GLIBC__)
#include <atomic>
#include <cstdint>
#include <malloc.h>
#endif

namespace glimra::appkit {

#if defined(__GLIBC__)

namespace {

constexpr double kSettlingSeconds = 1.0;

// Counts the changes of size; a release runs only if none came after the one that asked for it.
std::atomic<std::uint64_t> sizeChanges{0};

} // namespace

void releaseFreedMemoryOnceSizeSettles() {
    const std::uint64_t change = ++sizeChanges;
    performOnMainThreadAfterDelay(kSettlingSeconds, [change] {
        if (change == sizeChanges.load()) {
            malloc_trim(0);
        }
    });
}

#else

// Other C libraries keep to their own policy.
void releaseFreedMemoryOnceSizeSettles() {}

#endif

} // namespace glimra::appkit
