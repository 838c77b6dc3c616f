/*
 * Pins how long a message stays readable and who gets to read it, first on a bare queue with
 * explicit updates, then through systems of an App, and last for exit requests. The queue is
 * shared while the reading position belongs to the reader, so one reader's progress leaves
 * another's backlog alone. A message outlives the first update after it was sent and is gone after
 * the second, so a reader may skip one update but not two.
 */
#include "engine/messages.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "engine/app.hpp"

namespace engine::messages_test {
namespace {

struct Ping {
    int n;
};

std::vector<int> values(const MessageSpan<Ping>& span) {
    std::vector<int> out;
    for (const Ping& p : span) out.push_back(p.n);
    return out;
}

TEST(Messages, ReadersSeeEachMessageOnceAcrossTwoUpdates) {
    Messages<Ping> queue;
    MessageReader<Ping> every_update;
    MessageReader<Ping> every_other;

    queue.send({1});
    queue.send({2});
    EXPECT_EQ(values(every_update.read(queue)), (std::vector<int>{1, 2}));
    EXPECT_TRUE(every_update.read(queue).empty());

    queue.update();  // 1 and 2 now in the older buffer
    queue.send({3});
    EXPECT_EQ(values(every_update.read(queue)), std::vector<int>{3});
    // A reader that skipped an update still gets both updates' messages.
    EXPECT_EQ(values(every_other.read(queue)), (std::vector<int>{1, 2, 3}));

    queue.update();  // 1 and 2 dropped
    queue.send({4});
    queue.update();  // 3 dropped
    EXPECT_EQ(values(every_update.read(queue)), std::vector<int>{4});
    queue.update();
    queue.update();
    // every_other has not read 4, and after the updates since then nothing is left of it: a reader
    // that falls too far behind misses messages without an error.
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(every_other.read(queue).empty());
}

TEST(Messages, EachSystemHasItsOwnCursor) {
    App app;
    app.add_message<Ping>();
    std::vector<int> fast;
    std::vector<int> slow;
    // Shared by reference: sender raises it before the condition of slow reads it, because slow is
    // ordered after sender. In update 1 slow is skipped; in update 2 it reads 1 and 2 together.
    int update = 0;
    app.add_systems(Update, system("sender", [&](World& w) { w.send(Ping{++update}); }));
    app.add_systems(Update, system("fast", [&](World& w) {
                        for (const Ping& p : w.read<Ping>()) fast.push_back(p.n);
                    }).after("sender"));
    // Runs only on even updates, so it reads two updates' messages at once.
    app.add_systems(Update, system("slow", [&](World& w) {
                        for (const Ping& p : w.read<Ping>()) slow.push_back(p.n);
                    }).after("sender").run_if([&](World&) { return update % 2 == 0; }));
    for (int i = 0; i < 4; ++i) app.update();
    EXPECT_EQ(fast, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(slow, (std::vector<int>{1, 2, 3, 4}));
}

TEST(AppExit, ErrorBeatsSuccess) {
    struct Case {
        std::vector<AppExit> sent;
        std::optional<AppExit> expected;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{AppExit::success()}, AppExit::success()},
        {{AppExit::success(), AppExit::error(3)}, AppExit::error(3)},
        {{AppExit::error(3), AppExit::success()}, AppExit::error(3)},
        {{AppExit::error(2), AppExit::error(5)}, AppExit::error(2)},
        {{AppExit::error(0)}, AppExit::error(1)},  // an error never reads as success
    };
    for (const Case& c : cases) {
        App app;
        app.add_systems(Update, system("exit", [&c](World& w) {
                            for (const AppExit& e : c.sent) w.send(e);
                        }));
        // The case without a request expects success too. With errors 2 and 5 sent, the first
        // error wins.
        EXPECT_EQ(run_once(app), c.expected.value_or(AppExit::success()));
        EXPECT_EQ(app.should_exit(), std::nullopt);  // each request is read once
    }
}

}  // namespace
}  // namespace engine::messages_test
