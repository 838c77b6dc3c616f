#pragma once
// Iteration over the entities that have every component in Ts. Write
// `const T` for components only read; the others are marked changed for each
// entity visited. Filters narrow the match without fetching the component.
//
//   world.query<const Position, Velocity>().without<Frozen>().each(
//       [](Entity e, const Position& p, Velocity& v) { ... });
//
// The callback may take the entity first or not. Structural changes (spawn,
// despawn, insert, remove) are refused while a query iterates: queue them as
// commands.
#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/storage.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"

namespace engine {

template <typename... Ts>
class Query {
    static_assert(sizeof...(Ts) > 0, "a query names at least one component");

public:
    explicit Query(World& world)
        : world_(world), storages_{world.template storage<std::remove_const_t<Ts>>()...} {}

    template <typename T>
    Query& with() { return add_filter(world_.template storage<T>(), Kind::With); }
    template <typename T>
    Query& without() { return add_filter(world_.template storage<T>(), Kind::Without); }
    // Only entities whose T was added, or changed, since the running system last ran.
    template <typename T>
    Query& added() { return add_filter(world_.template storage<T>(), Kind::Added); }
    template <typename T>
    Query& changed() { return add_filter(world_.template storage<T>(), Kind::Changed); }

    template <typename F>
    void each(F&& fn) {
        const StorageBase* lead = driver();
        if (!lead) return;
        world_.begin_iteration();
        visit(fn, lead, 0, lead->size(), 0, std::index_sequence_for<Ts...>{});
        world_.end_iteration();
    }

    // Runs fn over the matches in batches on the pool and the calling thread.
    // fn may take a worker index first (in [0, pool.thread_count()]) to pick
    // per-thread scratch space; it must not touch other entities' components.
    template <typename F>
    void par_each(TaskPool& pool, std::size_t batch, F&& fn) {
        const StorageBase* lead = driver();
        if (!lead) return;
        world_.begin_iteration();
        parallel_for(pool, lead->size(), batch, [&](std::size_t begin, std::size_t end, std::size_t worker) {
            visit(fn, lead, begin, end, worker, std::index_sequence_for<Ts...>{});
        });
        world_.end_iteration();
    }

    // Counts the matches without marking anything changed.
    std::size_t count() {
        const StorageBase* lead = driver();
        if (!lead) return 0;
        std::size_t n = 0;
        auto counter = [&n](Entity, const std::remove_const_t<Ts>&...) { ++n; };
        visit<false>(counter, lead, 0, lead->size(), 0, std::index_sequence_for<Ts...>{});
        return n;
    }

private:
    enum class Kind : std::uint8_t { With, Without, Added, Changed };
    struct Filter {
        const StorageBase* storage;
        Kind kind;
    };

    Query& add_filter(const StorageBase* storage, Kind kind) {
        if (!storage && kind != Kind::Without) never_matches_ = true;
        if (storage) filters_.push_back({storage, kind});
        return *this;
    }

    // The smallest storage that every match must be in, or null when nothing can match.
    const StorageBase* driver() const {
        if (never_matches_) return nullptr;
        const StorageBase* best = nullptr;
        bool missing = false;
        auto consider = [&](const StorageBase* s) {
            if (!s) {
                missing = true;
            } else if (!best || s->size() < best->size()) {
                best = s;
            }
        };
        std::apply([&](auto*... s) { (consider(s), ...); }, storages_);
        if (missing) return nullptr;
        for (const Filter& f : filters_)
            if (f.kind != Kind::Without && f.storage->size() < best->size()) best = f.storage;
        return best;
    }

    bool passes(std::uint32_t index, Tick since) const {
        for (const Filter& f : filters_) {
            const std::uint32_t pos = f.storage->position(index);
            switch (f.kind) {
                case Kind::With: if (pos == StorageBase::NPOS) return false; break;
                case Kind::Without: if (pos != StorageBase::NPOS) return false; break;
                case Kind::Added: if (pos == StorageBase::NPOS || f.storage->added_tick(pos) <= since) return false; break;
                case Kind::Changed: if (pos == StorageBase::NPOS || f.storage->changed_tick(pos) <= since) return false; break;
            }
        }
        return true;
    }

    template <bool MARK = true, typename F, std::size_t... I>
    void visit(F& fn, const StorageBase* lead, std::size_t begin, std::size_t end, std::size_t worker,
               std::index_sequence<I...>) {
        const Entity* entities = lead->entities().data();
        const Tick since = world_.last_run();
        [[maybe_unused]] const Tick now = world_.change_tick();
        std::array<std::uint32_t, sizeof...(Ts)> pos{};
        for (std::size_t p = begin; p < end; ++p) {
            const Entity e = entities[p];
            bool ok = true;
            ((ok = ok && (pos[I] = position_in(std::get<I>(storages_), lead, p, e.index)) != StorageBase::NPOS), ...);
            if (!ok || (!filters_.empty() && !passes(e.index, since))) continue;
            if constexpr (MARK) (mark<Ts>(std::get<I>(storages_), pos[I], now), ...);
            call(fn, worker, e, component<Ts>(std::get<I>(storages_), pos[I])...);
        }
    }

    static std::uint32_t position_in(const StorageBase* s, const StorageBase* lead, std::size_t p, std::uint32_t index) {
        return s == lead ? static_cast<std::uint32_t>(p) : s->position(index);
    }

    template <typename T, typename S>
    static void mark(S* s, std::uint32_t pos, Tick now) {
        if constexpr (!std::is_const_v<T>) s->mark_changed(pos, now);
    }

    template <typename T, typename S>
    static T& component(S* s, std::uint32_t pos) {
        return s->data()[pos];
    }

    template <typename F, typename... Cs>
    static void call(F& fn, std::size_t worker, Entity e, Cs&... components) {
        if constexpr (std::is_invocable_v<F&, std::size_t, Entity, Cs&...>) {
            fn(worker, e, components...);
        } else if constexpr (std::is_invocable_v<F&, Entity, Cs&...>) {
            fn(e, components...);
        } else {
            static_assert(std::is_invocable_v<F&, Cs&...>, "query callback does not take these components");
            fn(components...);
        }
    }

    World& world_;
    std::tuple<Storage<std::remove_const_t<Ts>>*...> storages_;
    std::vector<Filter> filters_;
    bool never_matches_ = false;
};

template <typename... Ts>
Query<Ts...> World::query() {
    return Query<Ts...>(*this);
}

template <typename... Ts, typename F>
void World::each(F&& fn) {
    query<Ts...>().each(std::forward<F>(fn));
}

}  // namespace engine
