#pragma once
// What the world's saves report: the edited chunks found at open, the outcome of the final
// save and the failed writes of the run. Written into the metrics report as "world".
#include <cstdint>
#include <string>

namespace server::persistence {

struct WorldPersistStats {
    std::uint64_t loaded_edited_chunks = 0;
    std::string loaded_edited_hash;
    bool saved = false;    // the final save succeeded
    double save_ms = 0.0;  // the final region save
    std::uint64_t edited_chunks = 0;
    std::string edited_hash;
    std::uint32_t save_errors = 0;  // every failed region, level.json and objects.json write
};

}  // namespace server::persistence
