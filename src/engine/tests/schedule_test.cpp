/*
 * Exercises how a schedule turns ordering rules on systems and sets into one fixed run order,
 * which rules it refuses, and how conditions and queued commands behave while it runs. Order tests
 * mostly add systems that log their names to a Trace resource, run the schedule and compare the
 * log; error tests only build and compare the message text. Many systems are added in the wrong
 * order on purpose, because unconstrained systems keep the order they were added in and a lost
 * rule would otherwise go unnoticed. Trace has to be in the world before a traced system runs.
 */
#include "engine/schedule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/conditions.hpp"
#include "engine/world.hpp"

namespace engine::schedule_test {
namespace {

constexpr SystemSet Sim{"Sim"};
constexpr SystemSet Early{"Early"};
constexpr SystemSet Late{"Late"};
constexpr ScheduleLabel TestLabel{"Test"};

struct Trace {
    std::vector<std::string> names;
};

// A system that records its name when it runs.
SystemConfig traced(std::string name) {
    // The lambda owns a copy of the name, as the system runs after this function has returned.
    return system(name, [name](World& w) { w.resource_mut<Trace>().names.push_back(name); });
}

std::vector<std::string> run_once(World& world, Schedule& schedule) {
    // Cleared first so that the result holds this run alone; the schedule and world keep their
    // other state, which the tests of repeated runs rely on.
    world.resource_mut<Trace>().names.clear();
    schedule.run(world);
    return world.resource<Trace>().names;
}

// A schedule set up one way that must refuse to build, with this message.
struct BuildErrorCase {
    const char* what;
    std::function<void(Schedule&)> setup;
    const char* message;
};

void expect_build_errors(const std::vector<BuildErrorCase>& cases) {
    for (const BuildErrorCase& c : cases) {
        // A new schedule per case keeps names and set rules from leaking into the next one.
        Schedule s(TestLabel);
        c.setup(s);
        const auto built = s.build();
        // ASSERT_FALSE returns from this function, so a case that builds is not asked for its
        // error, and the cases after it are not run.
        ASSERT_FALSE(built) << c.what;
        EXPECT_EQ(built.error().message, c.message) << c.what;
    }
}

struct ScheduleTest : ::testing::Test {
    void SetUp() override { world.insert_resource(Trace{}); }
    World world;
    Schedule schedule{TestLabel};
};

TEST_F(ScheduleTest, UnorderedSystemsRunInTheOrderAdded) {
    for (const char* n : {"c", "a", "b"}) schedule.add(traced(n));
    EXPECT_EQ(run_once(world, schedule), (std::vector<std::string>{"c", "a", "b"}));
}

// The expected order follows from taking, at each step, the earliest-added system with nothing
// left to wait for. At the start prep, free and ghost_follower are ready, and prep was added
// first; it releases chain_1, which was added before free and so goes ahead of it. The chain leads
// on to early, sim_a, sim_b and late, and only then do free and ghost_follower get their turn.
TEST_F(ScheduleTest, OrderFollowsSetsChainsAndConstraints) {
    // Added in an order that violates every constraint below.
    schedule.add(traced("late").in_set(Late));
    schedule.add(traced("sim_b").in_set(Sim));
    schedule.add(traced("sim_a").in_set(Sim).before("sim_b"));
    schedule.add(chain(traced("chain_1"), traced("chain_2"), traced("chain_3")).after("prep"));
    schedule.add(traced("prep"));
    schedule.add(traced("early").in_set(Early));
    schedule.add(traced("free"));
    schedule.configure(sets(Sim).after(Early).before(Late));
    schedule.configure(sets(Early).after("chain_3"));
    // Naming the set here is what allows Late to refer to it: a strict ordering against a set that
    // is neither configured nor given a member fails to build, as OtherBuildErrors shows.
    schedule.configure(sets(SystemSet("Nobody")));
    schedule.configure(sets(Late).after(SystemSet("Nobody")));  // an empty set orders nothing
    schedule.add(traced("ghost_follower").after_if_present("weather_step"));  // nor does an absent optional one

    const std::vector<std::string> expected = {"prep", "chain_1", "chain_2", "chain_3", "early", "sim_a", "sim_b",
                                               "late", "free", "ghost_follower"};
    EXPECT_EQ(run_once(world, schedule), expected);
    // Stable: the same order every run.
    EXPECT_EQ(run_once(world, schedule), expected);
}

TEST_F(ScheduleTest, ChainedSetsAndNestedSetsOrderTheirMembers) {
    constexpr SystemSet Begin{"Phase::Begin"};
    constexpr SystemSet Think{"Phase::Think"};
    constexpr SystemSet Move{"Phase::Move"};
    schedule.add(traced("move").in_set(Move));
    schedule.add(traced("think").in_set(Think));
    schedule.add(traced("begin").in_set(Begin));
    // Sim has no direct member here, so before_sim, though added last, can only come first if its
    // rule reaches the systems inside the three nested sets.
    schedule.add(traced("before_sim").before(Sim));
    schedule.configure(chain_sets(Begin, Think, Move).in_set(Sim));
    EXPECT_EQ(run_once(world, schedule), (std::vector<std::string>{"before_sim", "begin", "think", "move"}));
    // Membership reaches through the nesting.
    EXPECT_TRUE(schedule.in_set("think", Sim));
    EXPECT_TRUE(schedule.in_set("think", Think));
    EXPECT_FALSE(schedule.in_set("think", Move));
    EXPECT_FALSE(schedule.in_set("before_sim", Sim));
    // A name the schedule does not know gives false rather than an error.
    EXPECT_FALSE(schedule.in_set("nothing", Sim));
}

TEST_F(ScheduleTest, CycleIsAnErrorNamingTheSystems) {
    schedule.add(traced("alpha").before("beta"));
    schedule.add(traced("beta").in_set(Sim));
    schedule.add(traced("bystander"));
    // Closes the loop through a set: beta is in Sim, so gamma runs after beta, while gamma comes
    // before alpha and alpha before beta. The message lists systems and leaves Sim out, because
    // its member beta stands for it; bystander is in no loop and must not appear.
    schedule.add(traced("gamma").after(Sim).before("alpha"));
    const auto built = schedule.build();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "schedule Test: systems ordered in a cycle: alpha -> beta -> gamma -> alpha");
}

// A strict before or after needs its target in the schedule, so a typo fails the build instead of
// silently dropping the order. A rule can also contradict itself: x before Sim while x is in Sim
// means x before x.
TEST_F(ScheduleTest, OtherBuildErrors) {
    expect_build_errors({
        {"system ordered against its own set", [](Schedule& s) { s.add(traced("x").in_set(Sim).before(Sim)); },
         "schedule Test: systems ordered in a cycle: x -> x"},
        {"same name twice", [](Schedule& s) { s.add(traced("x")); s.add(traced("x")); },
         "schedule Test: system x added twice"},
        {"sets nested in each other",
         [](Schedule& s) {
             s.add(traced("x").in_set(Early));
             // Nesting loops get a message of their own, apart from ordering loops, which walks
             // outwards from Early to Late and back.
             s.configure(sets(Early).in_set(Late));
             s.configure(sets(Late).in_set(Early));
         },
         "schedule Test: sets nested in a cycle: Early in Late in Early"},
        {"system after a system nobody added", [](Schedule& s) { s.add(traced("x").after("no_such_system")); },
         "schedule Test: system x is ordered after system no_such_system, which is not in this schedule"},
        {"chained systems before a set nobody named", [](Schedule& s) { s.add(chain(traced("x"), traced("y")).before(Late)); },
         "schedule Test: system x is ordered before set Late, which is not in this schedule"},
        {"set after a misspelt system",
         [](Schedule& s) {
             s.add(traced("alpha").in_set(Sim));
             s.configure(sets(Sim).after("alhpa"));
         },
         "schedule Test: set Sim is ordered after system alhpa, which is not in this schedule"},
    });
}

TEST_F(ScheduleTest, OrderPassesThroughSetsThatHoldNoSystem) {
    // Each case adds "last" before "first", so only an ordering that reaches through
    // the empty sets puts "first" first.
    static constexpr SystemSet A{"A"};
    // Static, so that the lambdas below can use these sets without capturing them.
    static constexpr SystemSet B{"B"};
    static constexpr SystemSet C{"C"};
    static constexpr SystemSet Inner{"Inner"};
    struct Case {
        const char* what;
        std::function<void(Schedule&)> setup;
    };
    const std::vector<Case> cases = {
        {"chained sets with an empty middle",
         [](Schedule& s) {
             s.add(traced("last").in_set(C));
             s.add(traced("first").in_set(A));
             // The two systems are linked only by way of the empty middle set: last was added
             // first and would run first if that set cut the chain.
             s.configure(chain_sets(A, B, C));
         }},
        {"chained sets with two empty middles",
         [](Schedule& s) {
             s.add(traced("last").in_set(C));
             s.add(traced("first").in_set(A));
             s.configure(chain_sets(A, B, Inner, C));
         }},
        {"systems before and after an empty set",
         [](Schedule& s) {
             s.add(traced("last").after(B));
             s.add(traced("first").before(B));
             s.configure(sets(B));
         }},
        {"chained systems after an empty set, a set before it",
         [](Schedule& s) {
             s.add(chain(traced("last"), traced("later")).after(B));
             s.add(traced("first").in_set(A));
             s.configure(sets(A).before(B));
             s.configure(sets(B));
         }},
        {"empty set ordered against systems",
         [](Schedule& s) {
             s.add(traced("last"));
             s.add(traced("first"));
             // Neither system carries a rule of its own; the two rules of the empty set have to
             // join them.
             s.configure(sets(B).after("first").before("last"));
         }},
        {"into an empty set nested in an empty set, out of the outer one",
         [](Schedule& s) {
             s.add(traced("last").after(B));
             s.add(traced("first").before(Inner));
             // first comes before Inner, Inner lies within the outer set, and last waits for the
             // outer set, so the order has to travel from inner to outer.
             s.configure(sets(Inner).in_set(B));
         }},
        {"into an empty outer set, out of the empty set nested in it",
         [](Schedule& s) {
             s.add(traced("last").after(Inner));
             s.add(traced("first").before(B));
             // The opposite direction: what precedes the outer set also precedes Inner inside it,
             // and last waits for Inner.
             s.configure(sets(Inner).in_set(B));
         }},
        {"through an empty set nested in a set with members elsewhere",
         [](Schedule& s) {
             s.add(traced("last").in_set(C));
             s.add(traced("bystander").in_set(B));
             s.add(traced("first").in_set(A));
             // The outer set has a member this time, but bystander is not in Inner, so Inner is
             // still empty and must pass the order along the chain.
             s.configure(sets(Inner).in_set(B));
             s.configure(chain_sets(A, Inner, C));
         }},
    };
    for (const Case& c : cases) {
        Schedule s(TestLabel);
        c.setup(s);
        ASSERT_TRUE(s.build()) << c.what;
        const std::vector<std::string_view> order = s.order();
        const auto first = std::find(order.begin(), order.end(), "first");
        const auto last = std::find(order.begin(), order.end(), "last");
        ASSERT_NE(first, order.end()) << c.what;
        // If last were missing, its iterator would be the end, and the comparison below would pass
        // for a first that was found.
        ASSERT_NE(last, order.end()) << c.what;
        EXPECT_LT(first, last) << c.what;
    }
}

TEST_F(ScheduleTest, CycleThroughAnEmptySetIsAnErrorNamingIt) {
    static constexpr SystemSet Gap{"Gap"};
    expect_build_errors({
        {"system before and after an empty set",
         [](Schedule& s) {
             s.add(traced("x").before(Gap));
             // Gap waits for x, and x waits for Gap. No system stands for Gap, so the message
             // names the set itself, unlike Sim in CycleIsAnErrorNamingTheSystems.
             s.configure(sets(Gap).before("x"));
         },
         "schedule Test: systems ordered in a cycle: x -> set Gap -> x"},
        {"three systems around an empty set",
         [](Schedule& s) {
             s.add(traced("a").before(Gap));
             // bystander hangs off the loop without being part of it, so the message must leave it
             // out.
             s.add(traced("bystander").after(Gap));
             s.add(traced("c").after(Gap).before("a"));
             s.configure(sets(Gap));
         },
         "schedule Test: systems ordered in a cycle: a -> set Gap -> c -> a"},
        {"empty sets chained in a ring",
         [](Schedule& s) {
             s.configure(chain_sets(Gap, Early));
             s.configure(sets(Early).before(Gap));
         },
         "schedule Test: systems ordered in a cycle: set Gap -> set Early -> set Gap"},
        {"empty set before itself", [](Schedule& s) { s.configure(sets(Gap).before(Gap)); },
         "schedule Test: systems ordered in a cycle: set Gap -> set Gap"},
        // The loop closes by the ordering of the set around the empty one, which is named too.
        {"system before an empty set, the set around it before the system",
         [](Schedule& s) {
             s.add(traced("x").before(Gap));
             s.configure(sets(Gap).in_set(Early));
             // Early is not done until Gap inside it is, so whatever holds Gap back also holds
             // Early back, and Early is to come before x.
             s.configure(sets(Early).before("x"));
         },
         "schedule Test: systems ordered in a cycle: x -> set Gap -> set Early -> x"},
        {"system before a set around an empty set, the empty one before the system",
         [](Schedule& s) {
             s.add(traced("x").before(Early));
             s.configure(sets(Gap).in_set(Early));
             // The mirror of the case before: x before Early holds back Gap inside it as well, and
             // Gap is to come before x.
             s.configure(sets(Gap).before("x"));
         },
         "schedule Test: systems ordered in a cycle: x -> set Early -> set Gap -> x"},
        {"empty set inside a set ordered before it",
         [](Schedule& s) {
             s.configure(sets(Gap).in_set(Early));
             // Gap would have to wait for the end of a set it belongs to.
             s.configure(sets(Early).before(Gap));
         },
         "schedule Test: systems ordered in a cycle: set Early -> set Gap -> set Early"},
    });
}

TEST_F(ScheduleTest, OptionalTargetsBindWhenPresentAndAreSkippedWhenAbsent) {
    // In the first run early is absent, so late waits only for sim, through the rule on Sim below.
    // That alone moves late from first added to last run.
    schedule.add(traced("late").after_if_present("early").before_if_present("absent"));
    schedule.add(group(traced("a"), traced("b")).after_if_present("absent"));
    schedule.configure(sets(Sim).before_if_present("late").after_if_present("missing"));
    schedule.add(traced("sim").in_set(Sim));
    ASSERT_TRUE(schedule.build());
    EXPECT_EQ(run_once(world, schedule), (std::vector<std::string>{"a", "b", "sim", "late"}));
    // A system may be added after a build and a run. The next run picks up the rule that was
    // skipped before, so early, though added last, goes ahead of late.
    schedule.add(traced("early"));
    EXPECT_EQ(run_once(world, schedule), (std::vector<std::string>{"a", "b", "sim", "early", "late"}));
}

TEST_F(ScheduleTest, CommandsApplyBetweenChainedSystemsAndAtTheEnd) {
    struct Marker {
        int value;
    };
    std::vector<std::size_t> seen;
    // The spawner only queues its entity; counter finds 1 and not 0 because the queue is applied
    // before the next system of the chain starts.
    schedule.add(chain(
        system("spawner", [](World& w) { w.commands().spawn(Marker{1}); }),
        system("counter", [&seen](World& w) {
            seen.push_back(w.query<const Marker>().count());
            // Queued by the last system: applied when the schedule ends.
            w.commands().add([](World& inner) { inner.insert_resource(Marker{7}); });
        })));
    schedule.run(world);
    EXPECT_EQ(seen, std::vector<std::size_t>{1});
    EXPECT_EQ(world.resource<Marker>().value, 7);
}

TEST_F(ScheduleTest, RunConditions) {
    struct Flag {};
    struct Counter {
        int value = 0;
    };
    // Inserting counts as a change, so on_counter_change runs in the first call; with no write
    // since then, it is skipped in the second.
    world.insert_resource(Counter{});
    schedule.add(traced("needs_flag").run_if(resource_exists<Flag>()));
    schedule.add(traced("once").run_if(first_run()));
    schedule.add(traced("on_counter_change").run_if(resource_changed<Counter>()));

    EXPECT_EQ(run_once(world, schedule), (std::vector<std::string>{"once", "on_counter_change"}));
    EXPECT_EQ(run_once(world, schedule), std::vector<std::string>{});
    world.insert_resource(Flag{});
    // One write gives one run: on_counter_change is back in the third call and gone in the fourth,
    // while needs_flag runs in both because Flag is still there.
    world.resource_mut<Counter>().value = 1;
    EXPECT_EQ(run_once(world, schedule), (std::vector<std::string>{"needs_flag", "on_counter_change"}));
    EXPECT_EQ(run_once(world, schedule), std::vector<std::string>{"needs_flag"});
}

TEST_F(ScheduleTest, GroupConditionIsEvaluatedOncePerRunAfterEarlierSystems) {
    struct Step {
        bool on = false;
    };
    // Starts off; decide turns it on in run 1 and off in run 2. The steps run in run 1, so the
    // condition must be read after decide and not at the start of the run.
    world.insert_resource(Step{});
    int evaluations = 0;
    // The deciding system runs first and flips the flag the set's condition reads.
    schedule.add(system("decide", [](World& w) { w.resource_mut<Step>().on = !w.resource<Step>().on; }));
    schedule.add(group(traced("step_a"), traced("step_b")).in_set(Sim).after("decide"));
    schedule.configure(sets(Sim).run_if([&evaluations](World& w) {
        ++evaluations;
        return w.resource<Step>().on;
    }));
    // A skipped member still counts as done for the order.
    schedule.add(chain(traced("gated").run_if([](World&) { return false; }), traced("after_gated")));

    EXPECT_EQ(run_once(world, schedule), (std::vector<std::string>{"step_a", "step_b", "after_gated"}));
    EXPECT_EQ(run_once(world, schedule), std::vector<std::string>{"after_gated"});
    // Two runs with two members in the set give 2 evaluations, not 4: the members share one
    // verdict per run.
    EXPECT_EQ(evaluations, 2);
}

TEST_F(ScheduleTest, OneShotSystemsKeepTheirStateBetweenRuns) {
    int calls = 0;
    // own lives in the lambda itself, so it reaches 2 only if the same lambda is kept between
    // runs; calls merely lets the test see it.
    const SystemId id = world.register_system("count_calls", [&calls, own = 0](World&) mutable {
        ++own;
        calls = own;
    });
    ASSERT_TRUE(world.run_system(id));
    ASSERT_TRUE(world.run_system(id));
    EXPECT_EQ(calls, 2);
    // No system was registered under this id, and running it reports failure.
    EXPECT_FALSE(world.run_system(SystemId{99}));

    // A system cannot run itself.
    SystemId self{};
    base::Status inner = {};
    // self is captured by reference because its id is known only once register_system has
    // returned; the lambda reads it later, when it runs. The outer run succeeds although the
    // nested one is refused, since the lambda stores that status instead of passing it on.
    self = world.register_system("recursive", [&](World& w) { inner = w.run_system(self); });
    ASSERT_TRUE(world.run_system(self));
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().message, "system recursive is already running");
}

}  // namespace
}  // namespace engine::schedule_test
