// Creature region files as they are read from a world folder.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "life/herd_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto records = life::read_region_bytes(std::span<const std::uint8_t>(data, size));
    if (!records) return 0;
    // What decodes must encode back to a file that decodes to the same records.
    auto again = life::read_region_bytes(life::write_herds(*records));
    if (!again || *again != *records) std::abort();
    return 0;
}
