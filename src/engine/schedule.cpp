/*
 * Turns systems and sets registered by name into one run order and executes it against a World.
 * Adding and configuring only record names, edges and conditions and set dirty_; build() later
 * resolves names to indices, checks set nesting, collects set members, turns orderings into graph
 * edges and sorts the graph. run() builds when dirty_ is set, then walks order_ and asks
 * condition_passes() ahead of each system, with set verdicts cached in set_verdicts_ for that run.
 * While running_ is set, registration is fatal, because it would alter the vectors being walked.
 * Schedules owns schedules by label and hands out pointers to them.
 */
#include "engine/schedule.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <queue>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/fatal.hpp"
#include "engine/world.hpp"

namespace engine {

namespace {

// Moves each function out of fns, so the caller's vector keeps its length but holds moved-from
// functions afterwards.
std::vector<Condition> wrap(std::vector<ConditionFn>& fns) {
    std::vector<Condition> out;
    out.reserve(fns.size());
    for (ConditionFn& f : fns) out.push_back(Condition{std::move(f), {}});
    return out;
}

}  // namespace

// The text in what must read well before "while it runs", as in "adding a system while it runs".
void Schedule::check_not_running(std::string_view what) const {
    if (running_) fatal(fmt::format("schedule {}: {} while it runs", label_.name, what));
}

// Finds the set or registers it on first mention. The reference points into sets_, so it holds
// only until a call that registers another set makes the vector grow.
Schedule::SetInfo& Schedule::set_info(SystemSet set) {
    auto it = set_index_.find(set.name);
    if (it != set_index_.end()) return sets_[it->second];
    // set_index_ is keyed by string_view, so the key is taken from the interned name and not from
    // text the caller may free.
    const SystemSet stable(intern_label(set.name));
    // The size is read before emplace_back, which makes it the index of the slot added next.
    set_index_.emplace(stable.name, static_cast<std::uint32_t>(sets_.size()));
    SetInfo& info = sets_.emplace_back();
    info.set = stable;
    return info;
}

// The counter keeps the names apart within this schedule: "(condition group 0)", then "(condition
// group 1)". The set is not registered until it is passed to set_info().
SystemSet Schedule::anonymous_set() {
    return SystemSet(intern_label(fmt::format("(condition group {})", anonymous_sets_++)));
}

// A repeated system name is accepted here and reported by index_systems() at the next build.
void Schedule::add_entry(SystemConfig config, std::vector<SystemSet> extra_sets) {
    Entry e;
    // The System lives on the heap, so views of its name, such as those order() returns, survive a
    // reallocation of systems_.
    e.system = std::make_unique<System>();
    e.system->name = std::move(config.name_);
    e.system->fn = std::move(config.fn_);
    e.sets = std::move(config.sets_);
    e.sets.insert(e.sets.end(), extra_sets.begin(), extra_sets.end());
    e.before = std::move(config.before_);
    e.after = std::move(config.after_);
    e.conditions = wrap(config.conditions_);
    // Registers the sets now, because in_set(), set_members() and ordering_edges() look them up
    // with at() and rely on finding them.
    for (const SystemSet& s : e.sets) set_info(s);
    systems_.push_back(std::move(e));
}

void Schedule::add(SystemConfig config) {
    check_not_running("adding a system");
    add_entry(std::move(config), {});
    dirty_ = true;
}

void Schedule::add(SystemGroup group) {
    check_not_running("adding systems");
    std::vector<SystemSet> extra;
    if (!group.conditions_.empty()) {
        // The group's conditions go on a hidden set that the members join, so they are evaluated
        // once per run for the whole group and not once per member.
        const SystemSet anon = anonymous_set();
        set_info(anon).conditions = wrap(group.conditions_);
        extra.push_back(anon);
    }
    const auto first = static_cast<std::uint32_t>(systems_.size());
    for (SystemConfig& m : group.members_) add_entry(std::move(m), extra);
    // Links neighbours only; the sort supplies the rest. Three members starting at index 4 give
    // the edges 4 to 5 and 5 to 6, while a group of none or one gives no edge.
    if (group.chained_) {
        for (auto i = first + 1; i < systems_.size(); ++i) chain_edges_.push_back({i - 1, i});
    }
    dirty_ = true;
}

// Settings accumulate: configuring a set again appends to its parents, orderings and conditions
// and replaces none of them.
void Schedule::configure(SetConfig config) {
    check_not_running("configuring sets");
    std::vector<SystemSet> parents = config.parents_;
    if (!config.conditions_.empty()) {
        if (config.sets_.size() == 1) {
            auto conditions = wrap(config.conditions_);
            SetInfo& info = set_info(config.sets_[0]);
            for (Condition& c : conditions) info.conditions.push_back(std::move(c));
        } else {
            // Several sets share their conditions through a hidden parent set, so they get one
            // common verdict per run. Copying the conditions to each set would evaluate them once
            // per set.
            const SystemSet anon = anonymous_set();
            set_info(anon).conditions = wrap(config.conditions_);
            parents.push_back(anon);
        }
    }
    // Parents are registered before the loop takes its reference to a set, since a registration
    // can reallocate sets_. It also lets set_parents() look them up with at().
    for (const SystemSet& p : parents) set_info(p);
    for (std::size_t i = 0; i < config.sets_.size(); ++i) {
        SetInfo& info = set_info(config.sets_[i]);
        info.parents.insert(info.parents.end(), parents.begin(), parents.end());
        info.before.insert(info.before.end(), config.before_.begin(), config.before_.end());
        info.after.insert(info.after.end(), config.after_.begin(), config.after_.end());
        // For sets A, B and C this records B after A and C after B.
        if (config.chained_ && i > 0) info.after.push_back({std::string(config.sets_[i - 1].name), true});
    }
    dirty_ = true;
}

bool Schedule::contains(std::string_view system) const {
    return std::any_of(systems_.begin(), systems_.end(), [&](const Entry& e) { return e.system->name == system; });
}

std::vector<std::string_view> Schedule::order() {
    std::vector<std::string_view> out;
    // The build error is dropped, so an empty result can mean a failed build or a schedule without
    // systems. After a failure dirty_ stays set and the next call tries again.
    if (dirty_ && !build()) return out;
    for (std::uint32_t i : order_) out.push_back(systems_[i].system->name);
    return out;
}

// Works from the recorded sets, so it needs no build, and it leaves dirty_ alone because the order
// does not depend on the functions. Systems added later are not wrapped, and a second call wraps
// the wrapped functions again.
std::size_t Schedule::wrap_systems_in_set(SystemSet set,
                                         const std::function<SystemFn(std::string_view, SystemFn)>& wrap) {
    check_not_running("wrapping systems");
    std::size_t n = 0;
    for (Entry& e : systems_) {
        if (!in_set(e.system->name, set)) continue;
        e.system->fn = wrap(e.system->name, std::move(e.system->fn));
        ++n;
    }
    return n;
}

// Searches upwards from the system's own sets through their parents. An unknown system is in no
// set.
bool Schedule::in_set(std::string_view system, SystemSet set) const {
    const auto entry = std::find_if(systems_.begin(), systems_.end(), [&](const Entry& e) { return e.system->name == system; });
    if (entry == systems_.end()) return false;
    std::vector<std::uint32_t> stack;
    for (const SystemSet& s : entry->sets) stack.push_back(set_index_.at(s.name));
    // Besides saving repeated work, this ends the walk when sets are nested in a cycle, which can
    // be the case here because only build() checks for that.
    std::vector<bool> seen(sets_.size(), false);
    while (!stack.empty()) {
        const std::uint32_t s = stack.back();
        stack.pop_back();
        if (seen[s]) continue;
        seen[s] = true;
        if (sets_[s].set == set) return true;
        for (const SystemSet& p : sets_[s].parents) stack.push_back(set_index_.at(p.name));
    }
    return false;
}

std::unexpected<base::Error> Schedule::build_error(std::string_view what) const {
    return base::fail(base::ErrorKind::InvalidArgument, fmt::format("schedule {}: {}", label_.name, what));
}

// The keys are views of the names held in systems_, so the map must not outlive those entries.
// Names have to be unique because ordering targets refer to systems by name alone.
base::Result<std::unordered_map<std::string_view, std::uint32_t>> Schedule::index_systems() const {
    std::unordered_map<std::string_view, std::uint32_t> by_name;
    for (std::uint32_t i = 0; i < systems_.size(); ++i) {
        if (!by_name.emplace(systems_[i].system->name, i).second)
            return build_error(fmt::format("system {} added twice", systems_[i].system->name));
    }
    return by_name;
}

Schedule::SetLists Schedule::set_parents() const {
    SetLists parents(sets_.size());
    for (std::uint32_t s = 0; s < sets_.size(); ++s)
        for (const SystemSet& p : sets_[s].parents) parents[s].push_back(set_index_.at(p.name));
    return parents;
}

// A depth-first walk along the parent links. Grey sets are on the current path and black ones are
// finished, so reaching a grey parent means the path has closed on itself.
base::Status Schedule::check_set_nesting(const SetLists& parents) const {
    const auto set_count = static_cast<std::uint32_t>(sets_.size());
    enum : std::uint8_t { White, Grey, Black };
    std::vector<std::uint8_t> colour(set_count, White);
    std::vector<std::uint32_t> path;
    std::function<bool(std::uint32_t)> visit = [&](std::uint32_t s) {
        colour[s] = Grey;
        path.push_back(s);
        for (std::uint32_t p : parents[s]) {
            if (colour[p] == Grey) {
                // The repeated set is added a second time, and the path is left unpopped on
                // failure, so that the caller below can read the cycle from it.
                path.push_back(p);
                return false;
            }
            if (colour[p] == White && !visit(p)) return false;
        }
        path.pop_back();
        colour[s] = Black;
        return true;
    };
    for (std::uint32_t s = 0; s < set_count; ++s) {
        if (colour[s] != White || visit(s)) continue;
        // Cuts off the sets that only led to the cycle: a path of X, A, B, A is reported as "A in
        // B in A".
        const auto start = std::find(path.begin(), path.end(), path.back());
        std::string text;
        for (auto it = start; it != path.end(); ++it)
            text += fmt::format("{}{}", it == start ? "" : " in ", sets_[*it].set.name);
        return build_error("sets nested in a cycle: " + text);
    }
    return {};
}

// Walks up from each system, so a set also lists the members of sets nested in it, in ascending
// system index. A set reached by two routes counts once.
Schedule::SetLists Schedule::set_members(const SetLists& parents) {
    const auto n = static_cast<std::uint32_t>(systems_.size());
    const auto set_count = static_cast<std::uint32_t>(sets_.size());
    SetLists members(set_count);
    guarded_by_.assign(n, {});
    for (std::uint32_t i = 0; i < n; ++i) {
        std::vector<std::uint32_t> stack;
        for (const SystemSet& s : systems_[i].sets) stack.push_back(set_index_.at(s.name));
        std::vector<bool> seen(set_count, false);
        while (!stack.empty()) {
            const std::uint32_t s = stack.back();
            stack.pop_back();
            if (seen[s]) continue;
            seen[s] = true;
            members[s].push_back(i);
            for (std::uint32_t p : parents[s]) stack.push_back(p);
        }
        // Going by set index means the guarding sets are checked in the order they were first
        // named, not from outer to inner.
        for (std::uint32_t s = 0; s < set_count; ++s)
            if (seen[s] && !sets_[s].conditions.empty()) guarded_by_[i].push_back(s);
    }
    return members;
}

// Returns the edges sorted and without duplicates. Optional targets that name nothing are
// described in absent; the first required one that is missing ends the work with an error.
base::Result<std::vector<Schedule::Edge>> Schedule::ordering_edges(
    const std::unordered_map<std::string_view, std::uint32_t>& by_name, const SetLists& members,
    std::vector<std::string>& absent) const {
    // Each set is two nodes after the systems (set s starts at node n + 2s and ends at the
    // next), with its members and nested sets between them, so an ordering passes through
    // a set that holds no system (A before B before C orders A before C) as it does
    // through one that does.
    const SetLists parents = set_parents();
    const auto n = static_cast<std::uint32_t>(systems_.size());
    // With 3 systems and 2 sets, set 0 has nodes 3 and 4, set 1 has nodes 5 and 6, and the graph
    // has 7 nodes.
    const auto start_of = [n](std::uint32_t s) { return n + 2 * s; };
    const auto end_of = [n](std::uint32_t s) { return n + 2 * s + 1; };
    std::vector<Edge> edges = chain_edges_;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Direct sets are enough here, since the nesting edges below carry a system's place on to
        // the outer sets.
        for (const SystemSet& set : systems_[i].sets) {
            const std::uint32_t s = set_index_.at(set.name);
            edges.push_back({start_of(s), i});
            edges.push_back({i, end_of(s)});
        }
    }
    for (std::uint32_t s = 0; s < sets_.size(); ++s) {
        for (std::uint32_t p : parents[s]) {
            // The inner set's span lies within the outer one's. With 3 systems and set 1 nested in
            // set 0, the edges are 3 to 5 and 6 to 4.
            edges.push_back({start_of(p), start_of(s)});
            edges.push_back({end_of(s), end_of(p)});
        }
        // Only an empty set needs this: through one with members the path runs through them.
        if (members[s].empty()) edges.push_back({start_of(s), end_of(s)});
    }
    // The nodes a target stands for, first and last; none when it names nothing here.
    struct Ends {
        std::uint32_t first;
        std::uint32_t last;
    };
    auto find = [&](const OrderTarget& t) -> std::optional<Ends> {
        if (t.is_set) {
            auto it = set_index_.find(t.name);
            if (it == set_index_.end()) return std::nullopt;
            return Ends{start_of(it->second), end_of(it->second)};
        }
        auto it = by_name.find(t.name);
        if (it == by_name.end()) return std::nullopt;
        return Ends{it->second, it->second};
    };
    // `who` is ordered before or after each target.
    auto order_all = [&](std::string_view who, Ends self, const std::vector<OrderTarget>& targets,
                         bool before) -> base::Status {
        for (const OrderTarget& t : targets) {
            const std::optional<Ends> to = find(t);
            if (!to && !t.optional) {
                return build_error(fmt::format("{} is ordered {} {} {}, which is not in this schedule", who,
                                               before ? "before" : "after", t.is_set ? "set" : "system", t.name));
            }
            if (!to) {
                absent.push_back(fmt::format("{} {} {} {}", who, before ? "before" : "after", t.is_set ? "set" : "system", t.name));
                continue;
            }
            // Joining the end of one side to the start of the other orders whole sets with a
            // single edge. With 3 systems, set 0 before set 1 gives 4 to 5, and system 2 after set
            // 0 gives 4 to 2.
            edges.push_back(before ? Edge{self.last, to->first} : Edge{to->last, self.first});
        }
        return {};
    };
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::string who = "system " + systems_[i].system->name;
        if (auto s = order_all(who, {i, i}, systems_[i].before, true); !s) return std::unexpected(s.error());
        if (auto s = order_all(who, {i, i}, systems_[i].after, false); !s) return std::unexpected(s.error());
    }
    for (std::uint32_t s = 0; s < sets_.size(); ++s) {
        const std::string who = fmt::format("set {}", sets_[s].set.name);
        const Ends self{start_of(s), end_of(s)};
        if (auto r = order_all(who, self, sets_[s].before, true); !r) return std::unexpected(r.error());
        if (auto r = order_all(who, self, sets_[s].after, false); !r) return std::unexpected(r.error());
    }
    // unique() drops only neighbouring duplicates, hence the sort. "A before B" together with "B
    // after A" leaves one edge.
    std::sort(edges.begin(), edges.end(), [](Edge a, Edge b) { return a.from != b.from ? a.from < b.from : a.to < b.to; });
    edges.erase(std::unique(edges.begin(), edges.end(), [](Edge a, Edge b) { return a.from == b.from && a.to == b.to; }),
                edges.end());
    return edges;
}

