/*
 * Stores values by type index and hands them to systems with enough bookkeeping to tell old from
 * new. A write is stamped with the current tick, and the questions about additions, changes and
 * removals compare that stamp with last_run of the current context. Public calls check that the
 * entity is alive and that no query is iterating, then pass to private helpers that store the
 * value and fire hooks. Work that cannot happen during iteration is queued and runs at the next
 * apply_commands. ChildOf and Children are two sides of one link and are kept in step by the
 * hierarchy helpers.
 */
#pragma once
// The world: resources (one value per type), entities with components in
// per-type storage, message queues, deferred commands, and the change ticks
// that let a system ask what was added, changed or removed since it last ran.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "engine/entity.hpp"
#include "engine/function.hpp"
#include "engine/hierarchy.hpp"
#include "engine/label.hpp"
#include "engine/messages.hpp"
#include "engine/storage.hpp"
#include "engine/system.hpp"
#include "engine/type_id.hpp"

namespace engine {

class Commands;
template <typename... Ts>
class Query;

using Command = Function<void(World&)>;

class World {
public:
    World();
    ~World();
    // Resource slots own raw pointers and context_ can point at this object's own ambient_, so a
    // member by member copy would share both.
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // ---- entities and components

    Entity spawn();
    template <typename... Cs>
        requires(sizeof...(Cs) > 0)
    Entity spawn(Cs&&... components);
    // Despawns the entity and, first, its children; false when it is not alive.
    bool despawn(Entity e);
    bool is_alive(Entity e) const;
    // Reserved ids do not count until spawn_reserved.
    std::size_t entity_count() const { return alive_count_; }

    // An id for an entity that does not exist yet; spawn_reserved makes it live.
    Entity reserve_entity();
    void spawn_reserved(Entity e);

    // Adds or replaces the component. Required companions the entity lacks are
    // added with it; then the add (first time only) and insert hooks run.
    template <typename T>
    void insert(Entity e, T component);
    // Empty when the entity has no T; a dead entity is fatal. Removing ChildOf or Children also
    // updates the other side of the link.
    template <typename T>
    std::optional<T> remove(Entity e);
    template <typename T>
    bool has(Entity e) const;
    // Null when the entity is dead or has no T, so no check is needed beforehand.
    template <typename T>
    const T* get(Entity e) const;
    // Marks the component changed.
    template <typename T>
    T* get_mut(Entity e);

    // Since the running system last ran.
    template <typename T>
    bool is_added(Entity e) const;
    template <typename T>
    bool is_changed(Entity e) const;
    // A record of removals, not of present state: an entity listed may be dead by now or have a T
    // again.
    template <typename T>
    std::vector<Entity> removed() const;

    // Whenever T is added to an entity without R, R is added too.
    template <typename T, typename R>
    void require();
    // make is called once for each companion that has to be added.
    template <typename T, typename R, typename F>
    void require(F make);

    // Hooks apply from now on; entities that already have a T do not trigger the new one.
    template <typename T>
    void on_add(ComponentHook hook) { storage_for<T>().on_add.push_back(std::move(hook)); }
    template <typename T>
    void on_insert(ComponentHook hook) { storage_for<T>().on_insert.push_back(std::move(hook)); }
    template <typename T>
    void on_remove(ComponentHook hook) { storage_for<T>().on_remove.push_back(std::move(hook)); }

    // Events aimed at an entity (or at none), delivered at once to every observer of E.
    template <typename E>
    void observe(std::function<void(World&, const E&, Entity)> observer);
    // Does nothing when E has no observers. The target is passed on as given, without a check that
    // it is alive.
    template <typename E>
    void trigger(const E& event, Entity target = Entity::none());

    void set_parent(Entity child, Entity parent) { insert(child, ChildOf{parent}); }
    Entity parent(Entity e) const;
    std::span<const Entity> children(Entity e) const;

    // Null when no entity ever had a T.
    template <typename T>
    Storage<T>* storage();
    template <typename T>
    const Storage<T>* storage() const;
    template <typename T>
    Storage<T>& storage_for();

    // ---- resources

