#pragma once
// The near area of a view: the chunks of the columns within radius - 1 of its centre, the part
// a client that moved must have before anything farther is sent.
#include <cstdint>

namespace server::streaming {

// Chunks of the near area of a view of radius r: 8 layers times the columns (dx, dz), each in
// -12..=12, with dx*dx + dz*dz <= (r - 1)^2.
std::uint64_t inner(std::uint8_t radius);

}  // namespace server::streaming