base::Result<std::vector<std::uint32_t>> Schedule::sorted_order(const std::vector<Edge>& edges) const {
    const auto n = static_cast<std::uint32_t>(systems_.size());
    const auto nodes = static_cast<std::uint32_t>(n + 2 * sets_.size());
    std::vector<std::vector<std::uint32_t>> next(nodes);
    std::vector<std::vector<std::uint32_t>> prev(nodes);
    std::vector<std::uint32_t> indegree(nodes, 0);
    for (const Edge& e : edges) {
        next[e.from].push_back(e.to);
        prev[e.to].push_back(e.from);
        ++indegree[e.to];
    }

    // Kahn's algorithm; among the ready systems the one added first goes first. A set's
    // nodes are passed as soon as they are ready, so the order of the systems is what
    // their order alone gives.
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> ready;
    std::vector<std::uint32_t> passing;
    auto mark_ready = [&](std::uint32_t v) {
        if (v < n) ready.push(v);
        else passing.push_back(v);
    };
    for (std::uint32_t v = 0; v < nodes; ++v)
        if (indegree[v] == 0) mark_ready(v);
    std::vector<std::uint32_t> order;
    order.reserve(n);
    std::uint32_t done = 0;
    while (!passing.empty() || !ready.empty()) {
        std::uint32_t v = 0;
        // Set nodes go first because they may release a system added earlier than those waiting.
        // Take system 0 in a set and system 1 in none: at the start only system 1 and the set's
        // start node are ready, and passing the node first lets system 0 run ahead of 1.
        if (!passing.empty()) {
            v = passing.back();
            passing.pop_back();
        } else {
            v = ready.top();
            ready.pop();
            order.push_back(v);
        }
        ++done;
        for (std::uint32_t w : next[v])
            if (--indegree[w] == 0) mark_ready(w);
    }
    // done counts set nodes too, so a cycle made of sets alone is caught although no system is
    // missing from the order.
    if (done == nodes) return order;

    // Every node left has a predecessor that is left too: walk back until one repeats.
    std::uint32_t v = 0;
    while (indegree[v] == 0) ++v;
    std::vector<std::uint32_t> walk;
    std::vector<std::int64_t> seen_at(nodes, -1);
    while (seen_at[v] < 0) {
        seen_at[v] = static_cast<std::int64_t>(walk.size());
        walk.push_back(v);
        // A count above zero means some predecessor was not processed, and that one's own count is
        // above zero as well, so the search finds a node.
        v = *std::find_if(prev[v].begin(), prev[v].end(), [&](std::uint32_t p) { return indegree[p] > 0; });
    }
    // The cycle in run order, by name: its systems, a set where it passes from the set's start
    // straight to its end, which only a set that holds no system lets it do, and a set it enters
    // by its ordering into a set nested in it, or leaves by its ordering out of one, with no
    // system of its own on the way: that set's ordering closes the loop as much as the inner one's.
    // (Only nesting joins two starts or two ends; an ordering enters a start and leaves an end.)
    std::vector<std::uint32_t> cycle{v};
    // The walk went against the edges, so it is read from its end, stopping at the first visit to
    // v. For a walk of 5, 2, 7, 4 that returns to 2, the cycle is 2, 4, 7, and 5 is left out.
    for (auto k = static_cast<std::int64_t>(walk.size()) - 1; k > seen_at[v]; --k)
        cycle.push_back(walk[static_cast<std::size_t>(k)]);
    const auto is_start = [n](std::uint32_t node) { return node >= n && (node - n) % 2 == 0; };
    const auto is_end = [n](std::uint32_t node) { return node >= n && (node - n) % 2 == 1; };
    std::vector<std::string> names;
    for (std::size_t k = 0; k < cycle.size(); ++k) {
        const std::uint32_t node = cycle[k];
        // These two hide the adjacency lists of the same names. The indices wrap around, so in a
        // cycle of one node, a system ordered before itself, the node is its own neighbour on both
        // sides.
        const std::uint32_t next = cycle[(k + 1) % cycle.size()];
        const std::uint32_t prev = cycle[(k + cycle.size() - 1) % cycle.size()];
        const bool named = is_start(node) ? next == node + 1 || (is_start(next) && !is_start(prev))
                                          : is_end(node) && is_end(prev) && !is_end(next);
        if (node < n) {
            names.push_back(systems_[node].system->name);
        } else if (named) {
            // Both nodes of a set halve to its index: with 3 systems, nodes 5 and 6 both give set
            // 1.
            names.push_back(fmt::format("set {}", sets_[(node - n) / 2].set.name));
        }
    }
    std::string text;
    for (const std::string& name : names) text += name + " -> ";
    // The first name is repeated to close the loop, as in "A -> B -> A".
    return build_error("systems ordered in a cycle: " + text + (names.empty() ? std::string("?") : names.front()));
}

