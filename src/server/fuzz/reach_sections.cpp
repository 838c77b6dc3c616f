// The river reach sections of level.json from arbitrary bytes: the document goes to every one
// of the section readers, and its members to the reader of all four.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/reader.hpp"
#include "server/persistence/reach_sections.hpp"

namespace sp = server::persistence;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto doc = base::json::parse(text);
    if (!doc) return 0;
    (void)sp::reach_id_read(*doc);
    (void)sp::stored_record_read(*doc);
    (void)sp::ledger_read(*doc);
    (void)sp::stored_faces_read(*doc, 4096);
    (void)sp::stored_reaches_read(*doc, 4096);
    sp::WaterSections water;
    if (const auto* v = doc->find("reaches")) water.reaches = *v;
    if (const auto* v = doc->find("reach_ledger")) water.reach_ledger = *v;
    if (const auto* v = doc->find("river_faces")) water.river_faces = *v;
    const auto read = sp::read_reach_sections(water);
    // What reads once reads the same again.
    if (read) {
        const auto again = sp::read_reach_sections(water);
        if (!again || *again != *read) std::abort();
    }
    return 0;
}
