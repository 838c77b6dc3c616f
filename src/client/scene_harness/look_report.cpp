/*
 * Turns check verdicts into log and report lines, matches captures to the folder layout, and walks
 * block rays through loaded chunks. report_check passes each line through add_look_line, so the
 * log and the report carry the same text in the same order. LookBlockReader answers solid_at from
 * the dense box that keep_around filled and falls back to the chunk map outside it, with a small
 * ring of recent chunk lookups in between. Box and ring hold what was read at the time, so a
 * reader must not outlive a change to the world's chunks.
 */
#include "client/scene_harness/look_report.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "client/scene_harness/look_checks.hpp"
#include "client/scenes/kit/capture.hpp"
#include "engine/log.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG = "client::scenes::looks::checks";

std::array<double, 256> linear_table() {
    std::array<double, 256> t{};
    for (std::size_t b = 0; b < t.size(); ++b) t[b] = linear_channel(static_cast<std::uint8_t>(b));
    return t;
}

}  // namespace

void add_look_line(LookReport& report, LookLevel level, std::string text) {
    switch (level) {
        case LookLevel::Info: engine::log::info(LOG, "{}", text); break;
        case LookLevel::Warning: engine::log::warn(LOG, "{}", text); break;
        case LookLevel::Error: engine::log::error(LOG, "{}", text); break;
    }
    // The move comes last because the log calls above still read the text.
    report.lines.push_back({level, std::move(text)});
}

void report_check(LookReport& report, std::string line, LookVerdict verdict) {
    if (!verdict || std::holds_alternative<LookPassed>(*verdict)) {
        add_look_line(report, LookLevel::Info, std::move(line));
    } else if (auto* failed = std::get_if<LookFailed>(&*verdict)) {
        add_look_line(report, LookLevel::Error, line + " FAILED");
        report.failures.push_back(std::move(failed->text));
    } else {
        add_look_line(report, LookLevel::Warning, line + " SKIPPED: " + std::get<LookSkipped>(*verdict).reason);
    }
}

bool is_arm_capture(const std::filesystem::path& capture, std::string_view file_name, std::string_view arm) {
    if (scenes::kit::preset_capture_path(capture, file_name, arm) == capture) return true;
    const std::string folder = capture.parent_path().filename().string();
    const std::string tail = fmt::format("-{}", arm);
    // The size test turns away a folder named just "-<arm>", which would leave no base name. For
    // arm "blockvar", folder "scenes-blockvar" gives the base "scenes" beside it.
    if (!folder.ends_with(tail) || folder.size() == tail.size()) return false;
    const std::filesystem::path base = capture.parent_path().parent_path() / folder.substr(0, folder.size() - tail.size());
    return scenes::kit::preset_capture_path(base / file_name, file_name, arm) == capture;
}

double pixel_luminance(std::span<const std::uint8_t> pixels, std::size_t i) {
    // Built on the first call and shared by later ones. Pixel i needs 4 * i + 2 below the span's
    // size, which is not tested here.
    static const std::array<double, 256> linear = linear_table();
    return luminance(linear[pixels[4 * i]], linear[pixels[4 * i + 1]], linear[pixels[4 * i + 2]]);
}

const voxel_core::Chunk* LookBlockReader::chunk_of(glm::ivec3 key) {
    for (std::size_t i = 0; i < count_; ++i)
        if (seen_[i].key == key) return seen_[i].chunk;
    const auto it = world_->chunks.find({key.x, key.y, key.z});
    const voxel_core::Chunk* chunk = it == world_->chunks.end() ? nullptr : it->second.get();
    // A missing chunk is remembered as null too, so repeated cells in it cost no map lookup. After
    // eight misses the oldest slot is overwritten; hits do not renew a slot.
    seen_[next_] = {key, chunk};
    next_ = (next_ + 1) % KEPT;
    count_ = std::min(count_ + 1, KEPT);
    return chunk;
}

std::optional<std::uint16_t> LookBlockReader::block_at(glm::ivec3 cell) {
    // The shift rounds down and the mask below wraps, so x = -1 lies in chunk -1 at local
    // CHUNK_SIZE - 1.
    const glm::ivec3 key = cell >> voxel_core::CHUNK_SHIFT;
    const voxel_core::Chunk* chunk = chunk_of(key);
    if (chunk == nullptr) return std::nullopt;
    const glm::ivec3 local = cell & (voxel_core::CHUNK_SIZE - 1);
    return chunk->block_at(voxel_core::cell_index(static_cast<std::uint32_t>(local.x), static_cast<std::uint32_t>(local.y),
                                                  static_cast<std::uint32_t>(local.z)));
}

bool LookBlockReader::solid_from_chunks(glm::ivec3 cell) {
    const auto block = block_at(cell);
    return block && voxel_core::block_is_solid(*block);
}

void LookBlockReader::keep_around(glm::vec3 centre, float reach) {
    // A zero size makes solid_at's range tests fail, so a refused centre or reach leaves the
    // reader working from the chunks.
    size_ = glm::ivec3(0);
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z) || !(reach >= 0.0f)) return;
    // One spare cell on each side: centre 0.5 with reach 2 covers cells -3 to 3.
    const glm::ivec3 low = glm::ivec3(glm::floor(centre - reach)) - 1, high = glm::ivec3(glm::floor(centre + reach)) + 1;
    const glm::ivec3 size = high - low + 1;
    solid_.resize(static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y) * static_cast<std::size_t>(size.z));
    std::size_t i = 0;
    // The nesting must match the index solid_at computes: x innermost, then z, then y.
    for (std::int32_t y = low.y; y <= high.y; ++y)
        for (std::int32_t z = low.z; z <= high.z; ++z)
            for (std::int32_t x = low.x; x <= high.x; ++x) solid_[i++] = solid_from_chunks({x, y, z}) ? 1 : 0;
    low_ = low;
    size_ = size;
}

scenes::kit::RayHit look_ray_walk(LookBlockReader& reader, glm::vec3 origin, glm::vec3 direction, float max_distance) {
    return scenes::kit::walk_cells(origin, direction, max_distance, [&](glm::ivec3 cell) { return reader.solid_at(cell); });
}

}  // namespace client::scene_harness
