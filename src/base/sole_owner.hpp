#pragma once
// Whether a shared value may be written in place: its holder is the only owner left, and what
// the owners that let go of it did (a job reading it on another thread) is over before the write.
#include <memory>

namespace base {

// use_count() is a relaxed read: seeing 1 says the other owners are gone but orders nothing, so
// a write in place could still meet a job's last reads of the value. A copy's count increment
// is an acquire-release read-modify-write in the standard library used here; it reads the count
// the last owner's release left, so that owner's reads happen before whatever follows.
template <class T>
bool sole_owner(const std::shared_ptr<T>& value) {
    if (value.use_count() != 1) return false;
    [[maybe_unused]] const std::shared_ptr<T> ordered = value;
    return true;
}

}  // namespace base
