// The player's own frame path: RunnerController::renderAtTime on the headless platform, with
// compositions that cost as little as a composition can, so what is left is the player's work.
//
//   PlayerFrame/clear      a whole frame of a composition that only clears the window
//   PlayerFrame/protocol   the same speaking the application protocol, with the main thread's
//                          application of its outputs (one task a frame) run after each frame
//   RendererAndFlush/...   the part of those frames that is not the player's: the renderer's frame
//                          and the flush, called directly
//
// Each PlayerFrame also reports player_median_us and player_p99_us: the player's own work per
// frame as the player's statistics measure it (docs/statistics.md), over every frame the
// benchmark rendered.

#include "composition/keystream.h"
#include "composition/protocol.h"
#include "controller/runner_controller.h"
#include "engine/runtime_classes.h"
#include "platform/appkit/display_link.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/property_list.h"
#include "startup/plugin_loading.h"
#include "tests/appkit/support/headless_app.h"
#include "tests/appkit/support/manual_clock.h"
#include "tests/engine/composition_builder.h"
#include "tests/startup/app_fixture.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

using namespace glimra;
using engine::test::CompositionBuilder;
using engine::test::dict;
using engine::test::str;
using foundation::Object;
namespace protocol = composition::protocol;

Object clearComposition() {
    CompositionBuilder graph;
    graph.node("clear", "Clear");
    return graph.composition();
}

// Speaks the protocol: its inputs go nowhere, and it asks for a title, a level and a hidden
// pointer every frame, which the main thread applies.
Object protocolComposition() {
    const Object structure = dict({{"type", str("structure")}});
    CompositionBuilder graph;
    graph.node("clear", "Clear")
        .node("windowIn", "Splitter", structure)
        .node("applicationIn", "Splitter", structure)
        .node("windowOut", "StructureCreator",
              dict({{"keys", engine::test::strings({"windowTitle", "windowLevel"})},
                    {"inputs", dict({{"windowTitle", str("A benchmark of the frame path")},
                                     {"windowLevel", engine::test::num(1)}})}}))
        .node("applicationOut", "StructureCreator",
              dict({{"keys", engine::test::strings({"hideMouse"})},
                    {"inputs", dict({{"hideMouse", engine::test::yes()}})}}))
        .publishInput(std::string(protocol::windowInputPort), "windowIn", "input")
        .publishInput(std::string(protocol::applicationInputPort), "applicationIn", "input")
        .publishOutput(std::string(protocol::windowOutputPort), "windowOut", "structure")
        .publishOutput(std::string(protocol::applicationOutputPort), "applicationOut", "structure");
    return graph.composition(engine::test::strings({"velorn.MoirantApplication"}));
}

// One player: its bundle, and its controller set up as the main interface does it. The display
// link paces itself on a clock nobody moves, so only the benchmark renders.
struct Player {
    explicit Player(const Object& composition) {
        foundation::Bytes bytes =
            foundation::dataFromPropertyList(composition, foundation::PropertyListFormat::XML).data;
        composition::applyKeystream(bytes);
        glimra::test::writeFile(bundle.resources() + "/.stub.qtz",
                                std::string(bytes.begin(), bytes.end()));
        foundation::NSBundle::setMainBundlePath(bundle.path());
        appkit::CVDisplayLinkSetDefaultHostClock(
            std::make_shared<appkit::test::ManualClock>(10'000'000'000));
        controller = std::dynamic_pointer_cast<controller::RunnerController>(
            runtime::sendClassMessage<std::shared_ptr<runtime::RuntimeObject>(
                runtime::Class*, runtime::SEL)>(runtime::objc_getClass("RunnerController"), "new"));
        if (controller) {
            controller->awakeFromNib();
        }
    }

    bool usable() const {
        return controller && controller->_renderer && controller->_glContext &&
               controller->statistics() != nullptr;
    }

    glimra::test::TempApp bundle;
    std::shared_ptr<controller::RunnerController> controller;
};

std::unique_ptr<appkit::test::HeadlessApp> application;
std::map<std::string, std::unique_ptr<Player>> players;

Player& player(const std::string& name) {
    auto& made = players[name];
    if (!made) {
        made =
            std::make_unique<Player>(name == "clear" ? clearComposition() : protocolComposition());
    }
    return *made;
}

// The stamp of refresh n at 60 Hz, as the display link hands it over.
appkit::CVTimeStamp refresh(std::int64_t n) {
    appkit::CVTimeStamp stamp;
    stamp.videoTimeScale = 60000;
    stamp.videoTime = n * 1000;
    stamp.videoRefreshPeriod = 1000;
    stamp.rateScalar = 1;
    stamp.flags = appkit::kCVTimeStampVideoTimeValid | appkit::kCVTimeStampVideoRefreshPeriodValid |
                  appkit::kCVTimeStampRateScalarValid;
    return stamp;
}

void BM_PlayerFrame(benchmark::State& state, const std::string& name) {
    Player& played = player(name);
    if (!played.usable()) {
        state.SkipWithError("the player did not set up (no OpenGL?)");
        return;
    }
    auto& controller = *played.controller;
    static std::int64_t n = 0;
    for (auto _ : state) {
        const appkit::CVTimeStamp stamp = refresh(++n);
        controller.renderAtTime(&stamp);
        application->runPending(); // the outputs' application, for a protocol composition
    }
    const auto* statistics = controller.statistics();
    state.counters["player_median_us"] = statistics->playerPercentile(0.5).value_or(0) / 1e3;
    state.counters["player_p99_us"] = statistics->playerPercentile(0.99).value_or(0) / 1e3;
}

void BM_RendererAndFlush(benchmark::State& state, const std::string& name) {
    Player& played = player(name);
    if (!played.usable()) {
        state.SkipWithError("the player did not set up (no OpenGL?)");
        return;
    }
    auto& controller = *played.controller;
    foundation::Dictionary arguments;
    arguments.setObject(Object::point({0.5, 0.5}), engine::QCRenderer::mouseLocationKey);
    double time = 0;
    for (auto _ : state) {
        controller._renderer->renderAtTime(time += 1.0 / 60, arguments);
        controller._glContext->flushBuffer();
    }
}

BENCHMARK_CAPTURE(BM_PlayerFrame, clear, std::string("clear"))
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_PlayerFrame, protocol, std::string("protocol"))
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_RendererAndFlush, clear, std::string("clear"))
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_RendererAndFlush, protocol, std::string("protocol"))
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // The player's statistics measure its own part of each frame; the report goes nowhere.
    setenv("GLIMRA_STATS", "/dev/null", 1);
    const glimra::test::TempDir configuration;
    setenv("XDG_CONFIG_HOME", configuration.path().c_str(), 1);
    engine::registerEngineClasses();
    startup::installPlugInPolicy();
    controller::registerClasses();
    application = std::make_unique<appkit::test::HeadlessApp>();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    players.clear(); // their display links stop before the application goes
    application.reset();
    appkit::CVDisplayLinkSetDefaultHostClock(nullptr);
    return 0;
}
