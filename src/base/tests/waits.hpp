#pragma once
// How long a test waits for another process or thread before it gives up.
#include <chrono>

namespace test_waits {

// Long enough for a loaded 8-core machine running the whole suite at once; a wait whose
// condition holds returns as soon as it does, so only a failing test pays for it.
inline constexpr std::chrono::seconds LIMIT{60};

}  // namespace test_waits
