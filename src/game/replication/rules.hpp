#pragma once
// Replicated components: one rule per component, with its priority, its mode and the four
// functions the layer calls (write, read, read in place, skip).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "engine/world.hpp"
#include "game/protocol/components.hpp"
#include "game/protocol/wire.hpp"

namespace game::replication {

// Rules are tracked per entity in a 64-bit set.
inline constexpr std::size_t MAX_RULES = 64;

enum class ReplicationMode : std::uint8_t {
    OnChange,  // with the entity's first state, then again after every change
    Once,      // with the entity's first state only
};

// What a read on the client knows: the entity it is for and the tick of the update carrying it.
struct ReadContext {
    engine::World& world;
    engine::Entity entity;
    std::uint32_t tick = 0;
};

template <typename T>
struct RuleFns {
    using Write = void (*)(protocol::Writer&, const T&);
    using Read = protocol::WireResult<T> (*)(const ReadContext&, protocol::Cursor&);
    using ReadInPlace = protocol::WireResult<void> (*)(const ReadContext&, protocol::Cursor&, T&);
    using Skip = protocol::WireResult<void> (*)(const ReadContext&, protocol::Cursor&);

    Write write;
    Read read;
    ReadInPlace read_in_place;
    Skip skip;
};

// The functions made from the type's codec.
template <typename T>
RuleFns<T> default_rule_fns() {
    RuleFns<T> fns;
    fns.write = [](protocol::Writer& w, const T& v) { protocol::Codec<T>::put(w, v); };
    fns.read = [](const ReadContext&, protocol::Cursor& in) { return protocol::read<T>(in); };
    fns.read_in_place = [](const ReadContext&, protocol::Cursor& in, T& existing) {
        return protocol::read_in_place<T>([](protocol::Cursor& c) { return protocol::read<T>(c); }, in, existing);
    };
    fns.skip = [](const ReadContext&, protocol::Cursor& in) {
        return protocol::skip_value([](protocol::Cursor& c) { return protocol::read<T>(c); }, in);
    };
    return fns;
}

// A rule with its component's type erased.
struct ComponentRule {
    std::string name;  // enters the protocol hash
    std::uint64_t priority = 1;
    ReplicationMode mode = ReplicationMode::OnChange;

    std::function<bool(const engine::World&, engine::Entity)> has;
    // When the component was last added or changed; 0 when absent.
    std::function<engine::Tick(const engine::World&, engine::Entity)> changed_tick;
    std::function<void(const engine::World&, engine::Entity, protocol::Bytes&)> write;
    // Inserts the value, or reads it in place over the one the entity has.
    std::function<protocol::WireResult<void>(engine::World&, engine::Entity, std::uint32_t, protocol::Cursor&)> apply;
    std::function<protocol::WireResult<void>(engine::World&, engine::Entity, std::uint32_t, protocol::Cursor&)> skip;
    std::function<void(engine::World&, engine::Entity)> remove;
};

// Resource: the rules in registration order; a rule's index is its number on the wire.
struct ReplicationRules {
    std::vector<ComponentRule> rules;
};

// The name under which a rule is known (and hashed): the type path, marked when the rule
// carries its mode explicitly.
std::string rule_name(std::string_view type_path, std::optional<ReplicationMode> mode);

template <typename T>
ComponentRule make_rule(std::string name, std::uint64_t priority, ReplicationMode mode, RuleFns<T> fns) {
    ComponentRule r;
    r.name = std::move(name);
    r.priority = priority;
    r.mode = mode;
    r.has = [](const engine::World& w, engine::Entity e) { return w.has<T>(e); };
    r.changed_tick = [](const engine::World& w, engine::Entity e) -> engine::Tick {
        const engine::Storage<T>* s = w.storage<T>();
        if (s == nullptr || !w.is_alive(e)) return 0;
        const std::uint32_t pos = s->position(e.index);
        return pos == engine::StorageBase::NPOS ? 0 : s->changed_tick(pos);
    };
    r.write = [write = fns.write](const engine::World& w, engine::Entity e, protocol::Bytes& out) {
        protocol::Writer writer(out);
        write(writer, *w.get<T>(e));
    };
    r.apply = [fns](engine::World& w, engine::Entity e, std::uint32_t tick,
                    protocol::Cursor& in) -> protocol::WireResult<void> {
        const ReadContext ctx{w, e, tick};
        if (w.has<T>(e)) {
            T value = *w.get<T>(e);
            auto read = fns.read_in_place(ctx, in, value);
            if (!read) return read;
            *w.get_mut<T>(e) = std::move(value);
            return {};
        }
        auto value = fns.read(ctx, in);
        if (!value) return std::unexpected(value.error());
        w.insert(e, std::move(*value));
        return {};
    };
    r.skip = [skip = fns.skip](engine::World& w, engine::Entity e, std::uint32_t tick, protocol::Cursor& in) {
        return skip(ReadContext{w, e, tick}, in);
    };
    r.remove = [](engine::World& w, engine::Entity e) { w.remove<T>(e); };
    return r;
}

// Appends the rule's hash entry, then registers it. `mode` absent takes the default (on change).
template <typename T>
void replicate(engine::App& app, std::string_view type_path, RuleFns<T> fns,
               std::optional<ReplicationMode> mode = std::nullopt, std::uint64_t priority = 1);

}  // namespace game::replication
