/*
 * Runs the asset families one after another, in the order of a fixed table, and times each of
 * them. The requested names are checked before any family starts, so a misspelt name writes
 * nothing. The first family that fails ends the run with its name put before the message; files of
 * earlier families stay on disk.
 */
#include "tools/asset_gen/generate.hpp"

#include <algorithm>
#include <array>

#include "tools/asset_gen/blocks.hpp"
#include "tools/asset_gen/models.hpp"
#include "tools/asset_gen/music.hpp"
#include "tools/asset_gen/sounds.hpp"
#include "tools/asset_gen/ui_art.hpp"

namespace tools::asset_gen {

namespace {

constexpr std::array<Family, 5> FAMILIES{{
    {"blocks", generate_blocks},
    {"models", generate_models},
    {"sound", generate_sounds},
    {"music", generate_music},
    {"ui", generate_ui},
}};

}  // namespace

std::span<const Family> families() { return FAMILIES; }

base::Result<std::vector<FamilyTime>> generate(const Output& out, std::span<const std::string> only,
                                               std::size_t workers) {
    for (const std::string& name : only) {
        if (std::none_of(FAMILIES.begin(), FAMILIES.end(), [&](const Family& f) { return f.name == name; })) {
            return base::fail(base::ErrorKind::InvalidArgument, "unknown asset family " + name);
        }
    }
    std::vector<FamilyTime> times;
    for (const Family& f : FAMILIES) {
        // The table is walked, not the request, so a name given twice still runs once.
        if (!only.empty() && std::find(only.begin(), only.end(), f.name) == only.end()) continue;
        const auto start = std::chrono::steady_clock::now();
        if (auto s = f.generate(out, workers); !s) {
            return base::fail(s.error().kind, std::string(f.name) + ": " + s.error().message);
        }
        times.push_back({std::string(f.name), std::chrono::steady_clock::now() - start});
    }
    return times;
}

}  // namespace tools::asset_gen
