#pragma once
// Run conditions for systems and sets. Each condition keeps its own "last
// run", so resource_changed means: changed since this condition last looked.
#include "engine/state.hpp"
#include "engine/system.hpp"
#include "engine/world.hpp"

namespace engine {

template <typename T>
ConditionFn resource_exists() {
    return [](World& w) { return w.has_resource<T>(); };
}

template <typename T>
ConditionFn resource_changed() {
    return [](World& w) { return w.resource_changed<T>(); };
}

// True the first time it is evaluated only.
inline ConditionFn first_run() {
    return [ran = false](World&) mutable { return !std::exchange(ran, true); };
}

template <StateValue S>
ConditionFn in_state(S value) {
    return [value](World& w) {
        const State<S>* s = w.get_resource<State<S>>();
        return s && s->current == value;
    };
}

}  // namespace engine
