#pragma once
// App states. State<S> holds the current value of an enum S; a system asks
// for a change by setting NextState<S>. The change happens in the
// StateTransition stage: OnExit(old) runs, the value changes, OnEnter(new)
// runs. The initial value is entered at the first StateTransition.
#include <optional>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "engine/label.hpp"
#include "engine/type_id.hpp"
#include "engine/world.hpp"

namespace engine {

template <typename S>
concept StateValue = std::is_enum_v<S>;

template <StateValue S>
struct State {
    S current;
};

template <StateValue S>
struct NextState {
    std::optional<S> pending;
    void set(S s) { pending = s; }
};

namespace detail {
template <StateValue S>
ScheduleLabel state_label(std::string_view kind, S s) {
    return ScheduleLabel(intern_label(
        fmt::format("{}({}={})", kind, type_name<S>(), static_cast<long long>(std::to_underlying(s)))));
}
}  // namespace detail

template <StateValue S>
ScheduleLabel on_enter(S s) {
    return detail::state_label("OnEnter", s);
}

template <StateValue S>
ScheduleLabel on_exit(S s) {
    return detail::state_label("OnExit", s);
}

// The StateTransition system of one state type.
template <StateValue S>
class ApplyStateTransition {
public:
    void operator()(World& world) {
        if (!entered_) {
            entered_ = true;
            world.run_schedule(on_enter(world.resource<State<S>>().current));
        }
        if (!world.resource<NextState<S>>().pending) return;
        const S target = *world.resource_mut<NextState<S>>().pending;
        world.resource_mut<NextState<S>>().pending.reset();
        const S current = world.resource<State<S>>().current;
        if (target == current) return;
        world.run_schedule(on_exit(current));
        world.resource_mut<State<S>>().current = target;
        world.run_schedule(on_enter(target));
    }

private:
    bool entered_ = false;
};

}  // namespace engine
