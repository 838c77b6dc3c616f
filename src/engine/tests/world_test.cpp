/*
 * Exercises the entity world through its public calls: entity ids, components, resources, queries,
 * parent links, hooks, deferred commands and per-system change detection. Tests build their own
 * World, so ids start at 0v0 and the expected names and handles can be written out by hand.
 * Commands take effect at apply_commands, and change detection is observed by running System
 * objects against the world, since what counts as new depends on who asks. The last test expects
 * the process to stop on misuse.
 */
#include "engine/world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "engine/tasks.hpp"

namespace engine::world_test {
namespace {

struct Position {
    int x = 0;
};
struct Velocity {
    int dx = 0;
};
// An empty tag: only its presence matters, for query filters and as a requirement of Armour.
struct Frozen {};
// Serves both as a component and as a resource; the two uses are stored apart. The default of 100
// is what init_resource yields.
struct Health {
    int hp = 100;
};
struct Armour {
    int points = 0;
};

TEST(Entity, PrintsIndexAndGeneration) {
    World world;
    const Entity a = world.spawn();
    EXPECT_EQ(to_string(a), "0v0");
    world.despawn(a);
    // Despawning frees index 0, and the next spawn reuses it with the generation raised from 0 to
    // 1, which is how a stale handle is told from the new entity.
    const Entity b = world.spawn();
    EXPECT_EQ(to_string(b), "0v1");
    EXPECT_EQ(fmt::format("{}", Entity{7, 3}), "7v3");
    // The old id stays dead though its index lives again.
    EXPECT_FALSE(world.is_alive(a));
    EXPECT_TRUE(world.is_alive(b));
    // Reading through a dead handle gives null, whereas inserting through one is fatal, as the
    // death test shows.
    EXPECT_EQ(world.get<Position>(a), nullptr);
}

TEST(World, ComponentsInsertReplaceRemove) {
    World world;
    const Entity e = world.spawn(Position{1}, Velocity{2});
    const Entity other = world.spawn(Position{5});
    ASSERT_NE(world.get<Position>(e), nullptr);
    EXPECT_EQ(world.get<Position>(e)->x, 1);
    // Inserting a type the entity already holds replaces the value in place of adding a second
    // one.
    world.insert(e, Position{3});
    EXPECT_EQ(world.get<Position>(e)->x, 3);

    const auto removed = world.remove<Position>(e);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->x, 3);
    EXPECT_FALSE(world.has<Position>(e));
    EXPECT_TRUE(world.has<Velocity>(e));
    // Removing an absent component is no error: the result is simply empty.
    EXPECT_FALSE(world.remove<Position>(e));
    // The slot that moved into the hole still answers for its own entity.
    EXPECT_EQ(world.get<Position>(other)->x, 5);
}

TEST(World, ResourcesReadWriteTakeAndPutBack) {
    World world;
    EXPECT_EQ(world.get_resource<Health>(), nullptr);
    world.insert_resource(Health{10});
    EXPECT_EQ(world.resource<Health>().hp, 10);
    world.resource_mut<Health>().hp = 11;

    // The callback gets the resource by reference and its return value is passed through, so 11 +
    // 1 = 12 is both returned and found in the world afterwards.
    const int seen = world.resource_scope<Health>([](World& w, Health& h) {
        EXPECT_FALSE(w.has_resource<Health>());  // out of the world for the duration
        h.hp += 1;
        return h.hp;
    });
    EXPECT_EQ(seen, 12);
    EXPECT_EQ(world.resource<Health>().hp, 12);

    EXPECT_EQ(world.remove_resource<Health>()->hp, 12);
    EXPECT_FALSE(world.has_resource<Health>());
    // 100 rather than 12 shows that a fresh default was built and nothing of the removed resource
    // was kept.
    EXPECT_EQ(world.init_resource<Health>().hp, 100);
}

TEST(Query, MatchesAllComponentsAndFilters) {
    World world;
    std::vector<Entity> moving;
    // Entities 0 to 5 hold x = 0 to 5; the even ones 0, 2 and 4 also get Velocity, and 4 is Frozen
    // as well.
    for (int i = 0; i < 6; ++i) {
        const Entity e = world.spawn(Position{i});
        if (i % 2 == 0) {
            world.insert(e, Velocity{10});
            moving.push_back(e);
        }
        if (i == 4) world.insert(e, Frozen{});
    }
    std::vector<Entity> seen;
    world.each<Position, const Velocity>([&](Entity e, Position& p, const Velocity& v) {
        p.x += v.dx;
        seen.push_back(e);
    });
    // Sorted so that the check doesn't depend on visiting order; moving is already ascending
    // because it was filled in spawn order.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, moving);
    // moving[1] is entity 2, so 2 + 10 = 12, while entity 1 has no Velocity and keeps its 1.
    EXPECT_EQ(world.get<Position>(moving[1])->x, 12);
    EXPECT_EQ(world.get<Position>(Entity{1, 0})->x, 1);

    // Velocity narrows the match to 0, 2 and 4, and excluding Frozen drops 4, leaving two.
    EXPECT_EQ(world.query<Position>().with<Velocity>().without<Frozen>().count(), 2u);
    EXPECT_EQ(world.query<Position>().with<Armour>().count(), 0u);     // a type never used
    EXPECT_EQ(world.query<Position>().without<Armour>().count(), 6u);
    EXPECT_EQ(world.query<Armour>().count(), 0u);
}

TEST(Query, ParallelVisitsEveryMatchOnceWithPerWorkerScratch) {
    World world;
    constexpr int N = 10000;
    for (int i = 0; i < N; ++i) world.spawn(Position{i}, Velocity{1});
    TaskPool pool("par-each", 3);
    // Each worker adds to its own slot, so plain integers need no lock. The extra slot leaves room
    // for an index equal to thread_count().
    std::vector<long long> sums(pool.thread_count() + 1, 0);
    world.query<Position, const Velocity>().par_each(pool, 256, [&](std::size_t worker, Entity, Position& p, const Velocity& v) {
        p.x += v.dx;
        sums[worker] += p.x;
    });
    long long total = 0;
    for (long long s : sums) total += s;
    // Each x goes from i to i + 1, so the total is 1 + 2 + ... + 10000 = 50'005'000; a skipped or
    // repeated entity would shift it.
    EXPECT_EQ(total, static_cast<long long>(N) * (N + 1) / 2);
}

TEST(World, RequiredComponentsComeWithTheirOwner) {
    World world;
    // The factory's 5 differs from Armour's default of 0, so the check below can tell that the
    // factory was used.
    world.require<Health, Armour>([] { return Armour{5}; });
    world.require<Armour, Frozen>();  // and their own requirements
    const Entity plain = world.spawn(Health{});
    EXPECT_EQ(world.get<Armour>(plain)->points, 5);
    EXPECT_TRUE(world.has<Frozen>(plain));

    // A companion the entity already has is left alone.
    const Entity kept = world.spawn(Armour{9});
    world.insert(kept, Health{});
    EXPECT_EQ(world.get<Armour>(kept)->points, 9);
}

TEST(World, DespawnCascadesToChildrenAndGrandchildren) {
    World world;
    const Entity root = world.spawn();
    const Entity child = world.spawn();
    const Entity grandchild = world.spawn();
    const Entity sibling_root = world.spawn();
    // Builds root with child and sibling_root under it, and grandchild under child, so the cascade
    // has to go two levels deep.
    world.set_parent(child, root);
    world.set_parent(grandchild, child);
    world.set_parent(sibling_root, root);
    ASSERT_EQ(world.children(root).size(), 2u);

    // Moving a child keeps both parents' lists right.
    const Entity other = world.spawn();
    world.set_parent(sibling_root, other);
    EXPECT_EQ(world.children(root).size(), 1u);
    EXPECT_EQ(world.parent(sibling_root), other);

    EXPECT_TRUE(world.despawn(root));
    EXPECT_FALSE(world.is_alive(root));
    EXPECT_FALSE(world.is_alive(child));
    EXPECT_FALSE(world.is_alive(grandchild));
    EXPECT_TRUE(world.is_alive(sibling_root));
    // Five entities were spawned and three went with root; sibling_root and other remain.
    EXPECT_EQ(world.entity_count(), 2u);

    // Despawning a child alone detaches it from its parent.
    world.despawn(sibling_root);
    EXPECT_TRUE(world.children(other).empty());

    // Removing either side of the relation keeps the other side true.
    const Entity p = world.spawn();
    const Entity k1 = world.spawn();
    const Entity k2 = world.spawn();
    world.set_parent(k1, p);
    world.set_parent(k2, p);
    // The link is held on both ends, ChildOf on the child and Children on the parent. Dropping
    // k1's ChildOf takes it out of p's list, and dropping p's Children clears k2's link.
    world.remove<ChildOf>(k1);
    EXPECT_EQ(std::vector<Entity>(world.children(p).begin(), world.children(p).end()), std::vector<Entity>{k2});
    world.remove<Children>(p);
    EXPECT_TRUE(world.parent(k2).is_none());
    // With both links gone, the despawn has nobody to cascade to, so k1 and k2 live on.
    world.despawn(p);
    EXPECT_TRUE(world.is_alive(k1));
    EXPECT_TRUE(world.is_alive(k2));
}

TEST(World, ObserversSeeAddInsertAndRemoveIncludingDespawn) {
    World world;
    std::vector<std::string> log;
    // A first insertion fires add and then insert; replacing an existing value fires insert alone,
    // which is why 0v0 logs "insert" twice but "add" once.
    world.on_add<Health>([&](World&, Entity e) { log.push_back("add " + to_string(e)); });
    world.on_insert<Health>([&](World&, Entity e) { log.push_back("insert " + to_string(e)); });
    world.on_remove<Health>([&](World& w, Entity e) {
        // Still readable while the hook runs.
        log.push_back("remove " + to_string(e) + " hp " + std::to_string(w.get<Health>(e)->hp));
    });

    const Entity a = world.spawn(Health{1});
    world.insert(a, Health{2});
    world.remove<Health>(a);
    const Entity b = world.spawn(Health{3});
    const Entity kid = world.spawn(Health{4});
    world.set_parent(kid, b);
    // The cascade reaches kid (2v0) before b (1v0) loses its own Health, so the child's removal is
    // logged ahead of the parent's.
    world.despawn(b);
    world.despawn(a);  // no Health any more: no hook

    const std::vector<std::string> expected = {
        "add 0v0",    "insert 0v0", "insert 0v0",      "remove 0v0 hp 2", "add 1v0",
        "insert 1v0", "add 2v0",    "insert 2v0",      "remove 2v0 hp 4", "remove 1v0 hp 3",
    };
    EXPECT_EQ(log, expected);
}

TEST(World, DespawnFiresEachRemovalHookOnceWhenHooksRemoveOneAnother) {
    World world;
    // Health's storage comes first, so its hook has fired by the time Armour's runs, and the
    // other way round: each hook removes the other component from the despawning entity.
    int health_hooks = 0;
    int armour_hooks = 0;
    // The two hooks would call each other in turn, so the counts of one below show that a
    // component already being removed by the despawn doesn't fire its hook a second time.
    world.on_remove<Health>([&](World& w, Entity e) {
        ++health_hooks;
        w.remove<Armour>(e);
    });
    world.on_remove<Armour>([&](World& w, Entity e) {
        ++armour_hooks;
        w.remove<Health>(e);
    });
    const Entity e = world.spawn(Health{}, Armour{});
    world.despawn(e);
    EXPECT_EQ(health_hooks, 1);
    EXPECT_EQ(armour_hooks, 1);
    std::vector<Entity> health_removed;
    std::vector<Entity> armour_removed;
    // Removals are reported relative to the asking system's last run. This one has never run, so
    // it sees both, each listed once despite the nested removals.
    System reader{"reader", [&](World& w) {
        health_removed = w.removed<Health>();
        armour_removed = w.removed<Armour>();
    }, {}};
    world.run(reader);
    EXPECT_EQ(health_removed, std::vector<Entity>{e});
    EXPECT_EQ(armour_removed, std::vector<Entity>{e});

    // Outside a despawn a removal fires its hooks as before.
    const Entity f = world.spawn(Health{});
    world.remove<Health>(f);
    // f has no Armour, so the remove call inside Health's hook finds nothing and armour_hooks
    // stays at 1.
    EXPECT_EQ(health_hooks, 2);
    EXPECT_EQ(armour_hooks, 1);
}

TEST(World, TargetedEventsReachObserversWithTheirTarget) {
    struct Hit {
        int damage;
    };
    World world;
    const Entity e = world.spawn(Health{10});
    world.observe<Hit>([](World& w, const Hit& hit, Entity target) {
        // get_mut gives null for a target without Health, which the observer passes over. Only the
        // targeted hit counts: 10 - 3 = 7.
        if (Health* h = w.get_mut<Health>(target)) h->hp -= hit.damage;
    });
    world.trigger(Hit{3}, e);
    world.trigger(Hit{100});  // untargeted: no entity to hurt
    EXPECT_EQ(world.get<Health>(e)->hp, 7);
}

TEST(Commands, ReservedEntitiesGetTheirIdAtOnceAndLiveWhenApplied) {
    World world;
    Commands commands = world.commands();
    // The id is reserved at once so that later commands can name it, but the entity is not alive
    // until apply_commands runs.
    const Entity e = commands.spawn(Position{4});
    commands.entity(e).insert(Velocity{1});
    EXPECT_FALSE(world.is_alive(e));
    // Spawned directly while e is still only reserved, so it must get a different id from e.
    const Entity doomed = world.spawn(Position{0});
    commands.despawn(doomed);
    commands.entity(doomed).insert(Velocity{2});  // despawned by then: skipped
    world.apply_commands();
    ASSERT_TRUE(world.is_alive(e));
    EXPECT_EQ(world.get<Position>(e)->x, 4);
    EXPECT_EQ(world.get<Velocity>(e)->dx, 1);
    EXPECT_FALSE(world.is_alive(doomed));
}

TEST(Commands, ParentDespawnedByAnEarlierCommandTakesNoChild) {
    World world;
    const Entity gone = world.spawn(Position{0});
    const Entity kept = world.spawn(Position{1});
    const Entity orphan = world.spawn(Position{2});
    Commands commands = world.commands();
    commands.despawn(gone);
    commands.entity(orphan).set_parent(gone);
    // The parent is given as a component here and through set_parent above; both routes must cope
    // with a parent that died earlier in the queue.
    const Entity spawned = commands.spawn(Position{3}, ChildOf{gone});
    const Entity adopted = commands.spawn(Position{4}, ChildOf{kept});
    world.apply_commands();

    // Both children survive with no ChildOf at all, rather than one that names a dead parent.
    for (const Entity e : {orphan, spawned}) {
        ASSERT_TRUE(world.is_alive(e)) << to_string(e);
        EXPECT_FALSE(world.has<ChildOf>(e)) << to_string(e);
    }
    EXPECT_EQ(world.parent(adopted), kept);
    EXPECT_EQ(std::vector<Entity>(world.children(kept).begin(), world.children(kept).end()),
              std::vector<Entity>{adopted});
}

TEST(World, ChangeDetectionIsPerSystem) {
    World world;
    const Entity a = world.spawn(Position{0});
    const Entity b = world.spawn(Position{0});
    world.insert_resource(Health{});

    struct Seen {
        std::vector<Entity> changed;
        std::vector<Entity> added;
        std::vector<Entity> removed;
        bool resource_changed = false;
    };
    // The returned closure keeps a reference, so the Seen passed in must outlive the System built
    // from it. It is cleared at the start of each run, so results from an earlier run can't
    // linger.
    auto watcher = [](Seen& seen) {
        return [&seen](World& w) {
            seen = {};
            w.query<const Position>().changed<Position>().each([&](Entity e, const Position&) { seen.changed.push_back(e); });
            w.query<const Position>().added<Position>().each([&](Entity e, const Position&) { seen.added.push_back(e); });
            seen.removed = w.removed<Position>();
            seen.resource_changed = w.resource_changed<Health>();
        };
    };
    Seen first_seen;
    Seen second_seen;
    System first{"first", watcher(first_seen), {}};
    System second{"second", watcher(second_seen), {}};

    world.run(first);  // everything is new to it
    EXPECT_EQ(first_seen.added.size(), 2u);
    EXPECT_TRUE(first_seen.resource_changed);

    // The write goes through get_mut between two runs of first, so a counts as changed but not as
    // added.
    world.get_mut<Position>(a)->x = 1;
    world.run(first);
    EXPECT_EQ(first_seen.changed, std::vector<Entity>{a});
    EXPECT_TRUE(first_seen.added.empty());
    EXPECT_FALSE(first_seen.resource_changed);

    world.resource_mut<Health>().hp = 1;
    world.remove<Position>(b);
    const Entity c = world.spawn(Position{2});
    world.run(first);
    EXPECT_EQ(first_seen.added, std::vector<Entity>{c});
    EXPECT_EQ(first_seen.removed, std::vector<Entity>{b});
    EXPECT_TRUE(first_seen.resource_changed);
    // Nothing happened since the previous run, so the same changes must not be reported twice.
    world.run(first);
    EXPECT_TRUE(first_seen.changed.empty());
    EXPECT_TRUE(first_seen.removed.empty());

    // A system that never ran has missed none of it.
    world.run(second);
    // These are a and c; b has lost its Position by now and shows up only among the removed.
    EXPECT_EQ(second_seen.added.size(), 2u);
    EXPECT_EQ(second_seen.removed, std::vector<Entity>{b});
    EXPECT_TRUE(second_seen.resource_changed);

    world.remove_resource<Health>();
    bool removal_seen = false;
    // Its first run sees the removal although it happened earlier; the second run has nothing
    // newer to report.
    System removal_watch{"removal_watch", [&](World& w) { removal_seen = w.resource_removed<Health>(); }, {}};
    world.run(removal_watch);
    EXPECT_TRUE(removal_seen);
    world.run(removal_watch);
    EXPECT_FALSE(removal_seen);

    // Reading through a const query leaves nothing marked changed.
    System reader{"reader", [](World& w) { w.each<const Position>([](const Position&) {}); }, {}};
    // Must run before first: had the const query marked anything, first would report it as
    // changed.
    world.run(reader);
    world.run(first);
    EXPECT_TRUE(first_seen.changed.empty());
}

TEST(WorldDeath, MisuseStopsWithALineNamingIt) {
    // misuse is a plain function pointer, so the lambdas in the table can't capture anything.
    // message is a regular expression matched against what the dying process prints to stderr.
    struct Case {
        const char* what;
        void (*misuse)(World&);
        const char* message;
    };
    const std::vector<Case> cases = {
        {"structural change while iterating",
         [](World& w) {
             w.spawn(Position{});
             w.each<Position>([&](Position&) { w.spawn(); });
         },
         "spawn while a query iterates"},
        {"missing resource", [](World& w) { (void)w.resource<Health>(); }, "resource .*Health does not exist"},
        {"parent cycle",
         [](World& w) {
             const Entity a = w.spawn();
             const Entity b = w.spawn();
             // In a fresh world a is 0v0 and b is 1v0. Once b hangs under a, putting a under b
             // would make each the other's ancestor.
             w.set_parent(b, a);
             w.set_parent(a, b);
         },
         "making 0v0 a child of 1v0 would close a cycle"},
        {"insert on a dead entity",
         [](World& w) {
             const Entity a = w.spawn();
             w.despawn(a);
             w.insert(a, Position{});
         },
         "insert on entity 0v0, which is not alive"},
    };
    for (const Case& c : cases) {
        // A new world for each case keeps the ids in the messages at 0v0 and 1v0. The misuse runs
        // in a child process, so the loop goes on after it dies.
        World world;
        EXPECT_DEATH(c.misuse(world), c.message) << c.what;
    }
}

}  // namespace
}  // namespace engine::world_test