    template <typename T>
    void insert_resource(T value);
    // Inserts T{} unless present.
    template <typename T>
    T& init_resource();
    // False for T while resource_scope has it out.
    template <typename T>
    bool has_resource() const;
    // Must exist.
    template <typename T>
    const T& resource() const;
    // Must exist; marks it changed.
    template <typename T>
    T& resource_mut();
    template <typename T>
    const T* get_resource() const;
    // The call itself marks T changed, whether or not the caller writes; use get_resource to look
    // without waking systems that watch for changes.
    template <typename T>
    T* get_resource_mut();
    template <typename T>
    std::optional<T> remove_resource();
    // Takes T out of the world while fn(world, value) runs, then puts it back changed.
    template <typename T, typename F>
    decltype(auto) resource_scope(F&& fn);

    // Since the running system last ran.
    template <typename T>
    bool resource_added() const;
    template <typename T>
    bool resource_changed() const;
    template <typename T>
    bool resource_removed() const;

    // ---- messages

    template <typename T>
    void add_messages();
    template <typename T>
    void send(T message);
    // Messages the running system has not read yet.
    template <typename T>
    MessageSpan<T> read();
    // Swaps every queue's buffers and forgets removals older than the last update.
    void update_messages();

    // ---- queries

    template <typename... Ts>
    Query<Ts...> query();
    template <typename... Ts, typename F>
    void each(F&& fn);

    // ---- deferred commands

    Commands commands();
    // Only stores the command, so it may be called while a query iterates. run applies the queue
    // after each system.
    void queue(Command command) { commands_.push_back(std::move(command)); }
    void apply_commands();

    // ---- systems

    Tick change_tick() const { return tick_; }
    Tick last_run() const { return context_->last_run; }
    std::string_view running_system() const { return context_->name; }

    // Fatal when the system is already running, as its context cannot serve two runs.
    void run(System& system);
    bool evaluate(Condition& condition);

    // The id is a position in one_shots_, which only grows, so it stays valid as long as the
    // world.
    SystemId register_system(std::string name, SystemFn fn);
    base::Status run_system(SystemId id);

    // Runs the schedule with this label; false when there is none.
    bool run_schedule(ScheduleLabel label);

    // Structural changes are refused while a query iterates.
    void begin_iteration() { ++iterating_; }
    // Must match one begin_iteration. A count rather than a flag lets queries nest: changes stay
    // refused until the outermost ends.
    void end_iteration() { --iterating_; }

private:
    // One per index ever handed out. A reserved slot and a free slot both have alive false; only
    // the free one is listed in free_.
    struct EntityMeta {
        std::uint32_t generation = 0;
        bool alive = false;
        bool despawning = false;
        // While despawning: how many storages, in storage_list_ order, have fired their removal hooks.
        std::uint32_t removal_hooks_fired = 0;
    };

    // value is null when the resource is absent or taken out. The ticks outlive the value, which
    // is how a removal can still be reported.
    struct ResourceSlot {
        void* value = nullptr;
        void (*destroy)(void*) = nullptr;
        Tick added = 0;
        Tick changed = 0;
        Tick removed = 0;
    };

    // A common base lets the lists of different event types sit in one vector and be deleted
    // properly.
    struct EventObserversBase {
        virtual ~EventObserversBase() = default;
    };
    template <typename E>
    struct EventObservers final : EventObserversBase {
        // A deque, so an observer that is running stays in place when it adds another.
        std::deque<std::function<void(World&, const E&, Entity)>> list;
    };

    // Neither this nor remove_component checks the entity or touches the other side of a parent
    // link; the caller must have seen to both.
    template <typename T>
    void insert_component(Entity e, T&& component);
    template <typename T>
    std::optional<T> remove_component(Entity e);

    void check_alive(Entity e, std::string_view what) const;
    void check_structural(std::string_view what) const;
    void fire(std::deque<ComponentHook>& hooks, Entity e);
    // Whether despawning e has already fired the removal hooks of this storage.
    bool removal_hooks_fired(const StorageBase* storage, Entity e) const;
    void attach_child(Entity child, Entity parent);
    void detach_from_parent(Entity child);
    void orphan_children(Entity parent);
    void register_storage(TypeIndex index, std::unique_ptr<StorageBase> storage);

    // An empty slot counts as none. The pointer goes stale when slot_for grows the vector.
    ResourceSlot* slot(TypeIndex index) {
        return index < resources_.size() && resources_[index].value ? &resources_[index] : nullptr;
    }
    const ResourceSlot* slot(TypeIndex index) const {
        return index < resources_.size() && resources_[index].value ? &resources_[index] : nullptr;
    }
    ResourceSlot& slot_for(TypeIndex index);
    // Makes T in its new slot from `args`, once the slot is there.
    template <typename T, typename... Args>
    T& emplace_resource(Args&&... args);
    [[noreturn]] static void missing_resource(std::string_view type);
    [[noreturn]] static void resource_reinserted(std::string_view type);

