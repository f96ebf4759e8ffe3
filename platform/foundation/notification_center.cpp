/*
 * Keeps observer registrations and calls the matching callbacks on each post. postNotification
 * copies the matching shared_ptrs under mutex_ and calls them with the lock released, recording
 * each call in the registration's callers until CallRecord takes it off. Removal marks and erases
 * registrations, then waits on callEnded_ until no other thread is inside one of their callbacks,
 * so after removeObserver returns none of them runs elsewhere.
 */
#include "platform/foundation/notification_center.h"

#include <algorithm>
#include <thread>

namespace glimra::foundation {

struct NSNotificationCenter::Registration {
    const void* observer;
    std::string name;
    const void* object;
    Callback callback;
    // Both guarded by the centre's mutex.
    bool removed = false;
    std::vector<std::thread::id> callers; // one entry per call in progress

    // An empty name or a null object matches any notification name or any sender.
    bool matches(const NSNotification& notification) const {
        return (name.empty() || name == notification.name) &&
               (object == nullptr || object == notification.object);
    }
};

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
    // Never destroyed, so a thread still running while the process exits can post.
    static auto* center = new NSNotificationCenter;
    return *center;
}

void NSNotificationCenter::addObserver(const void* observer, std::string_view name,
                                       const void* object, Callback callback) {
    // An empty callback is never registered, so posting never calls one.
    if (!callback) {
        return;
    }
    auto registration = std::make_shared<Registration>();
    registration->observer = observer;
    registration->name = std::string(name);
    registration->object = object;
    registration->callback = std::move(callback);
    std::lock_guard lock(mutex_);
    registrations_.push_back(std::move(registration));
}

template <class Matches>
void NSNotificationCenter::remove(std::unique_lock<std::mutex>& lock, const Matches& matches) {
    std::vector<std::shared_ptr<Registration>> removed;
    std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& registration) {
        if (!matches(*registration)) {
            return false;
        }
        // Marked inside the lock so a post that already copied it skips it.
        registration->removed = true;
        removed.push_back(registration);
        return true;
    });
    // Calls on the removing thread itself are not waited for, so a callback can remove its own
    // observer without waiting on itself forever.
    const std::thread::id self = std::this_thread::get_id();
    callEnded_.wait(lock, [&] {
        return std::ranges::all_of(removed, [&](const std::shared_ptr<Registration>& r) {
            return std::ranges::all_of(r->callers,
                                       [&](std::thread::id caller) { return caller == self; });
        });
    });
}

void NSNotificationCenter::removeObserver(const void* observer) {
    std::unique_lock lock(mutex_);
    remove(lock,
           [&](const Registration& registration) { return registration.observer == observer; });
}

void NSNotificationCenter::removeObserver(const void* observer, std::string_view name,
                                          const void* object) {
    std::unique_lock lock(mutex_);
    remove(lock, [&](const Registration& registration) {
        return registration.observer == observer && (name.empty() || registration.name == name) &&
               (object == nullptr || registration.object == object);
    });
}

// Matching is judged once, at the start; an observer added during the post is not called by it.
void NSNotificationCenter::postNotification(const NSNotification& notification) {
    std::vector<std::shared_ptr<Registration>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& registration : registrations_) {
            if (registration->matches(notification)) {
                matching.push_back(registration);
            }
        }
    }
    const std::thread::id self = std::this_thread::get_id();
    // Callbacks run in registration order with no lock held, so one may add, remove or post.
    for (const auto& registration : matching) {
        {
            // Removed since the post began: not called. Otherwise the call is on record before
            // the lock is let go, so a removal from now on waits for it.
            std::lock_guard lock(mutex_);
            if (registration->removed) {
                continue;
            }
            registration->callers.push_back(self);
        }
        // Takes the call off the record however the callback ends, an exception included.
        struct CallRecord {
            NSNotificationCenter& center;
            Registration& registration;
            std::thread::id caller;
            ~CallRecord() {
                std::lock_guard lock(center.mutex_);
                auto& callers = registration.callers;
                // The id was pushed before the call; with nested posts on one thread, erasing any
                // one copy of it keeps the count right.
                callers.erase(std::ranges::find(callers, caller));
                center.callEnded_.notify_all();
            }
        } record{*this, *registration, self};
        registration->callback(notification);
    }
}

void NSNotificationCenter::postNotificationName(std::string_view name, const void* object,
                                                Object userInfo) {
    postNotification(NSNotification{std::string(name), object, std::move(userInfo)});
}

} // namespace glimra::foundation
