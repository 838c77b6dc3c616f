/*
 * Carries out the parts of the world that need no component type: entity slots with generations,
 * parent links, resource slots, message updates, commands and system runs. Running a system swaps
 * in its context, moves the tick on before and after the call, and applies queued commands before
 * the outer context returns. Hooks, commands and systems can call back into the world, so loops
 * that call them work by index or over a copy.
 */
#include "engine/world.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/fatal.hpp"
#include "engine/schedule.hpp"

namespace engine {

World::World() = default;

// The body runs before the members go, so resources are destroyed while the component storages
// still exist.
World::~World() {
    // Resources go in reverse order of insertion, so later ones may rely on earlier ones.
    for (auto it = resource_order_.rbegin(); it != resource_order_.rend(); ++it) {
        ResourceSlot& s = resources_[*it];
        if (s.value) s.destroy(s.value);
        s.value = nullptr;
    }
}

// ---- entities

Entity World::reserve_entity() {
    if (!free_.empty()) {
        // despawn has already raised the generation, so a reused index gives a new id: after index
        // 3 of generation 0 dies, this returns index 3 with generation 1.
        const std::uint32_t index = free_.back();
        free_.pop_back();
        return Entity{index, entities_[index].generation};
    }
    // The highest index handed out is NO_INDEX - 1, which keeps NO_INDEX free as a marker.
    if (entities_.size() >= Entity::NO_INDEX) fatal("entity table full");
    entities_.emplace_back();
    return Entity{static_cast<std::uint32_t>(entities_.size() - 1), 0};
}

void World::spawn_reserved(Entity e) {
    if (e.index >= entities_.size()) fatal(fmt::format("spawn of unreserved entity {}", e));
    EntityMeta& m = entities_[e.index];
    // Refuses a second spawn of the same id and an id left over from an earlier generation.
    if (m.generation != e.generation || m.alive) fatal(fmt::format("spawn of unreserved entity {}", e));
    m.alive = true;
    ++alive_count_;
}

Entity World::spawn() {
    check_structural("spawn");
    const Entity e = reserve_entity();
    spawn_reserved(e);
    return e;
}

bool World::is_alive(Entity e) const {
    return e.index < entities_.size() && entities_[e.index].alive && entities_[e.index].generation == e.generation;
}

bool World::despawn(Entity e) {
    check_structural("despawn");
    if (!is_alive(e) || entities_[e.index].despawning) return false;
    // Set before any hook runs: a hook that despawns this entity again gets false instead of
    // recursing. The entity still counts as alive until the end, so hooks can read it.
    entities_[e.index].despawning = true;

    if (const Children* c = get<Children>(e)) {
        // Copied because each child's despawn erases that child from this very list.
        const std::vector<Entity> kids = c->entities;
        for (const Entity k : kids) despawn(k);
    }
    for (std::size_t i = 0; i < storage_list_.size(); ++i) {
        StorageBase* s = storage_list_[i];
        // Counted before firing, so a hook that removes this same component does not set off its
        // hooks again. The loop is by index because a hook may register a new storage.
        entities_[e.index].removal_hooks_fired = static_cast<std::uint32_t>(i + 1);
        if (s->contains(e.index)) fire(s->on_remove, e);
    }
    // Must come before the erase below, since the parent is read from ChildOf.
    if (has<ChildOf>(e)) detach_from_parent(e);
    for (StorageBase* s : storage_list_)
        if (s->erase(e.index)) s->note_removed(e, tick_);

    EntityMeta& m = entities_[e.index];
    m.alive = false;
    m.despawning = false;
    m.removal_hooks_fired = 0;
    // Every id held for this entity goes stale here, before the index can be reused.
    ++m.generation;
    free_.push_back(e.index);
    --alive_count_;
    return true;
}

void World::check_alive(Entity e, std::string_view what) const {
    if (!is_alive(e)) fatal(fmt::format("{} on entity {}, which is not alive", what, e));
}

void World::check_structural(std::string_view what) const {
    if (iterating_ > 0) fatal(fmt::format("{} while a query iterates; queue it as a command", what));
}

void World::fire(std::deque<ComponentHook>& hooks, Entity e) {
    // Index loop: a hook may add hooks, and deque growth keeps elements in place.
    for (std::size_t i = 0; i < hooks.size(); ++i) hooks[i](*this, e);
}

bool World::removal_hooks_fired(const StorageBase* storage, Entity e) const {
    const EntityMeta& m = entities_[e.index];
    if (!m.despawning) return false;
    const auto it = std::find(storage_list_.begin(), storage_list_.end(), storage);
    // The count covers a prefix of storage_list_: with a count of 2, the storages at positions 0
    // and 1 have fired and the one at 2 has not.
    return static_cast<std::size_t>(it - storage_list_.begin()) < m.removal_hooks_fired;
}

void World::register_storage(TypeIndex index, std::unique_ptr<StorageBase> storage) {
    if (index >= storages_.size()) storages_.resize(index + 1);
    storage_list_.push_back(storage.get());
    storages_[index] = std::move(storage);
}

// ---- hierarchy

Entity World::parent(Entity e) const {
    const ChildOf* c = get<ChildOf>(e);
    return c ? c->parent : Entity::none();
}

std::span<const Entity> World::children(Entity e) const {
    const Children* c = get<Children>(e);
    return c ? std::span<const Entity>(c->entities) : std::span<const Entity>();
}

void World::attach_child(Entity child, Entity parent) {
    check_alive(parent, "set parent");
    // The walk starts at the parent itself, so making an entity its own child fails too.
    for (Entity a = parent; !a.is_none(); a = this->parent(a))
        if (a == child) fatal(fmt::format("making {} a child of {} would close a cycle", child, parent));
    if (has<ChildOf>(child)) {
        if (get<ChildOf>(child)->parent == parent) return;
        detach_from_parent(child);
    }
    // insert would lead back here, so the link is stored directly. ChildOf hooks run before the
    // parent's list names the child.
    insert_component(child, ChildOf{parent});
    if (Children* c = get_mut<Children>(parent)) {
        c->entities.push_back(child);
    } else {
        insert_component(parent, Children{{child}});
    }
}

void World::detach_from_parent(Entity child) {
    const Entity p = parent(child);
    if (Children* c = is_alive(p) ? get_mut<Children>(p) : nullptr) {
        std::erase(c->entities, child);
        // A despawning parent keeps its empty list, so the hooks of Children fire in that parent's
        // own pass over the storages.
        if (c->entities.empty() && !entities_[p.index].despawning) remove_component<Children>(p);
    }
}

void World::orphan_children(Entity parent) {
    const Children* c = get<Children>(parent);
    if (!c) return;
    // Copied because removal hooks may change the list. The parent's list is not edited here;
    // remove drops it whole afterwards.
    const std::vector<Entity> kids = c->entities;
    for (const Entity k : kids) remove_component<ChildOf>(k);
}

// ---- resources

World::ResourceSlot& World::slot_for(TypeIndex index) {
    if (index >= resources_.size()) resources_.resize(index + 1);
    // A type is listed once, so a resource that is removed and inserted again keeps its first
    // place in the order.
    if (std::find(resource_order_.begin(), resource_order_.end(), index) == resource_order_.end())
        resource_order_.push_back(index);
    return resources_[index];
}

void World::missing_resource(std::string_view type) { fatal(fmt::format("resource {} does not exist", type)); }

void World::resource_reinserted(std::string_view type) {
    fatal(fmt::format("resource {} was inserted while it was taken out", type));
}

// ---- messages

void World::update_messages() {
    for (std::size_t i = 0; i < message_types_.size(); ++i)
        if (ResourceSlot* s = slot(message_types_[i])) message_updaters_[i](s->value);
    // Removals last past one update: with updates at ticks 10 and 20, the second prunes by 10, so
    // a removal at 15 stays until the third.
    for (StorageBase* s : storage_list_) s->prune_removed(previous_update_tick_);
    previous_update_tick_ = tick_;
}

// ---- commands

void World::apply_commands() {
    std::vector<Command> batch;
    while (!commands_.empty()) {
        // Commands queued by a running command land in the emptied commands_, not in the batch
        // being walked, and run in the next round.
        batch.swap(commands_);
        for (Command& c : batch) c(*this);
        batch.clear();
    }
}

void Commands::run_system(SystemId id) {
    world_->queue([id](World& w) {
        if (auto r = w.run_system(id); !r) fatal(r.error().message);
    });
}

// ---- systems

void World::run(System& system) {
    SystemContext& ctx = system.context;
    if (ctx.running) fatal(fmt::format("system {} runs inside itself", system.name));
    ctx.name = system.name;
    ctx.running = true;
    SystemContext* outer = context_;
    context_ = &ctx;
    // From tick 1, the system writes at 2, last_run becomes 2 and the tick moves to 3, so only
    // later writes count as new to it.
    ++tick_;
    system.fn(*this);
    // Comes before last_run is set, so the system does not see the effects of its own commands as
    // changes.
    apply_commands();
    ctx.last_run = tick_;
    ctx.running = false;
    context_ = outer;
    ++tick_;  // writes after this system are newer than everything it saw
}

bool World::evaluate(Condition& condition) {
    SystemContext* outer = context_;
    context_ = &condition.context;
    const bool pass = condition.fn(*this);
    // A condition has its own last_run, apart from the system it guards. Commands it queues are
    // not applied here.
    condition.context.last_run = tick_;
    context_ = outer;
    ++tick_;
    return pass;
}

SystemId World::register_system(std::string name, SystemFn fn) {
    auto s = std::make_unique<System>();
    s->name = std::move(name);
    s->fn = std::move(fn);
    one_shots_.push_back(std::move(s));
    return SystemId{static_cast<std::uint32_t>(one_shots_.size() - 1)};
}

base::Status World::run_system(SystemId id) {
    if (id.index >= one_shots_.size())
        return base::fail(base::ErrorKind::NotFound, fmt::format("no system with id {}", id.index));
    System& s = *one_shots_[id.index];
    // Checked first so that the caller gets an error; run treats the same case as fatal.
    if (s.context.running)
        return base::fail(base::ErrorKind::Busy, fmt::format("system {} is already running", s.name));
    run(s);
    return {};
}

bool World::run_schedule(ScheduleLabel label) {
    Schedules* schedules = get_resource_mut<Schedules>();
    Schedule* s = schedules ? schedules->get(label) : nullptr;
    if (!s) return false;
    s->run(*this);
    return true;
}

}  // namespace engine
