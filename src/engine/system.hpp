#pragma once
// Systems and how they are placed in a schedule: a system is a named function
// (or a stateful callable) over the world; its configuration says which sets
// it belongs to, what it runs before and after, and when it may run.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/entity.hpp"
#include "engine/function.hpp"
#include "engine/label.hpp"
#include "engine/messages.hpp"
#include "engine/type_id.hpp"

namespace engine {

class World;

using SystemFn = Function<void(World&)>;
using ConditionFn = Function<bool(World&)>;

// What the world needs to know about the system that is running: its name,
// the tick it last ran at (for "changed since this system last ran") and its
// message read positions.
struct SystemContext {
    std::string_view name;
    Tick last_run = 0;
    bool running = false;
    std::vector<std::pair<TypeIndex, MessageCursor>> cursors;

    MessageCursor& cursor(TypeIndex type) {
        for (auto& [t, c] : cursors)
            if (t == type) return c;
        return cursors.emplace_back(type, 0).second;
    }
};

struct System {
    std::string name;
    SystemFn fn;
    SystemContext context;
};

// A run condition keeps a context of its own, so "changed since last run"
// means since the condition was last evaluated.
struct Condition {
    ConditionFn fn;
    SystemContext context;
};

// Id of a system registered with the world to be run on demand.
struct SystemId {
    std::uint32_t index = 0;
    friend bool operator==(SystemId, SystemId) = default;
};

// The other end of an ordering constraint: a system by name, or a set. A target
// that names nothing in the schedule fails its build, unless it is optional: a
// system of a feature that may be absent from this app.
struct OrderTarget {
    std::string name;
    bool is_set = false;
    bool optional = false;
};

class SystemConfig {
public:
    SystemConfig(std::string name, SystemFn fn) : name_(std::move(name)), fn_(std::move(fn)) {}

    SystemConfig in_set(SystemSet set) && { sets_.push_back(set); return std::move(*this); }
    SystemConfig before(SystemSet set) && { before_.push_back({std::string(set.name), true}); return std::move(*this); }
    SystemConfig before(std::string_view system) && { before_.push_back({std::string(system), false}); return std::move(*this); }
    SystemConfig after(SystemSet set) && { after_.push_back({std::string(set.name), true}); return std::move(*this); }
    SystemConfig after(std::string_view system) && { after_.push_back({std::string(system), false}); return std::move(*this); }
    SystemConfig before_if_present(SystemSet set) && { before_.push_back({std::string(set.name), true, true}); return std::move(*this); }
    SystemConfig after_if_present(SystemSet set) && { after_.push_back({std::string(set.name), true, true}); return std::move(*this); }
    SystemConfig before_if_present(std::string_view system) && { before_.push_back({std::string(system), false, true}); return std::move(*this); }
    SystemConfig after_if_present(std::string_view system) && { after_.push_back({std::string(system), false, true}); return std::move(*this); }
    SystemConfig run_if(ConditionFn condition) && { conditions_.push_back(std::move(condition)); return std::move(*this); }

    const std::string& name() const { return name_; }

private:
    friend class Schedule;
    friend class SystemGroup;
    std::string name_;
    SystemFn fn_;
    std::vector<SystemSet> sets_;
    std::vector<OrderTarget> before_;
    std::vector<OrderTarget> after_;
    std::vector<ConditionFn> conditions_;
};

template <typename F>
    requires std::is_invocable_v<F&, World&>
SystemConfig system(std::string name, F&& fn) {
    return SystemConfig(std::move(name), SystemFn(std::forward<F>(fn)));
}

// Several systems configured together; chained, each runs after the one before.
// A run condition on the group is evaluated once per schedule run for all of them.
class SystemGroup {
public:
    SystemGroup(std::vector<SystemConfig> members, bool chained)
        : members_(std::move(members)), chained_(chained) {}

    SystemGroup in_set(SystemSet set) && { for (auto& m : members_) m.sets_.push_back(set); return std::move(*this); }
    SystemGroup before(SystemSet set) && { return std::move(*this).add_before({std::string(set.name), true}); }
    SystemGroup before(std::string_view system) && { return std::move(*this).add_before({std::string(system), false}); }
    SystemGroup after(SystemSet set) && { return std::move(*this).add_after({std::string(set.name), true}); }
    SystemGroup after(std::string_view system) && { return std::move(*this).add_after({std::string(system), false}); }
    SystemGroup before_if_present(std::string_view system) && { return std::move(*this).add_before({std::string(system), false, true}); }
    SystemGroup after_if_present(std::string_view system) && { return std::move(*this).add_after({std::string(system), false, true}); }
    SystemGroup run_if(ConditionFn condition) && { conditions_.push_back(std::move(condition)); return std::move(*this); }

private:
    friend class Schedule;
    SystemGroup add_before(OrderTarget t) && { for (auto& m : members_) m.before_.push_back(t); return std::move(*this); }
    SystemGroup add_after(OrderTarget t) && { for (auto& m : members_) m.after_.push_back(t); return std::move(*this); }

    std::vector<SystemConfig> members_;
    bool chained_ = false;
    std::vector<ConditionFn> conditions_;
};

template <typename... Cs>
SystemGroup chain(Cs&&... configs) {
    std::vector<SystemConfig> members;
    members.reserve(sizeof...(Cs));
    (members.push_back(std::forward<Cs>(configs)), ...);
    return SystemGroup(std::move(members), true);
}

template <typename... Cs>
SystemGroup group(Cs&&... configs) {
    std::vector<SystemConfig> members;
    members.reserve(sizeof...(Cs));
    (members.push_back(std::forward<Cs>(configs)), ...);
    return SystemGroup(std::move(members), false);
}

// Configuration of one or more sets in a schedule: nesting, order, conditions.
class SetConfig {
public:
    SetConfig(std::vector<SystemSet> sets, bool chained) : sets_(std::move(sets)), chained_(chained) {}

    SetConfig in_set(SystemSet parent) && { parents_.push_back(parent); return std::move(*this); }
    SetConfig before(SystemSet set) && { before_.push_back({std::string(set.name), true}); return std::move(*this); }
    SetConfig before(std::string_view system) && { before_.push_back({std::string(system), false}); return std::move(*this); }
    SetConfig after(SystemSet set) && { after_.push_back({std::string(set.name), true}); return std::move(*this); }
    SetConfig after(std::string_view system) && { after_.push_back({std::string(system), false}); return std::move(*this); }
    SetConfig before_if_present(std::string_view system) && { before_.push_back({std::string(system), false, true}); return std::move(*this); }
    SetConfig after_if_present(std::string_view system) && { after_.push_back({std::string(system), false, true}); return std::move(*this); }
    // With several sets the condition is evaluated once for all of them.
    SetConfig run_if(ConditionFn condition) && { conditions_.push_back(std::move(condition)); return std::move(*this); }

private:
    friend class Schedule;
    std::vector<SystemSet> sets_;
    bool chained_ = false;
    std::vector<SystemSet> parents_;
    std::vector<OrderTarget> before_;
    std::vector<OrderTarget> after_;
    std::vector<ConditionFn> conditions_;
};

template <typename... Ss>
SetConfig sets(Ss... s) {
    return SetConfig({SystemSet(s)...}, false);
}

template <typename... Ss>
SetConfig chain_sets(Ss... s) {
    return SetConfig({SystemSet(s)...}, true);
}

}  // namespace engine
