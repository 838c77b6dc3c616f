#pragma once
// The time that starts each log line.
#include <chrono>
#include <string>

namespace engine::log {

// In UTC to the millisecond, rounded down: "2026-12-21T06:40:00.123Z".
std::string time_stamp(std::chrono::system_clock::time_point when);

}  // namespace engine::log
