#pragma once

#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

// A small class-and-method runtime: classes registered by name with a superclass and two method
// tables (class methods and instance methods); methods whose implementations can be looked up once,
// called directly and replaced while other threads call through them.
//
// There is no message dispatch. A caller looks a method up, takes its implementation and calls it
// with the receiver, the selector and the arguments, stating the signature the implementation was
// made with. An implementation remembers that signature, so a call that states another one does not
// run it: it answers zero, as a message to a missing object would, and writes a log line.
//
// Registering a class is idempotent: a second registration of a name with the same superclass
// answers the class registered first; with another superclass it answers nullptr and changes
// nothing. Adding a method the class already has in its own table keeps the existing implementation
// and answers false; replacing an implementation goes through method_setImplementation.
//
// Everything here is thread-safe. Classes, methods, selectors and implementations live until the
// process ends, so the pointers handed out never dangle.

namespace glimra::runtime {

class Class;
class Method;

// A selector: a method name, interned, so two selectors with the same name are the same pointer.
struct Selector {
    std::string name;
};
using SEL = const Selector*;

SEL sel_registerName(std::string_view name);
std::string_view sel_getName(SEL sel); // "" for nullptr

// An implementation: a function pointer together with its signature. Made from a typed function
// pointer with makeImplementation; identical functions give the same IMP.
class Implementation {
public:
    using Erased = void (*)();
    Implementation(Erased function, const std::type_info& signature)
        : function_(function)
        , signature_(&signature) {}

