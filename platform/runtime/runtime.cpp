/*
 * Keeps every class, selector and interned implementation in one process-wide registry behind a
 * reader–writer lock: lookups take it shared, while registrations and method additions take it
 * exclusive. Each class owns two selector-keyed method tables, and lookups walk the superclass
 * chain. Nothing is ever erased, so a handed-out Method pointer stays valid. Replacing an
 * implementation skips the lock and swaps the Method's atomic IMP, so callers holding a Method see
 * either the old or the new one.
 */
#include "platform/runtime/runtime.h"

#include "platform/foundation/log.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>

namespace glimra::runtime {

using MethodTable = std::map<SEL, std::unique_ptr<Method>>;

class Method {
public:
    Method(SEL name, IMP imp)
        : name_(name)
        , imp_(imp) {}

    SEL name() const { return name_; }
    // Acquire pairs with the release half of exchange, so a reader that sees a new IMP also sees
    // the Implementation it points to.
    IMP implementation() const { return imp_.load(std::memory_order_acquire); }
    // There is no compare step: two racing replacements each get back whatever was installed just
    // before theirs.
    IMP exchange(IMP imp) { return imp_.exchange(imp, std::memory_order_acq_rel); }

private:
    const SEL name_;
    std::atomic<IMP> imp_;
};

class Class {
public:
    Class(std::string name, Class* superclass)
        : name_(std::move(name))
        , superclass_(superclass) {}

    const std::string& name() const { return name_; }
    Class* superclass() const { return superclass_; }

    // Guarded by the registry's lock. Entries are only ever added, so a Method* stays valid.
    MethodTable instanceMethods;
    MethodTable classMethods;

private:
    const std::string name_;
    Class* const superclass_;
};

namespace {

struct Registry {
    std::shared_mutex mutex;
    // std::less<> lets string_view names be found without building a std::string.
    std::map<std::string, std::unique_ptr<Class>, std::less<>> classes;
    std::map<std::string, std::unique_ptr<Selector>, std::less<>> selectors;
    // Keyed by address and signature together, so one address made with two function-pointer types
    // gives two distinct IMPs.
    std::map<std::pair<std::uintptr_t, std::type_index>, std::unique_ptr<Implementation>>
        implementations;
};

// Never destroyed: classes and methods must outlive every static object that might still call
// through them while the process exits.
Registry& registry() {
    static auto* instance = new Registry;
    return *instance;
}

// try_emplace leaves an existing entry as it is, so a second add of the same selector answers
// false.
bool addMethod(MethodTable& table, SEL sel, IMP imp) {
    if (sel == nullptr || imp == nullptr) {
        return false;
    }
    std::unique_lock lock(registry().mutex);
    return table.try_emplace(sel, std::make_unique<Method>(sel, imp)).second;
}

// table picks instanceMethods or classMethods, so one walk serves both. Example: B's superclass is
// A and only A has sel; B misses, the loop moves to A and returns A's Method.
Method* findMethod(const Class* cls, SEL sel, MethodTable Class::*table) {
    if (sel == nullptr) {
        return nullptr;
    }
    std::shared_lock lock(registry().mutex);
    for (; cls != nullptr; cls = cls->superclass()) {
        const MethodTable& methods = cls->*table;
        if (auto found = methods.find(sel); found != methods.end()) {
            return found->second.get();
        }
    }
    return nullptr;
}

} // namespace

// The common case, a name already interned, needs only the shared lock. Another thread may insert
// the same name between the two locks, so try_emplace decides, and only the thread that added the
// entry builds the Selector.
SEL sel_registerName(std::string_view name) {
    Registry& r = registry();
    {
        std::shared_lock lock(r.mutex);
        if (auto found = r.selectors.find(name); found != r.selectors.end()) {
            return found->second.get();
        }
    }
    std::unique_lock lock(r.mutex);
    auto [entry, added] = r.selectors.try_emplace(std::string(name), nullptr);
    if (added) {
        entry->second = std::make_unique<Selector>(Selector{std::string(name)});
    }
    return entry->second.get();
}

std::string_view sel_getName(SEL sel) {
    return sel != nullptr ? sel->name : std::string_view();
}

IMP internImplementation(Implementation::Erased function, const std::type_info& signature) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    auto key =
        std::make_pair(reinterpret_cast<std::uintptr_t>(function), std::type_index(signature));
    auto [entry, added] = r.implementations.try_emplace(key, nullptr);
    if (added) {
        entry->second = std::make_unique<Implementation>(function, signature);
    }
    return entry->second.get();
}

namespace {
// __cxa_demangle allocates with malloc, hence free as deleter; a failing status falls back to the
// mangled name.
std::string readableTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}
} // namespace

void reportSignatureMismatch(IMP imp, const std::type_info& stated) {
    foundation::NSLog("runtime: an implementation of type %s was called as %s and did not run",
                      readableTypeName(imp->signature()).c_str(), readableTypeName(stated).c_str());
}

// Example: "Node" with superclass A, registered again with A, answers the same Class; "Node" with
// B then answers nullptr. The check and the insertion share one exclusive lock, so racing
// registrations cannot both create it.
Class* objc_registerClass(std::string_view name, Class* superclass) {
    if (name.empty()) {
        return nullptr;
    }
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    if (auto found = r.classes.find(name); found != r.classes.end()) {
        Class* existing = found->second.get();
        return existing->superclass() == superclass ? existing : nullptr;
    }
    auto cls = std::make_unique<Class>(std::string(name), superclass);
    Class* result = cls.get();
    r.classes.emplace(std::string(name), std::move(cls));
    return result;
}

Class* objc_getClass(std::string_view name) {
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    auto found = r.classes.find(name);
    return found != r.classes.end() ? found->second.get() : nullptr;
}

std::string_view class_getName(const Class* cls) {
    return cls != nullptr ? std::string_view(cls->name()) : std::string_view();
}

Class* class_getSuperclass(const Class* cls) {
    return cls != nullptr ? cls->superclass() : nullptr;
}

bool class_addMethod(Class* cls, SEL sel, IMP imp) {
    return cls != nullptr && addMethod(cls->instanceMethods, sel, imp);
}

bool class_addClassMethod(Class* cls, SEL sel, IMP imp) {
    return cls != nullptr && addMethod(cls->classMethods, sel, imp);
}

Method* class_getInstanceMethod(const Class* cls, SEL sel) {
    return findMethod(cls, sel, &Class::instanceMethods);
}

Method* class_getClassMethod(const Class* cls, SEL sel) {
    return findMethod(cls, sel, &Class::classMethods);
}

SEL method_getName(const Method* method) {
    return method != nullptr ? method->name() : nullptr;
}

IMP method_getImplementation(const Method* method) {
    return method != nullptr ? method->implementation() : nullptr;
}

// Takes no registry lock: the swap is one atomic exchange on the Method.
IMP method_setImplementation(Method* method, IMP imp) {
    if (method == nullptr || imp == nullptr) {
        return nullptr;
    }
    return method->exchange(imp);
}

Class* object_getClass(const RuntimeObject* object) {
    return object != nullptr ? object->runtimeClass() : nullptr;
}

} // namespace glimra::runtime
