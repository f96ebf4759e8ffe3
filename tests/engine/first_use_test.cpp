// The engine sends loadAndRegisterAllPlugIns itself, through the runtime, the first time it needs
// its patch registry, and never again. This runs in a process of its own: the first use happens
// once per process.

#include "engine/composition.h"
#include "engine/runtime_classes.h"

#include <gtest/gtest.h>
#include <string_view>

using namespace glimra;
using namespace glimra::engine;

namespace {

int loadAllCalls = 0;

void countLoadAll(runtime::Class*, runtime::SEL) {
    ++loadAllCalls;
}

foundation::Bytes composition() {
    constexpr std::string_view xml = R"(<plist version="1.0"><dict>
      <key>rootPatch</key><dict><key>class</key><string>QCPatch</string><key>state</key><dict>
        <key>nodes</key><array><dict><key>key</key><string>t</string>
          <key>class</key><string>PatchTime</string></dict></array></dict></dict>
    </dict></plist>)";
    return foundation::Bytes(xml.begin(), xml.end());
}

TEST(FirstUse, TheFirstCompositionSendsLoadAndRegisterAllPlugInsOnce) {
    runtime::Class* plugIn = engineClass("QCPlugIn");
    runtime::Method* method = runtime::class_getClassMethod(
        plugIn, runtime::sel_registerName("loadAndRegisterAllPlugIns"));
    ASSERT_NE(runtime::method_setImplementation(method, runtime::makeImplementation(&countLoadAll)),
              nullptr);

    EXPECT_TRUE(QCComposition::compositionWithData(composition()));
    EXPECT_EQ(loadAllCalls, 1);
    EXPECT_TRUE(QCComposition::compositionWithData(composition()));
    EXPECT_EQ(loadAllCalls, 1);
}

} // namespace
