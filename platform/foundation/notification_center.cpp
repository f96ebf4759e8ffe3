#include "platform/foundation/notification_center.h"

#include <algorithm>
#include <atomic>

namespace glimra::foundation {

struct NSNotificationCenter::Registration {
    const void* observer;
    std::string name;
    const void* object;
    Callback callback;
    std::atomic<bool> removed{false};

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

void NSNotificationCenter::removeObserver(const void* observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& registration) {
        if (registration->observer != observer) {
            return false;
        }
        registration->removed = true;
        return true;
    });
}

void NSNotificationCenter::removeObserver(const void* observer, std::string_view name,
                                          const void* object) {
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& registration) {
        if (registration->observer != observer || (!name.empty() && registration->name != name) ||
            (object != nullptr && registration->object != object)) {
            return false;
        }
        registration->removed = true;
        return true;
    });
}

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
    for (const auto& registration : matching) {
        if (!registration->removed) {
            registration->callback(notification);
        }
    }
}

void NSNotificationCenter::postNotificationName(std::string_view name, const void* object,
                                                Object userInfo) {
    postNotification(NSNotification{std::string(name), object, std::move(userInfo)});
}

} // namespace glimra::foundation
