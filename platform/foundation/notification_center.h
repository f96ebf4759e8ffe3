#pragma once

#include "platform/foundation/object.h"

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
// add observers or remove them. An observer removed while a post is under way is not called by
// that post any more if its callback has not started; a callback already running on another
// thread runs to its end.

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

    std::mutex mutex_;
    std::vector<std::shared_ptr<Registration>> registrations_;
};

} // namespace glimra::foundation
