#pragma once

#include "platform/foundation/object.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Named notifications posted by one object and delivered to the observers registered for them.
//
// An observer registers a callback for a name and a sender. An empty name matches every name, a
// null sender every sender. Posting calls the matching callbacks synchronously, on the posting
// thread, in the order they were registered, and outside the centre's lock: a callback may post,
// add observers or remove them. Any thread may post (a render thread does).
//
// Removal is final: once removeObserver returns, the removed callbacks are not running on any
// other thread and are never called again, so what they refer to may be destroyed. To keep that
// promise, removal waits for calls of those callbacks in progress on other threads. A call on the
// removing thread itself (a callback removing itself) is not waited for: it runs to its end. So a
// thread must not remove an observer while holding a lock that the observer's callback takes.

namespace glimra::foundation {

struct NSNotification {
    std::string name;
    const void* object = nullptr; // the sender; compared by identity, never dereferenced
    Object userInfo;              // a dictionary, or nil
};

class NSNotificationCenter {
public:
    using Callback = std::function<void(const NSNotification&)>;

    NSNotificationCenter() = default;
    NSNotificationCenter(const NSNotificationCenter&) = delete;
    NSNotificationCenter& operator=(const NSNotificationCenter&) = delete;

    static NSNotificationCenter& defaultCenter();

    // observer is a token that identifies the registration for removal; it is never dereferenced.
    void addObserver(const void* observer, std::string_view name, const void* object,
                     Callback callback);

    // Removes every registration of observer; or only those made with this name and sender (an
    // empty name or null sender here matches any).
    void removeObserver(const void* observer);
    void removeObserver(const void* observer, std::string_view name, const void* object);

    void postNotification(const NSNotification& notification);
    void postNotificationName(std::string_view name, const void* object, Object userInfo = {});

private:
    struct Registration;

    // Takes out the registrations for which matches answers true and waits, with lock held on
    // mutex_, until none of them is being called on another thread.
    template <class Matches>
    void remove(std::unique_lock<std::mutex>& lock, const Matches& matches);

    std::mutex mutex_;
    std::condition_variable callEnded_;
    std::vector<std::shared_ptr<Registration>> registrations_;
};

} // namespace glimra::foundation
