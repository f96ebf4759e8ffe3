#pragma once

#include "engine/graph.h"
#include "engine/patches/builtin_patches.h"
#include "tests/engine/composition_builder.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

// Plays one built-in patch inside a graph of its own: every input published under its own key,
// every output likewise, so a test sets inputs, runs frames and reads outputs as a composition
// would.

namespace glimra::engine::test {

class PatchHarness {
public:
    explicit PatchHarness(const std::string& className, Object state = {}) {
        registerBuiltInPatches(registry_);
        const auto probe = registry_.instantiate(PatchSetup{className, "p", state});
        if (!probe) {
            ADD_FAILURE() << "no patch of class " << className;
            return;
        }
        CompositionBuilder composition;
        composition.node("p", className, state);
        for (const auto& input : probe->inputs()) {
            composition.publishInput(input->key(), "p", input->key());
        }
        for (const auto& output : probe->outputs()) {
            composition.publishOutput(output->key(), "p", output->key());
        }
        graph_ = Graph::build(composition.rootPatch(), registry_);
    }

    bool ok() const { return graph_ != nullptr; }

    PatchHarness& set(const std::string& key, const Value& value) {
        EXPECT_TRUE(graph_->setPublishedInput(key, value)) << "no input " << key;
        return *this;
    }

    // One frame at the given time, with an optional event and pointer position.
    PatchHarness& run(double time = 0, std::optional<foundation::NSEvent> event = std::nullopt,
                      foundation::NSPoint mouse = {}) {
        context_.deltaTime = frames_ > 0 ? time - context_.time : 0;
        context_.time = time;
        context_.frameIndex = frames_++;
        context_.mouseLocation = mouse;
        context_.event = event ? &*event : nullptr;
        graph_->evaluate(context_);
        context_.event = nullptr;
        return *this;
    }

    Value out(const std::string& key) const {
        const Value* value = graph_->publishedOutput(key);
        EXPECT_NE(value, nullptr) << "no output " << key;
        return value ? *value : Value();
    }

    ExecutionContext& context() { return context_; }

private:
    PatchRegistry registry_;
    std::unique_ptr<Graph> graph_;
    ExecutionContext context_;
    std::uint64_t frames_ = 0;
};

} // namespace glimra::engine::test
