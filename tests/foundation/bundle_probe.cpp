// Prints what the main bundle of this very executable looks like, one "key=value" line each.
// The bundle tests copy it into fixture bundles and run it there.

#include "platform/foundation/bundle.h"

#include <cstdio>

int main() {
    using glimra::foundation::NSBundle;
    auto bundle = NSBundle::mainBundle();
    if (!bundle) {
        std::printf("bundlePath=(none)\n");
        return 0;
    }
    std::printf("bundlePath=%s\n", bundle->bundlePath().c_str());
    std::printf("executablePath=%s\n", bundle->executablePath().value_or("(none)").c_str());
    std::printf("bundleIdentifier=%s\n", bundle->bundleIdentifier().c_str());
    std::printf("stub=%s\n", bundle->pathForResource(".stub", "qtz").value_or("(none)").c_str());
    std::printf("plugIns=%s\n", bundle->builtInPlugInsPath().c_str());
    return 0;
}
