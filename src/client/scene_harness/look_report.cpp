#include "client/scene_harness/look_report.hpp"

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
    if (!folder.ends_with(tail) || folder.size() == tail.size()) return false;
    const std::filesystem::path base = capture.parent_path().parent_path() / folder.substr(0, folder.size() - tail.size());
    return scenes::kit::preset_capture_path(base / file_name, file_name, arm) == capture;
}

double pixel_luminance(std::span<const std::uint8_t> pixels, std::size_t i) {
    static const std::array<double, 256> linear = linear_table();
    return luminance(linear[pixels[4 * i]], linear[pixels[4 * i + 1]], linear[pixels[4 * i + 2]]);
}

std::optional<std::uint16_t> LookBlockReader::block_at(glm::ivec3 cell) {
    const voxel_core::BlockPos p{cell.x, cell.y, cell.z};
    const voxel_core::ChunkPos c = voxel_core::chunk_pos_of(p);
    if (!valid_ || !(c == key_)) {
        valid_ = true;
        key_ = c;
        const auto it = world_->chunks.find(c);
        chunk_ = it == world_->chunks.end() ? nullptr : it->second.get();
    }
    if (chunk_ == nullptr) return std::nullopt;
    return chunk_->block_at(voxel_core::cell_index(voxel_core::local_pos_of(p)));
}

bool LookBlockReader::solid_at(glm::ivec3 cell) {
    const auto block = block_at(cell);
    return block && voxel_core::block_is_solid(*block);
}

scenes::kit::RayHit look_ray_walk(LookBlockReader& reader, glm::vec3 origin, glm::vec3 direction, float max_distance) {
    return scenes::kit::walk_cells(origin, direction, max_distance, [&](glm::ivec3 cell) { return reader.solid_at(cell); });
}

}  // namespace client::scene_harness
