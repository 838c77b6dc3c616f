// level.json, its queued and creatures sections, clock.json and objects.json from arbitrary bytes;
// whatever reads must write back and read again to the same values.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/persistence/level.hpp"
#include "server/persistence/object_store.hpp"
#include "server/persistence/world_open.hpp"

namespace sp = server::persistence;

namespace {

void check_level(std::string_view text) {
    auto level = sp::parse_level_json(text);
    // Both section readers run before the level is tested, so they meet the arbitrary bytes even
    // when the level itself is refused.
    auto queued = sp::parse_queued_section(text);
    auto creatures = sp::parse_level_creatures(text);
    if (!level) return;
    sp::LevelValues values;
    values.water = level->water;
    values.sea_base = level->sea_base;
    values.lake_net = level->lake_net;
    // The parsed level keys its lakes by text, LevelValues by the decoded key. One key that does
    // not decode ends the check, since the values could not be written in full.
    for (const auto& [key, v] : level->lakes) {
        auto k = sp::read_lake_key(key);
        if (!k) return;
        values.lakes[*k] = v;
    }
    // A refused section is treated like an absent one: both become nullopt and are written as no
    // section.
    const std::optional<sp::QueuedSection> q = queued ? *queued : std::nullopt;
    const std::optional<sp::LevelCreatures> c = creatures ? *creatures : std::nullopt;
    auto written = sp::write_level_json(level->seed, level->worldgen, level->rules.fire_spread, level->rules.creatures,
                                        values, level->cloud_seed.value_or(0), level->clock, q, c);
    // Values that were just read must be writable. The abort is what the fuzzer registers as a
    // crash.
    if (!written) std::abort();
    auto again = sp::parse_level_json(*written);
    if (!again || again->seed != level->seed || again->worldgen != level->worldgen || again->rules != level->rules ||
        again->sea_base != level->sea_base || again->lake_net != level->lake_net || again->clock != level->clock ||
        again->water != level->water) {
        std::abort();
    }
    // The written text must be readable here even if the input's own section was refused; in that
    // case q is nullopt and the section must read back as absent.
    auto q_again = sp::parse_queued_section(*written);
    if (!q_again || *q_again != q) std::abort();
    auto c_again = sp::parse_level_creatures(*written);
    if (!c_again || *c_again != c) std::abort();
}

// Loads, writes and loads again. by_chunk and support are compared along with by_id, so the second
// load must arrive at the same lookups from the written records, and next_id must survive too.
void check_objects(std::string_view text) {
    sp::WorldObjects objects;
    sp::ObjectState state;
    if (!sp::load_objects_text("objects.json", text, objects, state)) return;
    const auto written = sp::objects_json_text(sp::collect_object_records(objects, state.next_id));
    sp::WorldObjects back;
    sp::ObjectState back_state;
    if (!sp::load_objects_text("objects.json", written, back, back_state) || back.by_id != objects.by_id ||
        back.by_chunk != objects.by_chunk || back_state.next_id != state.next_id ||
        back_state.support != state.support) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_level(text);
    (void)sp::parse_clock_json(text);
    check_objects(text);
    return 0;
}
