/*
 * Runs a built graph one frame at a time and answers questions about it afterwards. evaluate walks
 * steps_ in execution order. Each patch first pulls every input. It then runs if it renders,
 * rendering is on and its enable input is true; a patch that does not render runs if it has never
 * run, an input changed, or it depends on time or events. A patch that throws is caught, logged
 * once, and counted as run. The published-port lookups read maps that GraphBuilder::finish filled
 * by key.
 */
#include "engine/graph.h"

#include <exception>
#include <string>

// Evaluating a built graph; building it is in graph_builder.cpp.

namespace glimra::engine {

void Graph::evaluate(ExecutionContext& context) {
    for (Step& step : steps_) {
        Patch& patch = *step.patch;
        bool changed = false;
        // Every input is pulled, even after an earlier one reported a change, so each input
        // carries its source's latest value before the patch decides whether to run.
        for (const auto& input : patch.inputs_) {
            input->pull();
            changed = changed || input->changed();
        }
        if (patch.renders()) {
            // The changed test does not apply to rendering patches: when rendering is on and they
            // are enabled, they run every frame.
            if (!context.render || !patch.enable_->booleanValue()) {
                continue; // changes stay pending until it runs
            }
        } else if (step.executed && !changed &&
                   (patch.flags_ & (PatchFlagDependsOnTime | PatchFlagDependsOnEvents)) == 0) {
            // A patch that has run before, saw no change on any input and depends on neither time
            // nor events keeps the outputs of its last run.
            continue;
        }
        // A throw ends only this patch's run. The step still counts as executed and its change
        // flags are cleared. Because step.failed is never reset, a patch that keeps throwing is
        // logged only the first time.
        try {
            patch.execute(context);
        } catch (const std::exception& error) {
            if (!step.failed) {
                patch.log(std::string("failed: ") + error.what());
            }
            step.failed = true;
        } catch (...) {
            if (!step.failed) {
                patch.log("failed");
            }
            step.failed = true;
        }
        for (const auto& input : patch.inputs_) {
            input->clearChanged();
        }
        step.executed = true;
        ++executions_[step.index];
    }
}

// Every rendering patch gets this call even if an earlier one throws; a failure is only logged.
void Graph::releaseRenderResources(RenderContext& context) {
    for (const auto& patch : patches_) {
        if (patch->renders()) {
            try {
                patch->releaseRenderResources(context);
            } catch (...) {
                patch->log("failed to release its resources");
            }
        }
    }
}

bool Graph::setPublishedInput(std::string_view key, const Value& value) {
    const auto found = publishedInputs_.find(key);
    if (found == publishedInputs_.end()) {
        return false;
    }
    found->second->setValue(value);
    return true;
}

// Null for an unknown key; otherwise the address of that output port's current value.
const Value* Graph::publishedOutput(std::string_view key) const {
    const auto found = publishedOutputs_.find(key);
    return found == publishedOutputs_.end() ? nullptr : &found->second->value();
}

// The keys come out in the map's sorted order.
std::vector<std::string> Graph::publishedInputKeys() const {
    std::vector<std::string> keys;
    for (const auto& entry : publishedInputs_) {
        keys.push_back(entry.first);
    }
    return keys;
}

std::vector<std::string> Graph::publishedOutputKeys() const {
    std::vector<std::string> keys;
    for (const auto& entry : publishedOutputs_) {
        keys.push_back(entry.first);
    }
    return keys;
}

std::vector<const Patch*> Graph::executionOrder() const {
    std::vector<const Patch*> order;
    order.reserve(steps_.size());
    for (const Step& step : steps_) {
        order.push_back(step.patch);
    }
    return order;
}

// This is a linear search; paths_ and patches_ line up by position, and the first match is
// returned.
Patch* Graph::patchAtPath(std::string_view path) const {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (paths_[i] == path) {
            return patches_[i].get();
        }
    }
    return nullptr;
}

} // namespace glimra::engine
