/*
 * Runs a small app once to check that timing attached to a system set sums the run time of that
 * set's systems alone, and that the sum stops at the largest 64-bit value instead of wrapping. The
 * systems burn known amounts of time and count their runs in a resource, and the shared atomic
 * counter is then compared with those amounts in nanoseconds.
 */
#include "engine/timed_system.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "engine/app.hpp"
#include "engine/stages.hpp"

namespace engine_timed_system_test {

namespace {

// Busy-waits on the steady clock, so at least d has passed on return even if the wall clock is
// adjusted.
void spin_for(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
    }
}

struct Ran {
    int a = 0;
    int gated = 0;
};

TEST(TimedSystem, MembersOfTheSetAddTheirTimeAndKeepTheirConditions) {
    engine::App app;
    static constexpr engine::SystemSet SET{"test::Timed"};
    static constexpr engine::SystemSet INNER{"test::Inner"};
    app.insert_resource(Ran{});
    app.configure_sets(engine::Update, engine::sets(INNER).in_set(SET));
    app.add_systems(engine::Update, engine::system("a", [](engine::World& w) {
                                        spin_for(std::chrono::milliseconds(2));
                                        ++w.resource_mut<Ran>().a;
                                    }).in_set(SET).in_set(INNER));
    // A timed system whose condition fails neither runs nor adds anything.
    app.add_systems(engine::Update, engine::system("gated", [](engine::World& w) {
                                        spin_for(std::chrono::milliseconds(200));
                                        ++w.resource_mut<Ran>().gated;
                                    }).in_set(SET).run_if([](engine::World&) { return false; }));
    app.add_systems(engine::Update, engine::system("outside", [](engine::World&) { spin_for(std::chrono::milliseconds(200)); }));
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    // "a" belongs to SET both directly and through INNER yet counts once, which with "gated" makes
    // two.
    EXPECT_EQ(engine::time_set_systems(&app.schedule(engine::Update), SET, counter), 2u);
    EXPECT_EQ(engine::time_set_systems(nullptr, SET, counter), 0u);
    app.update();
    EXPECT_EQ(app.world().resource<Ran>().a, 1);
    EXPECT_EQ(app.world().resource<Ran>().gated, 0);
    EXPECT_GE(counter->load(), 2'000'000u);
    // The 2 ms spin of "a" gives the floor of 2'000'000 ns; either 200 ms spin would reach this
    // ceiling.
    EXPECT_LT(counter->load(), 200'000'000u) << "only the set's systems that ran are timed";
}

TEST(TimedSystem, SumsSaturate) {
    std::atomic<std::uint64_t> c{std::numeric_limits<std::uint64_t>::max() - 5};
    engine::add_span(c, 3);
    EXPECT_EQ(c.load(), std::numeric_limits<std::uint64_t>::max() - 2);
    // max - 2 plus 10 would pass the top by 8, so the sum stays at max.
    engine::add_span(c, 10);
    EXPECT_EQ(c.load(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace

}  // namespace engine_timed_system_test
