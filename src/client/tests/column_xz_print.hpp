#pragma once
// Failures of the autopilot's site tests name the column.
#include <ostream>

#include "client/autopilot/water_sites.hpp"

namespace client::autopilot {
inline void PrintTo(const ColumnXz& c, std::ostream* os) { *os << "(" << c.x << ", " << c.z << ")"; }
}  // namespace client::autopilot
