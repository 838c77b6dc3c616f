#pragma once
// Cryptographically secure random bytes from the operating system.
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace platform {

// Fills all of out, blocking only until the system's pool is first seeded.
base::Status random_bytes(std::span<std::uint8_t> out);

base::Result<std::uint64_t> random_u64();

}  // namespace platform
