// Reach keys as the world file stores them: any text either parses to a key that writes back to
// the same key, or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/reader.hpp"
#include "voxel_core/worldgen/water.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto doc = base::json::parse(text);
    if (!doc) return 0;
    const auto id = voxel_core::worldgen::reach_id_from_json(*doc);
    if (!id) return 0;
    const auto again = voxel_core::worldgen::reach_id_from_json(voxel_core::worldgen::reach_id_to_json(*id));
    if (!again || !(*again == *id)) std::abort();
    return 0;
}
