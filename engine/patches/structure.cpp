// Structures (dictionaries and arrays): Structure Creator, Structure Member, Structure Count.

#include "engine/patches/settings.h"

namespace glimra::engine {

using foundation::Dictionary;
using foundation::Object;

namespace {

// Builds a dictionary from inputs named after its keys, or an array from numbered inputs. Inputs
// that hold nothing (never set, or an image) are left out, so a key appears only when it has a
// value. A member that would nest the structure deeper than a property list may be is left out
// too, with a log line, so no chain of creators builds what cannot be described, compared or
// stored.
class StructureCreator final : public Patch {
public:
    static constexpr std::size_t maxMembers = 256;
    static constexpr std::size_t maxDepth = 512;

    explicit StructureCreator(const PatchSetup& setup) {
        const Settings settings(setup);
        std::vector<std::string> keys = settings.strings("keys", maxMembers);
        if (!keys.empty()) {
            for (std::string& key : keys) {
                members_.push_back(&addInput(key, PortType::Any));
                keys_.push_back(std::move(key));
            }
        } else {
            const std::size_t count = settings.count("count", 0, 0, maxMembers);
            for (std::size_t i = 0; i < count; ++i) {
                members_.push_back(&addInput("item" + std::to_string(i), PortType::Any));
            }
        }
        structure_ = &addOutput("structure", PortType::Structure);
    }

    void execute(ExecutionContext&) override {
        if (!keys_.empty()) {
            Dictionary dictionary(members_.size());
            for (std::size_t i = 0; i < members_.size(); ++i) {
                if (Object value = member(i)) {
                    dictionary.setObject(std::move(value), keys_[i]);
                }
            }
            structure_->setStructure(Object::dictionary(std::move(dictionary)));
        } else {
            std::vector<Object> array;
            array.reserve(members_.size());
            for (std::size_t i = 0; i < members_.size(); ++i) {
                if (Object value = member(i)) {
                    array.push_back(std::move(value));
                }
            }
            structure_->setStructure(Object::array(std::move(array)));
        }
    }

private:
    // The value of member input i, or nil when it holds nothing or nests too deeply.
    Object member(std::size_t i) {
        Object value = members_[i]->value().toObject();
        if (value.depth() < maxDepth) {
            return value;
        }
        if (!loggedDepth_) {
            log("input \"" + members_[i]->key() + "\" nests deeper than " +
                std::to_string(maxDepth) + " levels; it is left out of the structure");
            loggedDepth_ = true;
        }
        return Object();
    }

    std::vector<std::string> keys_;
    std::vector<InputPort*> members_;
    OutputPort* structure_;
    bool loggedDepth_ = false;
};

class StructureMember final : public Patch {
public:
    explicit StructureMember(const PatchSetup&) {
        structure_ = &addInput("structure", PortType::Structure);
        key_ = &addInput("key", PortType::String);
        index_ = &addInput("index", PortType::Index);
        member_ = &addOutput("member", PortType::Any);
        found_ = &addOutput("found", PortType::Boolean);
    }

    void execute(ExecutionContext&) override {
        const Object structure = structure_->structureValue();
        const std::string key = key_->stringValue();
        const auto index = static_cast<std::size_t>(index_->indexValue());
        Object member;
        if (!key.empty()) {
            member = structure.objectForKey(key);
        } else if (const auto* array = structure.arrayValue()) {
            member = index < array->size() ? (*array)[index] : Object();
        } else if (const auto* dictionary = structure.dictionaryValue()) {
            member = index < dictionary->count() ? dictionary->entries()[index].second : Object();
        }
        found_->setBoolean(static_cast<bool>(member));
        member_->setValue(Value::object(std::move(member)));
    }

private:
    InputPort* structure_;
    InputPort* key_;
    InputPort* index_;
    OutputPort* member_;
    OutputPort* found_;
};

class StructureCount final : public Patch {
public:
    explicit StructureCount(const PatchSetup&) {
        structure_ = &addInput("structure", PortType::Structure);
        count_ = &addOutput("count", PortType::Index);
    }

    void execute(ExecutionContext&) override {
        const Object structure = structure_->structureValue();
        std::size_t count = 0;
        if (const auto* array = structure.arrayValue()) {
            count = array->size();
        } else if (const auto* dictionary = structure.dictionaryValue()) {
            count = dictionary->count();
        }
        count_->setIndex(static_cast<std::int64_t>(count));
    }

private:
    InputPort* structure_;
    OutputPort* count_;
};

} // namespace

void registerStructurePatches(PatchRegistry& registry) {
    registry.registerPatchClass("StructureCreator", patchFactory<StructureCreator>(),
                                "A dictionary from named inputs, or an array from numbered ones.");
    registry.registerPatchClass("StructureMember", patchFactory<StructureMember>(),
                                "The member of a structure under a key or at an index.");
    registry.registerPatchClass("StructureCount", patchFactory<StructureCount>(),
                                "How many members a structure has.");
}

} // namespace glimra::engine
