#pragma once
// What the walls and contact look checks share: the lines they report (each logged as it is
// made and kept for the caller), the verdict of one line, the linear luminance of a capture
// pixel, and the block ray walk through the scene world.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/glm.hpp>

#include "client/scenes/kit/grid_walk.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

enum class LookLevel : std::uint8_t { Info, Warning, Error };

struct LookLine {
    LookLevel level = LookLevel::Info;
    std::string text;
    friend bool operator==(const LookLine&, const LookLine&) = default;
};

// The lines of one check in order, and its failure texts.
struct LookReport {
    std::vector<LookLine> lines;
    std::vector<std::string> failures;
};

struct LookPassed {};
struct LookFailed {
    std::string text;
};
struct LookSkipped {
    std::string reason;
};
// None: the line is only logged.
using LookVerdict = std::optional<std::variant<LookPassed, LookFailed, LookSkipped>>;

// Logs a line at the level it is reported at and keeps it.
void add_look_line(LookReport& report, LookLevel level, std::string text);

// Passed or none: the line; failed: "<line> FAILED" as an error, its text joins the failures;
// skipped: "<line> SKIPPED: <reason>" as a warning, nothing joins.
void report_check(LookReport& report, std::string line, LookVerdict verdict);

// Whether the capture is itself the --disable `arm` capture of its scene (file `file_name`): it
// lies where the arm of its own folder would, or where the arm of the folder its folder's name
// names without "-<arm>" would (so out/scenes-blockvar is the arm of out/scenes, as the
// harness's reference runs lay them out).
bool is_arm_capture(const std::filesystem::path& capture, std::string_view file_name, std::string_view arm);

// The linear luminance of pixel i of RGBA8 bytes (alpha unread), from a table of the 256 byte values.
double pixel_luminance(std::span<const std::uint8_t> pixels, std::size_t i);

// The block cells of the scene world along many walks. The chunks last looked up are kept (every
// ray of a view starts in the eye's chunk and crosses the same few), so the chunk map is asked
// only for one not seen lately. An unloaded chunk reads as nothing.
class LookBlockReader {
public:
    explicit LookBlockReader(const game::mirror::ClientWorld& world) : world_(&world) {}
    std::optional<std::uint16_t> block_at(glm::ivec3 cell);
    bool solid_at(glm::ivec3 cell) {
        const glm::ivec3 r = cell - low_;
        if (static_cast<std::uint32_t>(r.x) < static_cast<std::uint32_t>(size_.x) &&
            static_cast<std::uint32_t>(r.y) < static_cast<std::uint32_t>(size_.y) &&
            static_cast<std::uint32_t>(r.z) < static_cast<std::uint32_t>(size_.z))
            return solid_[static_cast<std::size_t>(r.x) + static_cast<std::size_t>(size_.x) * (static_cast<std::size_t>(r.z) + static_cast<std::size_t>(size_.z) * static_cast<std::size_t>(r.y))] != 0;
        return solid_from_chunks(cell);
    }
    // Reads every cell within `reach` of `centre` into a dense table once: the walks of a view
    // then test their cells there (the chunks' packed cells cost far more a read).
    void keep_around(glm::vec3 centre, float reach);

private:
    bool solid_from_chunks(glm::ivec3 cell);

    struct Seen {
        glm::ivec3 key{0};
        const voxel_core::Chunk* chunk = nullptr;
    };
    static constexpr std::size_t KEPT = 8;
    const voxel_core::Chunk* chunk_of(glm::ivec3 key);

    const game::mirror::ClientWorld* world_;
    std::array<Seen, KEPT> seen_{};
    std::size_t count_ = 0, next_ = 0;
    glm::ivec3 low_{0}, size_{0};
    std::vector<std::uint8_t> solid_;  // x innermost, then z, then y
};

// The walk of the look checks: it ends in the first solid cell (ids above the table count as
// solid; an unloaded chunk lets the ray pass) within `max_distance` along the normalised direction.
scenes::kit::RayHit look_ray_walk(LookBlockReader& reader, glm::vec3 origin, glm::vec3 direction, float max_distance);

}  // namespace client::scene_harness
