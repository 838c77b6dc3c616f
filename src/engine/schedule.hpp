#pragma once
// A schedule: a labelled collection of systems, run one after another on the
// calling thread in a stable topological order. Among systems with no order
// between them, the one added first runs first. Commands a system queues are
// applied when it returns; whatever is left, at the end of the schedule.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "engine/label.hpp"
#include "engine/system.hpp"

namespace engine {

class World;

class Schedule {
public:
    explicit Schedule(ScheduleLabel label) : label_(intern_label(label.name)) {}
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;

    ScheduleLabel label() const { return label_; }

    void add(SystemConfig config);
    void add(SystemGroup group);
    void configure(SetConfig config);

    // Sorts the systems; a cycle, in the order or in set nesting, is an error
    // naming its members, and so is an ordering target that names no system or
    // set here, unless it was added as optional. Running builds first when
    // anything was added.
    base::Status build();
    void run(World& world);

    std::size_t system_count() const { return systems_.size(); }
    bool contains(std::string_view system) const;
    // System names in run order (builds the schedule; empty if that fails).
    std::vector<std::string_view> order();
    // The optional ordering targets that named nothing at the last build, each as "<who>
    // before|after <target>": their edges were left out.
    const std::vector<std::string>& absent_optional_targets() const { return absent_optional_; }
    // Whether the system lies in the set, directly or through the set's parents.
    bool in_set(std::string_view system, SystemSet set) const;
    // Replaces the function of every system in the set, directly or through
    // nested sets, by wrap(name, function); each system once. Returns how many.
    std::size_t wrap_systems_in_set(SystemSet set, const std::function<SystemFn(std::string_view, SystemFn)>& wrap);

private:
    struct Entry {
        std::unique_ptr<System> system;
        std::vector<SystemSet> sets;
        std::vector<OrderTarget> before;
        std::vector<OrderTarget> after;
        std::vector<Condition> conditions;
    };
    struct SetInfo {
        SystemSet set{""};
        std::vector<SystemSet> parents;
        std::vector<OrderTarget> before;
        std::vector<OrderTarget> after;
        std::vector<Condition> conditions;
    };
    struct Edge {
        std::uint32_t from;
        std::uint32_t to;
    };

    using SetLists = std::vector<std::vector<std::uint32_t>>;  // per set, system or set indices

    // The steps of build().
    base::Result<std::unordered_map<std::string_view, std::uint32_t>> index_systems() const;
    SetLists set_parents() const;
    base::Status check_set_nesting(const SetLists& parents) const;
    // Each set's members, direct and inherited; fills guarded_by_.
    SetLists set_members(const SetLists& parents);
    base::Result<std::vector<Edge>> ordering_edges(const std::unordered_map<std::string_view, std::uint32_t>& by_name,
                                                   const SetLists& members, std::vector<std::string>& absent) const;
    base::Result<std::vector<std::uint32_t>> sorted_order(const std::vector<Edge>& edges) const;
    std::unexpected<base::Error> build_error(std::string_view what) const;

    void add_entry(SystemConfig config, std::vector<SystemSet> extra_sets);
    SetInfo& set_info(SystemSet set);
    SystemSet anonymous_set();
    bool condition_passes(World& world, std::uint32_t system);
    void check_not_running(std::string_view what) const;

    ScheduleLabel label_;
    std::vector<Entry> systems_;  // in the order added
    std::vector<SetInfo> sets_;   // in the order first named
    std::unordered_map<std::string_view, std::uint32_t> set_index_;
    std::vector<Edge> chain_edges_;  // system to system
    std::uint32_t anonymous_sets_ = 0;

    bool dirty_ = true;
    bool running_ = false;
    std::vector<std::uint32_t> order_;
    std::vector<std::string> absent_optional_;
    // Per system: the sets with conditions that it lies in, directly or not.
    std::vector<std::vector<std::uint32_t>> guarded_by_;
    enum class Verdict : std::uint8_t { Unknown, Pass, Fail };
    std::vector<Verdict> set_verdicts_;
};

// Every schedule of an app, by label. A world resource, so systems can run
// schedules by label.
class Schedules {
public:
    Schedule* get(ScheduleLabel label);
    bool contains(ScheduleLabel label) const { return index_.contains(label.name); }
    // The schedule with this label, created empty when missing.
    Schedule& entry(ScheduleLabel label);
    // False (and nothing changes) when a schedule with that label exists.
    bool insert(std::unique_ptr<Schedule> schedule);

    std::size_t size() const { return list_.size(); }
    Schedule& at(std::size_t i) { return *list_[i]; }

private:
    std::vector<std::unique_ptr<Schedule>> list_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace engine
