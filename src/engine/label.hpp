#pragma once
// Names of schedules and of system sets. Labels are cheap values compared by
// name; the fixed ones are constants, the made-up ones (a state's OnEnter) are
// interned so that their text lives as long as the process.
#include <string>
#include <string_view>

namespace engine {

// Returns a view of `text` that stays valid for the life of the process.
std::string_view intern_label(std::string_view text);

struct ScheduleLabel {
    std::string_view name;
    constexpr explicit ScheduleLabel(std::string_view n) : name(n) {}
    friend constexpr bool operator==(const ScheduleLabel& a, const ScheduleLabel& b) { return a.name == b.name; }
};

// A named group of systems that ordering and run conditions can refer to.
struct SystemSet {
    std::string_view name;
    constexpr explicit SystemSet(std::string_view n) : name(n) {}
    friend constexpr bool operator==(const SystemSet& a, const SystemSet& b) { return a.name == b.name; }
};

}  // namespace engine
