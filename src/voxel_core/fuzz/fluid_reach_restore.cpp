// The reach fields of a level record as read from level.json: any document restores without
// failing, and what a restore keeps saves, restores and saves again to the same fields.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/reader.hpp"
#include "engine/log.hpp"
#include "voxel_core/fluid/reach_store.hpp"
#include "voxel_core/tests/reach_restore_host.hpp"

namespace {

namespace vf = voxel_core::fluid;

// A field absent from the document keeps its LevelReachJson default, so partial documents reach
// the restore as well.
vf::LevelReachJson fields_of(const base::json::Value& doc) {
    vf::LevelReachJson j;
    if (const auto* v = doc.find("river_net")) j.river_net = v->as_i64();
    if (const auto* v = doc.find("reach_ledger")) j.reach_ledger = *v;
    if (const auto* v = doc.find("river_faces")) j.river_faces = *v;
    if (const auto* v = doc.find("reaches")) j.reaches = *v;
    return j;
}

// Builds into a fresh state, so nothing carries over between calls except through the host. The
// snapshot reads the host's tick and queued entries after the build has run with it.
vf::LevelReachState restore_and_save(const vf::LevelReachState& stored, reach_fixture::FlatRiverHost& host) {
    vf::ReachState state;
    static_cast<void>(vf::reach_network_build(state, host, stored));
    return vf::reach_save_snapshot(state, host.tick, host.queued_due());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A static initialiser runs once per process, so logging is switched off on the first input
    // only.
    static const bool quiet = [] {
        engine::log::set_filter(engine::log::Filter(engine::log::Level::Off));
        return true;
    }();
    static_cast<void>(quiet);
    base::json::Limits limits;
    auto doc = base::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), limits);
    if (!doc) return 0;
    std::vector<std::string> lines;
    const vf::LevelReachState stored = vf::level_reach_from_json(fields_of(*doc), lines);
    reach_fixture::FlatRiverHost host;
    host.links = {{{0, 0, 2}, 0, 0}, {{1, 0, 5}, 1, 0}};
    const vf::LevelReachState first = restore_and_save(stored, host);
    std::vector<std::string> again_lines;
    const vf::LevelReachState read = vf::level_reach_from_json(vf::level_reach_to_json(first), again_lines);
    // Messages from the first read are ignored, as arbitrary input may cause them, but reading
    // back our own saved fields must give none.
    if (!again_lines.empty() || !vf::stored_reach_section_eq(read, first)) std::abort();
    reach_fixture::FlatRiverHost host2;
    host2.links = host.links;
    // The second restore gets a new host with the same links, so a difference comes from the saved
    // fields and not from state left in the first host.
    if (!vf::stored_reach_section_eq(restore_and_save(read, host2), first)) std::abort();
    return 0;
}
