/*
 * Checks how the notification center delivers: an observer registered with a name and a sender
 * address gets only posts that match both, an empty name or a null sender matches anything, and
 * callbacks run in the order they were registered. Further tests cover removing by observer or by
 * name and sender, and callbacks that post, register and remove while a delivery is under way. The
 * threaded tests require that delivery runs on the posting thread. They also require that
 * removeObserver from another thread waits for a callback still running, and that a throwing
 * callback ends its call and lets the exception leave postNotificationName.
 */
#include "platform/foundation/notification_center.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace glimra::foundation;

namespace {
// Both senders hold 0 yet are distinct objects, so the expectations below hold only if senders are
// matched by address, not by the value they point at.
const int senderA = 0;
const int senderB = 0;
} // namespace

TEST(NotificationCenter, DeliversMatchingNamesAndSendersInRegistrationOrder) {
    NSNotificationCenter center;
    std::vector<std::string> calls;
    int tokens[5] = {};
    // Builds a callback that records its tag and the notification name, plus the description of
    // the "k" entry when a userInfo is present, as in "anySender:Resize:7".
    auto note = [&](const char* who) {
        // who is captured by value because it is a parameter of the outer lambda and is gone once
        // note returns; calls outlives every post.
        return [&calls, who](const NSNotification& n) {
            calls.push_back(std::string(who) + ":" + n.name +
                            (n.userInfo ? ":" + n.userInfo.objectForKey("k").description() : ""));
        };
    };
    // Each token is its own array slot, so each registration has a distinct observer address.
    center.addObserver(&tokens[0], "Resize", &senderA, note("fromA"));
    center.addObserver(&tokens[1], "Resize", nullptr, note("anySender"));
    // An empty name registers for every name, but only for posts from senderB.
    center.addObserver(&tokens[2], "", &senderB, note("anyName"));
    center.addObserver(&tokens[3], "Close", &senderA, note("close"));
    center.addObserver(&tokens[4], "Resize", &senderA, note("later"));

    // From senderA: anyName wants senderB and close wants Close, so three callbacks run, in
    // registration order with later last.
    center.postNotificationName("Resize", &senderA);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"fromA:Resize", "anySender:Resize", "later:Resize"}));
    calls.clear();

    Dictionary info;
    info.setObject(Object::integer(7), "k");
    // From senderB with a userInfo: fromA and later want senderA, which leaves the any-sender and
    // any-name observers, each reading 7 under "k".
    center.postNotificationName("Resize", &senderB, Object::dictionary(info));
    EXPECT_EQ(calls, (std::vector<std::string>{"anySender:Resize:7", "anyName:Resize:7"}));
    calls.clear();

    center.postNotificationName("Close", &senderA);
    // A post with a null sender does not reach close, which asked for senderA, and Other from
    // senderA matches no registration, so only the first Close post delivers.
    center.postNotificationName("Close", nullptr);
    center.postNotificationName("Other", &senderA);
    EXPECT_EQ(calls, (std::vector<std::string>{"close:Close"}));
}

TEST(NotificationCenter, RemovingByObserverOrByNameAndSender) {
    NSNotificationCenter center;
    int observer = 0;
    int other = 0;
    std::vector<std::string> calls;
    center.addObserver(&observer, "A", nullptr,
                       [&](const NSNotification&) { calls.push_back("A"); });
    center.addObserver(&observer, "B", nullptr,
                       [&](const NSNotification&) { calls.push_back("B"); });
    center.addObserver(&other, "A", nullptr,
                       [&](const NSNotification&) { calls.push_back("other"); });

    // Removing by name drops only observer's A registration; its B registration and other's A
    // registration stay.
    center.removeObserver(&observer, "A", nullptr);
    center.postNotificationName("A", nullptr);
    center.postNotificationName("B", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"other", "B"}));

    calls.clear();
    // Without a name or sender, every registration of observer goes, so only other still answers.
    center.removeObserver(&observer);
    center.postNotificationName("A", nullptr);
    center.postNotificationName("B", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"other"}));
}

TEST(NotificationCenter, CallbacksMayPostAndRemoveWithoutDeadlock) {
    NSNotificationCenter center;
    int first = 0;
    int second = 0;
    int echo = 0;
    std::vector<std::string> calls;
    // The callback calls the center three times while a post is being delivered, so the test can
    // finish only if the center accepts calls from inside a callback.
    center.addObserver(&first, "Ping", nullptr, [&](const NSNotification&) {
        calls.push_back("first");
        center.removeObserver(&second); // not yet called in this post: it must not be now
        center.postNotificationName("Echo", nullptr);
        // Registers a second Ping callback for first during the Ping delivery; the expected calls
        // show it does not run in this post.
        center.addObserver(&first, "Ping", nullptr,
                           [&](const NSNotification&) { calls.push_back("added"); });
    });
    center.addObserver(&second, "Ping", nullptr,
                       [&](const NSNotification&) { calls.push_back("second"); });
    center.addObserver(&echo, "Echo", nullptr,
                       [&](const NSNotification&) { calls.push_back("echo"); });

    // Echo is delivered inside first's callback before the post moves on, and second was removed
    // before its turn, so only two entries appear.
    center.postNotificationName("Ping", nullptr);
    // Added during the post: delivered from the next post on.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "echo"}));
}