    // The function as the given function-pointer type, or nullptr when it was made with another.
    template <class FunctionPointer> FunctionPointer as() const {
        if (*signature_ != typeid(FunctionPointer)) {
            return nullptr;
        }
        return reinterpret_cast<FunctionPointer>(function_);
    }
    const std::type_info& signature() const { return *signature_; }

private:
    Erased function_;
    const std::type_info* signature_;
};
using IMP = const Implementation*;

IMP internImplementation(Implementation::Erased function, const std::type_info& signature);

// An implementation for `function`, whose first two parameters are by convention the receiver and
// the selector: R f(Receiver, SEL, Args...).
template <class R, class... A> IMP makeImplementation(R (*function)(A...)) {
    if (function == nullptr) {
        return nullptr;
    }
    return internImplementation(reinterpret_cast<Implementation::Erased>(function),
                                typeid(R(*)(A...)));
}

// Logs a call whose stated signature differs from the implementation's.
void reportSignatureMismatch(IMP imp, const std::type_info& stated);

namespace detail {
template <class Signature> struct Invoker;
template <class R, class... A> struct Invoker<R(A...)> {
    template <class... Args> static R call(IMP imp, Args&&... args) {
        if (imp == nullptr) {
            return R();
        }
        auto function = imp->as<R (*)(A...)>();
        if (function == nullptr) {
            reportSignatureMismatch(imp, typeid(R(*)(A...)));
            return R();
        }
        return function(std::forward<Args>(args)...);
    }
};
} // namespace detail

// Calls imp directly. Signature is the function type the implementation was made with, receiver
// and selector included:
//     callImplementation<bool(GFNodeManager*, SEL, std::string_view)>(imp, manager, sel, path)
// A null imp, or one made with another signature, is not called; the result is then R().
template <class Signature, class... Args> auto callImplementation(IMP imp, Args&&... args) {
    return detail::Invoker<Signature>::call(imp, std::forward<Args>(args)...);
}

// A method looked up once: its selector and the implementation found, callable with the receiver
// and the arguments. Signature is stated as for callImplementation. A method that was not found,
// or whose implementation was made with another signature, is not callable: a call answers R()
// (the mismatch logged), as callImplementation does.
template <class Signature> class MethodCall {
public:
    MethodCall() = default;
    MethodCall(SEL selector, IMP implementation)
        : selector_(selector)
        , implementation_(implementation) {}

    // Whether an implementation of Signature was found.
    bool found() const {
        return implementation_ != nullptr && implementation_->as<Signature*>() != nullptr;
    }

    template <class Receiver, class... Args>
    auto operator()(Receiver&& receiver, Args&&... args) const {
        return callImplementation<Signature>(implementation_, std::forward<Receiver>(receiver),
                                             selector_, std::forward<Args>(args)...);
    }

private:
    SEL selector_ = nullptr;
    IMP implementation_ = nullptr;
};

// Looks a class or instance method of cls up by name (see class_getClassMethod and
// class_getInstanceMethod); a null cls finds nothing.
template <class Signature>
MethodCall<Signature> lookUpClassMethod(const Class* cls, std::string_view selector);
template <class Signature>
MethodCall<Signature> lookUpInstanceMethod(const Class* cls, std::string_view selector);

// Looks the class method up and calls it with cls as the receiver:
//     sendClassMessage<bool(Class*, SEL, std::string_view)>(cls, "loadPlugInAtPath:", path)
template <class Signature, class... Args>
auto sendClassMessage(Class* cls, std::string_view selector, Args&&... args);

// Looks the instance method up in the receiver's class and calls it with the receiver.
template <class Signature, class Receiver, class... Args>
auto sendMessage(Receiver* receiver, std::string_view selector, Args&&... args);

// Registers a class (see the top of this file for registering twice). superclass may be nullptr
// for a root class. Answers nullptr for an empty name.
Class* objc_registerClass(std::string_view name, Class* superclass = nullptr);

Class* objc_getClass(std::string_view name);      // nullptr when no class has that name
std::string_view class_getName(const Class* cls); // "" for nullptr
Class* class_getSuperclass(const Class* cls);

// Adds a method to the class's own table. False when cls, sel or imp is null or the class already
// has the method in its own table (the existing implementation stays).
bool class_addMethod(Class* cls, SEL sel, IMP imp);      // instance method
bool class_addClassMethod(Class* cls, SEL sel, IMP imp); // class method

// Looks the method up in the class's table, then its superclass's, and so on. nullptr when no
// class of the chain has it, or when cls or sel is null.
Method* class_getInstanceMethod(const Class* cls, SEL sel);
Method* class_getClassMethod(const Class* cls, SEL sel);

SEL method_getName(const Method* method);           // nullptr for nullptr
IMP method_getImplementation(const Method* method); // nullptr for nullptr

// Installs imp and answers the implementation it replaces. Safe while other threads look the
// method up or call through it: each of them sees either the old or the new implementation.
// A null method or imp changes nothing and answers nullptr.
IMP method_setImplementation(Method* method, IMP imp);

// A C++ object that knows its runtime class, so it can look its own methods up.
class RuntimeObject {
public:
    explicit RuntimeObject(Class* cls)
        : class_(cls) {}
    virtual ~RuntimeObject() = default;
    RuntimeObject(const RuntimeObject&) = default;
    RuntimeObject& operator=(const RuntimeObject&) = default;

    Class* runtimeClass() const { return class_; }

private:
    Class* class_;
};

Class* object_getClass(const RuntimeObject* object); // nullptr for nullptr

template <class Signature>
MethodCall<Signature> lookUpClassMethod(const Class* cls, std::string_view selector) {
    const SEL sel = sel_registerName(selector);
    return {sel, method_getImplementation(class_getClassMethod(cls, sel))};
}

template <class Signature>
MethodCall<Signature> lookUpInstanceMethod(const Class* cls, std::string_view selector) {
    const SEL sel = sel_registerName(selector);
    return {sel, method_getImplementation(class_getInstanceMethod(cls, sel))};
}

template <class Signature, class... Args>
auto sendClassMessage(Class* cls, std::string_view selector, Args&&... args) {
    return lookUpClassMethod<Signature>(cls, selector)(cls, std::forward<Args>(args)...);
}

template <class Signature, class Receiver, class... Args>
auto sendMessage(Receiver* receiver, std::string_view selector, Args&&... args) {
    return lookUpInstanceMethod<Signature>(object_getClass(receiver),
                                           selector)(receiver, std::forward<Args>(args)...);
}

} // namespace glimra::runtime
