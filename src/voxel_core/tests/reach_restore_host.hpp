#pragma once
// A flat-river world for the reach restore: fixed links, tables of five stages over one column per
// piece, and a record of what the restore asked of it.
#include <map>
#include <set>
#include <vector>

#include "voxel_core/fluid/reach_store.hpp"

namespace reach_fixture {

namespace vf = voxel_core::fluid;

class FlatRiverHost : public vf::ReachRestoreHost {
public:
    std::set<vf::ReachLink> links;
    std::uint64_t tick = 100;
    std::vector<vf::ReachId> materialised;
    std::map<vf::ReachId, std::uint8_t> stages;
    struct Job {
        std::vector<vf::ReachId> keys;
        std::uint64_t not_before = 0;
        std::uint64_t due = 0;
    };
    std::vector<Job> jobs;

    std::uint64_t seed() const override { return 1; }
    voxel_core::worldgen::WorldgenKind kind() const override { return voxel_core::worldgen::WorldgenKind::FlatRiver; }
    std::uint64_t current_tick() const override { return tick; }
    std::set<vf::ReachLink> held_links() const override { return links; }
    void materialise(const vf::ReachId& key) override { materialised.push_back(key); }
    std::map<vf::ReachId, vf::ReachTable> build_tables(const std::vector<vf::ReachId>& keys) override {
        std::map<vf::ReachId, vf::ReachTable> out;
        built_ += keys.size();
        for (const vf::ReachId& k : keys) {
            const std::int64_t n = 32 * 6912;
            out[k] = vf::ReachTable{std::vector<std::int64_t>{2 * n, n, n / 2, n / 4, n / 8},
                                    {vf::ReachColumn{k.ax, k.piece, {2 * n, n, n / 2, n / 4, n / 8}}}};
        }
        return out;
    }
    void stage_set(const vf::ReachId& key, std::uint8_t stage) override { stages[key] = stage; }
    // Tables here are built at once; the summary line reads these as measured.
    std::uint64_t pieces_built() const override { return built_; }
    double piece_us_sum() const override { return 2.5 * static_cast<double>(built_); }
    float table_us_max() const override { return 4.0f; }
    float batch_us_max() const override { return 30.0f; }
    void queue_table_jobs(const std::vector<vf::ReachId>& keys, std::uint64_t not_before, std::uint64_t due) override {
        jobs.push_back({keys, not_before, due});
    }

    std::uint64_t built_ = 0;

    // The due tick of the first queued job listing each key.
    std::map<vf::ReachId, std::uint64_t> queued_due() const {
        std::map<vf::ReachId, std::uint64_t> out;
        for (const Job& j : jobs) {
            for (const vf::ReachId& k : j.keys) out.emplace(k, j.due);
        }
        return out;
    }
};

}  // namespace reach_fixture