TEST(NotificationCenter, RegistrationAndPostingFromSeveralThreads) {
    NSNotificationCenter center;
    // Atomic because the callback runs on both posting threads at once.
    std::atomic<int> delivered{0};
    std::atomic<bool> wrongThread{false};
    int steady = 0;
    // Each poster passes the address of its own thread id as the sender, so a callback that runs
    // on any thread other than the poster's sets wrongThread.
    center.addObserver(&steady, "Tick", nullptr, [&](const NSNotification& n) {
        if (n.object != nullptr &&
            *static_cast<const std::thread::id*>(n.object) != std::this_thread::get_id()) {
            wrongThread = true;
        }
        ++delivered;
    });

    constexpr int posts = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            std::thread::id self = std::this_thread::get_id();
            for (int i = 0; i < posts; ++i) {
                // self is a local of this thread, so reading it in the callback relies on delivery
                // finishing before the post returns.
                center.postNotificationName("Tick", &self);
            }
        });
    }
    // A third thread keeps adding and removing an unrelated Tick observer during the posts, so the
    // registrations change under each delivery.
    threads.emplace_back([&] {
        int churn = 0;
        for (int i = 0; i < posts; ++i) {
            center.addObserver(&churn, "Tick", nullptr, [](const NSNotification&) {});
            center.removeObserver(&churn);
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    // steady is never removed, so each of the 2 × 2000 posts must reach it exactly once, 4000 in
    // all.
    EXPECT_EQ(delivered.load(), 2 * posts);
    EXPECT_FALSE(wrongThread.load());
}

TEST(NotificationCenter, RemovalWaitsForACallInProgressOnAnotherThread) {
    NSNotificationCenter center;
    int observer = 0;
    std::atomic<bool> entered{false};
    std::atomic<bool> mayFinish{false};
    std::atomic<bool> finished{false};
    // The callback signals that it has started and then spins until the main thread lets it
    // finish, which holds the call open on the poster thread.
    center.addObserver(&observer, "Frame", nullptr, [&](const NSNotification&) {
        entered = true;
        while (!mayFinish) {
            std::this_thread::yield();
        }
        finished = true;
    });
    std::thread poster([&] { center.postNotificationName("Frame", nullptr); });
    // The removal starts only once the callback is known to be running.
    while (!entered) {
        std::this_thread::yield();
    }

    std::atomic<bool> removed{false};
    // A plain bool is enough here: it is read only after remover.join(), which orders the write
    // before the read.
    bool finishedWhenRemoved = false;
    std::thread remover([&] {
        center.removeObserver(&observer);
        finishedWhenRemoved = finished;
        removed = true;
    });
    // Give a removal that does not wait ample time to return while the callback still runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // If removeObserver waits, removed stays false until the deadline; then mayFinish releases the
    // callback, and only after that can the removal return with finished set.
    while (!removed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    mayFinish = true;
    remover.join();
    poster.join();
    EXPECT_TRUE(finishedWhenRemoved) << "removeObserver returned while the callback was running";

    int calls = 0;
    // A new observer, using its counter's address as the token, must be called exactly once by the
    // next post.
    center.addObserver(&calls, "Frame", nullptr, [&](const NSNotification&) { ++calls; });
    center.postNotificationName("Frame", nullptr);
    EXPECT_EQ(calls, 1) << "the removed callback was called again";
}

TEST(NotificationCenter, ACallbackMayRemoveItselfAndAnExceptionEndsItsCall) {
    NSNotificationCenter center;
    int self = 0;
    int thrower = 0;
    int calls = 0;
    // self registers before thrower, so it runs first in each Ping post.
    center.addObserver(&self, "Ping", nullptr, [&](const NSNotification&) {
        ++calls;
        center.removeObserver(&self); // its own call is not waited for
    });
    // The exception from this callback must leave postNotificationName, which EXPECT_THROW checks
    // below.
    center.addObserver(&thrower, "Ping", nullptr,
                       [](const NSNotification&) { throw std::runtime_error("observer failed"); });
    EXPECT_THROW(center.postNotificationName("Ping", nullptr), std::runtime_error);
    // The self-removing callback ran once, before the throw.
    EXPECT_EQ(calls, 1);
    // The call that threw is over: removing its observer from another thread does not wait.
    std::thread([&] { center.removeObserver(&thrower); }).join();
    center.postNotificationName("Ping", nullptr);
    // Both observers are gone, so this post calls nothing and calls stays 1.
    EXPECT_EQ(calls, 1);
}