base::Status Schedule::build() {
    auto by_name = index_systems();
    if (!by_name) return std::unexpected(by_name.error());
    const SetLists parents = set_parents();
    if (auto nested = check_set_nesting(parents); !nested) return nested;
    const SetLists members = set_members(parents);
    std::vector<std::string> absent;
    auto edges = ordering_edges(*by_name, members, absent);
    if (!edges) return std::unexpected(edges.error());
    auto order = sorted_order(*edges);
    if (!order) return std::unexpected(order.error());

    // The order is replaced only after each step has succeeded. A failed build keeps the old
    // order_ and leaves dirty_ set, so run() cannot go on with it.
    order_ = std::move(*order);
    absent_optional_ = std::move(absent);
    set_verdicts_.assign(sets_.size(), Verdict::Unknown);
    dirty_ = false;
    return {};
}

// Set conditions come before the system's own, which are not evaluated when a set has failed.
bool Schedule::condition_passes(World& world, std::uint32_t i) {
    for (std::uint32_t s : guarded_by_[i]) {
        Verdict& v = set_verdicts_[s];
        if (v == Verdict::Unknown) {
            // Evaluated once per run, when its first member comes up, so a
            // condition sees what the systems ordered before the set did.
            bool pass = true;
            // evaluate() stands to the left of && so that the remaining conditions are still
            // evaluated after one fails; the other way round, a false pass would skip them.
            for (Condition& c : sets_[s].conditions) pass = world.evaluate(c) && pass;
            v = pass ? Verdict::Pass : Verdict::Fail;
        }
        // Sets later in the list stay Unknown here. They are evaluated when another member reaches
        // them, or not at all in this run.
        if (v == Verdict::Fail) return false;
    }
    bool pass = true;
    for (Condition& c : systems_[i].conditions) pass = world.evaluate(c) && pass;
    return pass;
}