    std::vector<EntityMeta> entities_;
    // Used as a stack: the index freed last is reused first.
    std::vector<std::uint32_t> free_;
    std::size_t alive_count_ = 0;

    std::vector<std::unique_ptr<StorageBase>> storages_;  // by type index
    // The same storages without the gaps, in order of registration. Only appended to, since
    // removal_hooks_fired counts positions in it.
    std::vector<StorageBase*> storage_list_;

    std::vector<ResourceSlot> resources_;  // by type index
    std::vector<TypeIndex> resource_order_;  // insertion order, for reverse destruction

    std::vector<std::unique_ptr<EventObserversBase>> event_observers_;  // by type index
    // Runs parallel to message_types_: entry i updates the queue whose type is entry i there.
    std::vector<void (*)(void*)> message_updaters_;
    std::vector<TypeIndex> message_types_;
    Tick previous_update_tick_ = 0;

    std::vector<Command> commands_;
    // Held by pointer, so a running system stays in place when it registers another and the vector
    // grows.
    std::vector<std::unique_ptr<System>> one_shots_;

    // Starts at 1, so the 0 in a fresh slot is older than any stamp.
    Tick tick_ = 1;
    SystemContext ambient_;
    // Points at ambient_ outside systems and conditions, so reads of the context need no null
    // check.
    SystemContext* context_ = &ambient_;
    int iterating_ = 0;
};

// ---- implementation of the templates

template <typename... Cs>
    requires(sizeof...(Cs) > 0)
Entity World::spawn(Cs&&... components) {
    // Components go in from left to right, each with its companions and hooks, so a hook of the
    // first may run before the second is there.
    const Entity e = spawn();
    (insert(e, std::forward<Cs>(components)), ...);
    return e;
}

template <typename T>
Storage<T>* World::storage() {
    const TypeIndex i = type_index<T>();
    // The cast holds because slot i is filled only by storage_for for the type with that index. A
    // gap left by another type's larger index gives null.
    return i < storages_.size() ? static_cast<Storage<T>*>(storages_[i].get()) : nullptr;
}

template <typename T>
const Storage<T>* World::storage() const {
    const TypeIndex i = type_index<T>();
    return i < storages_.size() ? static_cast<const Storage<T>*>(storages_[i].get()) : nullptr;
}

template <typename T>
Storage<T>& World::storage_for() {
    if (Storage<T>* s = storage<T>()) return *s;
    auto owned = std::make_unique<Storage<T>>(type_name<T>());
    // The reference stays good after the move, as only the pointer changes hands.
    Storage<T>& s = *owned;
    register_storage(type_index<T>(), std::move(owned));
    return s;
}

template <typename T>
void World::insert(Entity e, T component) {
    static_assert(!std::is_same_v<T, Children>, "Children follows ChildOf; set the parent instead");
    check_alive(e, "insert");
    check_structural("insert");
    if constexpr (std::is_same_v<T, ChildOf>) {
        // Goes through the hierarchy code so that the parent's Children is updated and cycles are
        // refused.
        attach_child(e, component.parent);
    } else {
        insert_component(e, std::move(component));
    }
}

template <typename T>
void World::insert_component(Entity e, T&& component) {
    Storage<T>& s = storage_for<T>();
    const bool added = s.put(e, std::move(component), tick_);
    if (added) {
        // Companions come before the add hooks, which can then rely on them. If T and R require
        // each other this still ends: T is already stored when R looks for it.
        for (std::size_t i = 0; i < s.required.size(); ++i) s.required[i].second(*this, e);
        fire(s.on_add, e);
    }
    fire(s.on_insert, e);
}

template <typename T>
std::optional<T> World::remove(Entity e) {
    check_alive(e, "remove");
    check_structural("remove");
    if constexpr (std::is_same_v<T, ChildOf>) {
        // The parent's list is edited first, while ChildOf still tells which parent it is.
        if (has<ChildOf>(e)) detach_from_parent(e);
    } else if constexpr (std::is_same_v<T, Children>) {
        orphan_children(e);
    }
    return remove_component<T>(e);
}

template <typename T>
std::optional<T> World::remove_component(Entity e) {
    Storage<T>* s = storage<T>();
    if (!s || !s->contains(e.index)) return std::nullopt;
    // Hooks still see the component; a removal from a hook of the entity's despawn does not fire them twice.
    if (!removal_hooks_fired(s, e)) fire(s->on_remove, e);
    // A hook may have removed the component already; take then gives nothing and the removal is
    // not noted twice.
    std::optional<T> out = s->take(e.index);
    if (out) s->note_removed(e, tick_);
    return out;
}

template <typename T>
bool World::has(Entity e) const {
    const Storage<T>* s = storage<T>();
    return s && is_alive(e) && s->contains(e.index);
}

template <typename T>
const T* World::get(Entity e) const {
    const Storage<T>* s = storage<T>();
    return s && is_alive(e) ? s->get(e.index) : nullptr;
}

template <typename T>
T* World::get_mut(Entity e) {
    Storage<T>* s = storage<T>();
    if (!s || !is_alive(e)) return nullptr;
    const std::uint32_t pos = s->position(e.index);
    if (pos == StorageBase::NPOS) return nullptr;
    // Stamped before the caller writes, because the world cannot see what is done through the
    // pointer.
    s->mark_changed(pos, tick_);
    return s->data() + pos;
}

template <typename T>
bool World::is_added(Entity e) const {
    const Storage<T>* s = storage<T>();
    if (!s || !is_alive(e)) return false;
    const std::uint32_t pos = s->position(e.index);
    // Strictly greater, so a system's own writes do not count: with last_run 6, a component added
    // at tick 6 is old and one added at 7 is new.
    return pos != StorageBase::NPOS && s->added_tick(pos) > context_->last_run;
}

template <typename T>
bool World::is_changed(Entity e) const {
    const Storage<T>* s = storage<T>();
    if (!s || !is_alive(e)) return false;
    const std::uint32_t pos = s->position(e.index);
    return pos != StorageBase::NPOS && s->changed_tick(pos) > context_->last_run;
}

template <typename T>
std::vector<Entity> World::removed() const {
    std::vector<Entity> out;
    if (const Storage<T>* s = storage<T>()) {
        for (const auto& [e, tick] : s->removed())
            if (tick > context_->last_run) out.push_back(e);
    }
    return out;
}

template <typename T, typename R>
void World::require() {
    require<T, R>([] { return R{}; });
}

template <typename T, typename R, typename F>
void World::require(F make) {
    Storage<T>& s = storage_for<T>();
    // The first rule for a pair of T and R stands; a later one is ignored, with its make.
    for (const auto& [type, fn] : s.required)
        if (type == type_index<R>()) return;
    s.required.emplace_back(type_index<R>(), [make = std::move(make)](World& w, Entity e) {
        // An R that is present keeps its value. Otherwise insert runs in full, so R brings its own
        // companions and hooks.
        if (!w.has<R>(e)) w.insert(e, R(make()));
    });
}

template <typename E>
void World::observe(std::function<void(World&, const E&, Entity)> observer) {
    const TypeIndex i = type_index<E>();
    if (i >= event_observers_.size()) event_observers_.resize(i + 1);
    if (!event_observers_[i]) event_observers_[i] = std::make_unique<EventObservers<E>>();
    static_cast<EventObservers<E>&>(*event_observers_[i]).list.push_back(std::move(observer));
}

template <typename E>
void World::trigger(const E& event, Entity target) {
    const TypeIndex i = type_index<E>();
    if (i >= event_observers_.size() || !event_observers_[i]) return;
    // Each list is held by pointer, so this reference survives an observer that registers for a
    // new event type. One added for E during the loop is also called for this event.
    auto& list = static_cast<EventObservers<E>&>(*event_observers_[i]).list;
    for (std::size_t k = 0; k < list.size(); ++k) list[k](*this, event, target);
}

template <typename T>
void World::insert_resource(T value) {
    const TypeIndex i = type_index<T>();
    // A present T is assigned in place: its address and its added tick stay, and only the changed
    // tick moves.
    if (ResourceSlot* s = slot(i)) {
        *static_cast<T*>(s->value) = std::move(value);
        s->changed = tick_;
        return;
    }
    emplace_resource<T>(std::move(value));
}

template <typename T>
T& World::init_resource() {
    // Finding T present does not mark it changed.
    if (ResourceSlot* s = slot(type_index<T>())) return *static_cast<T*>(s->value);
    // Made in place: a large resource is not built a second time only to be moved.
    return emplace_resource<T>();
}

template <typename T, typename... Args>
T& World::emplace_resource(Args&&... args) {
    ResourceSlot& s = slot_for(type_index<T>());
    T* value = nullptr;
    if constexpr (sizeof...(Args) == 0) {
        value = new T{};
    } else {
        // Parentheses, so a T with an initializer_list constructor is moved rather than wrapped in
        // a new one.
        value = new T(std::forward<Args>(args)...);
    }
    s.value = value;
    // Keeps the real type for the destructor of World, which sees only a void pointer.
    s.destroy = [](void* p) { delete static_cast<T*>(p); };
    s.added = s.changed = tick_;
    return *value;
}

template <typename T>
bool World::has_resource() const {
    return slot(type_index<T>()) != nullptr;
}

template <typename T>
const T& World::resource() const {
    const T* r = get_resource<T>();
    if (!r) missing_resource(type_name<T>());
    return *r;
}

template <typename T>
T& World::resource_mut() {
    T* r = get_resource_mut<T>();
    if (!r) missing_resource(type_name<T>());
    return *r;
}

template <typename T>
const T* World::get_resource() const {
    const ResourceSlot* s = slot(type_index<T>());
    return s ? static_cast<const T*>(s->value) : nullptr;
}

template <typename T>
T* World::get_resource_mut() {
    ResourceSlot* s = slot(type_index<T>());
    if (!s) return nullptr;
    s->changed = tick_;
    return static_cast<T*>(s->value);
}

template <typename T>
std::optional<T> World::remove_resource() {
    ResourceSlot* s = slot(type_index<T>());
    if (!s) return std::nullopt;
    T* p = static_cast<T*>(s->value);
    // Moved out before the delete. Only the value goes; the slot stays for the removed tick and a
    // later insert.
    std::optional<T> out(std::move(*p));
    delete p;
    s->value = nullptr;
    s->removed = tick_;
    return out;
}

template <typename T, typename F>
decltype(auto) World::resource_scope(F&& fn) {
    ResourceSlot* s = slot(type_index<T>());
    if (!s) missing_resource(type_name<T>());
    // The work is in a destructor so that the value returns after the result of fn is formed, and
    // also when fn leaves by an exception.
    struct PutBack {
        World& world;
        TypeIndex index;
        void* value;
        ~PutBack() {
            // Looked up again by index, since fn may have inserted new resource types and moved
            // the vector.
            ResourceSlot& s = world.resources_[index];
            if (s.value) resource_reinserted(type_name<T>());
            s.value = value;
            s.changed = world.tick_;
        }
    };
    PutBack put_back{*this, type_index<T>(), s->value};
    // From here on the world reports T as absent, so fn must use the reference it is given;
    // inserting another T is fatal when the scope ends.
    s->value = nullptr;
    return fn(*this, *static_cast<T*>(put_back.value));
}

template <typename T>
bool World::resource_added() const {
    const ResourceSlot* s = slot(type_index<T>());
    return s && s->added > context_->last_run;
}

template <typename T>
bool World::resource_changed() const {
    const ResourceSlot* s = slot(type_index<T>());
    return s && s->changed > context_->last_run;
}

template <typename T>
bool World::resource_removed() const {
    const TypeIndex i = type_index<T>();
    // Reads the vector directly because slot hides empty slots, and a removed resource is one.
    // After a new insert the removal is still reported until the system has run past it.
    return i < resources_.size() && resources_[i].removed > context_->last_run;
}

template <typename T>
void World::add_messages() {
    // A repeated call leaves the queue and its waiting messages alone.
    if (has_resource<Messages<T>>()) return;
    insert_resource(Messages<T>{});
    message_types_.push_back(type_index<Messages<T>>());
    message_updaters_.push_back([](void* p) { static_cast<Messages<T>*>(p)->update(); });
}

template <typename T>
void World::send(T message) {
    // Sending marks the queue resource as changed.
    Messages<T>* m = get_resource_mut<Messages<T>>();
    if (!m) missing_resource(type_name<Messages<T>>());
    m->send(std::move(message));
}

template <typename T>
MessageSpan<T> World::read() {
    const Messages<T>* m = get_resource<Messages<T>>();
    if (!m) missing_resource(type_name<Messages<T>>());
    // The cursor belongs to the current context and message type, so one system's reading does not
    // use up messages for another.
    return m->read(context_->cursor(type_index<Messages<T>>()));
}

}  // namespace engine

#include "engine/commands.hpp"
#include "engine/query.hpp"
