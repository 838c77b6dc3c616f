#pragma once
// Copy-on-write for the mirror's shared values: a value a job still holds is copied before the
// write; one held only by the mirror is written in place.
#include <memory>

#include "base/sole_owner.hpp"

namespace game::mirror {

// Values stored through share_value are made non-const, so writing the only holder's value in
// place is a write to a non-const object.
template <typename T, typename... Args>
std::shared_ptr<const T> share_value(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
}

template <typename T>
T& cow_mut(std::shared_ptr<const T>& value) {
    if (!base::sole_owner(value)) value = std::make_shared<T>(*value);
    return const_cast<T&>(*value);
}

}  // namespace game::mirror