void Schedule::run(World& world) {
    if (running_) fatal(fmt::format("schedule {} runs inside itself", label_.name));
    if (dirty_) {
        if (auto built = build(); !built) fatal(built.error().message);
    }
    running_ = true;
    // Verdicts last for one run only; without this reset the previous run's results would decide
    // this one.
    std::fill(set_verdicts_.begin(), set_verdicts_.end(), Verdict::Unknown);
    for (std::uint32_t i : order_) {
        if (condition_passes(world, i)) world.run(*systems_[i].system);
    }
    // running_ is still set while the leftover commands are applied, so a change to this schedule
    // made from there is refused too.
    world.apply_commands();
    running_ = false;
}

// Null when no schedule has the label. The list holds unique_ptrs and has no removal, so the
// pointer stays good as more schedules are added.
Schedule* Schedules::get(ScheduleLabel label) {
    auto it = index_.find(label.name);
    return it == index_.end() ? nullptr : list_[it->second].get();
}

Schedule& Schedules::entry(ScheduleLabel label) {
    if (Schedule* s = get(label)) return *s;
    insert(std::make_unique<Schedule>(label));
    // get() has just found nothing, so the insert succeeds and the new schedule is the last one.
    return *list_.back();
}

// Takes ownership either way: a schedule refused for its label is destroyed on return. The pointer
// must not be null, as its label is read first.
bool Schedules::insert(std::unique_ptr<Schedule> schedule) {
    const std::string_view name = intern_label(schedule->label().name);
    if (index_.contains(name)) return false;
    index_.emplace(name, list_.size());
    list_.push_back(std::move(schedule));
    return true;
}

}  // namespace engine
