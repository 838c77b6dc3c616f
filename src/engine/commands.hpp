#pragma once
// Deferred changes to the world. A system queues them while it iterates; the
// schedule applies them, in order, when the system returns (so the next
// system of a chain sees them) and again at the end of the schedule. Spawned
// entities get their id at once, from the world's reservation.
#include <type_traits>
#include <utility>

#include "engine/log.hpp"
#include "engine/world.hpp"

namespace engine {

class EntityCommands {
public:
    EntityCommands(World& world, Entity e) : world_(&world), entity_(e) {}

    Entity id() const { return entity_; }

    template <typename T>
    EntityCommands& insert(T component) {
        world_->queue([e = entity_, c = std::move(component)](World& w) mutable {
            if (!w.is_alive(e)) {
                log::warn("engine", "insert of {} on despawned entity {} skipped", type_name<T>(), e);
                return;
            }
            // A parent despawned by an earlier command cannot take the child.
            if constexpr (std::is_same_v<T, ChildOf>) {
                if (!w.is_alive(c.parent)) {
                    log::warn("engine", "parent of {} not set: {} is despawned", e, c.parent);
                    return;
                }
            }
            w.insert(e, std::move(c));
        });
        return *this;
    }

    template <typename T>
    EntityCommands& remove() {
        world_->queue([e = entity_](World& w) {
            if (w.is_alive(e)) w.remove<T>(e);
        });
        return *this;
    }

    EntityCommands& set_parent(Entity parent) { return insert(ChildOf{parent}); }

    void despawn() {
        world_->queue([e = entity_](World& w) { w.despawn(e); });
    }

private:
    World* world_;
    Entity entity_;
};

class Commands {
public:
    explicit Commands(World& world) : world_(&world) {}

    Entity spawn() {
        const Entity e = world_->reserve_entity();
        world_->queue([e](World& w) { w.spawn_reserved(e); });
        return e;
    }

    template <typename... Cs>
        requires(sizeof...(Cs) > 0)
    Entity spawn(Cs... components) {
        const Entity e = spawn();
        EntityCommands ec(*world_, e);
        (ec.insert(std::move(components)), ...);
        return e;
    }

    EntityCommands entity(Entity e) { return EntityCommands(*world_, e); }
    void despawn(Entity e) { entity(e).despawn(); }

    template <typename T>
    void insert_resource(T value) {
        world_->queue([v = std::move(value)](World& w) mutable { w.insert_resource(std::move(v)); });
    }

    template <typename T>
    void remove_resource() {
        world_->queue([](World& w) { w.remove_resource<T>(); });
    }

    template <typename T>
    void send(T message) {
        world_->queue([m = std::move(message)](World& w) mutable { w.send(std::move(m)); });
    }

    template <typename E>
    void trigger(E event, Entity target = Entity::none()) {
        world_->queue([ev = std::move(event), target](World& w) { w.trigger(ev, target); });
    }

    void run_system(SystemId id);

    // Anything else, as a function of the world.
    void add(Command command) { world_->queue(std::move(command)); }

private:
    World* world_;
};

inline Commands World::commands() { return Commands(*this); }

}  // namespace engine
