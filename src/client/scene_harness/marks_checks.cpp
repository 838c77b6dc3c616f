/*
 * Lists the fixed ground marks and measures in a capture whether the footprints among them darken
 * their surface. marks_check walks the list from marks_fixture, projects one point in each
 * footprint and one beside it through the camera, and compares the mean luma around the two. The
 * relative drops are gathered per surface and judged by their median, so a few badly read prints
 * do not decide the result. A point that cannot be read ends the check at once with its error.
 */
#include "client/scene_harness/marks_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>

namespace client::scene_harness {
namespace {

constexpr std::uint16_t SAND = 4, SNOW = 11;

std::string out_of_frame(glm::vec3 p) { return fmt::format("[{}, {}, {}] is out of the frame", p.x, p.y, p.z); }

// Adds the lumas of the five pixels x-2..x+2 of row y.
double row_luma_sum(std::span<const std::uint8_t> image, std::uint32_t width, std::int32_t x, std::int32_t y, double sum) {
    // No bounds test here: projected_patch_luma has already kept the patch inside the image and
    // checked the byte count.
    for (std::int32_t dx = -2; dx <= 2; ++dx) {
        const std::size_t i = 4 * (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x + dx));
        sum += luma(image[i], image[i + 1], image[i + 2]);
    }
    return sum;
}

}  // namespace

std::vector<MarkSpot> marks_fixture() {
    std::vector<MarkSpot> out;
    // floor is needed for the negative side: -1.62 belongs to cell -2, while a bare cast would
    // give -1.
    const auto cell = [](float x, float z) {
        return glm::ivec3(static_cast<int>(std::floor(x)), 64, static_cast<int>(std::floor(z)));
    };
    for (const auto& [side, block, surface] : {std::array{-1, int{SAND}, 0}, std::array{1, int{SNOW}, 1}}) {
        for (int i = 0; i < 7; ++i) {
            // Sand steps start at the outer foot, snow at the inner one.
            const bool even = i % 2 == 0;
            const float x = side < 0 ? (even ? -1.62f : -1.38f) : (even ? 1.38f : 1.62f);
            // The steps run from z = 0.3 for i = 0 to z = -3.9 for i = 6.
            const float z = 0.3f - 0.7f * static_cast<float>(i);
            out.push_back({x, z, cell(x, z), 0.0f, static_cast<std::uint16_t>(block), 0, static_cast<std::uint8_t>(surface)});
        }
        const float x = 3.75f * static_cast<float>(side);
        out.push_back({x, -1.5f, cell(x, -1.5f), 0.4f, static_cast<std::uint16_t>(block), 1, static_cast<std::uint8_t>(surface)});
        out.push_back({x, -3.5f, cell(x, -3.5f), 1.1f, static_cast<std::uint16_t>(block), 2, static_cast<std::uint8_t>(surface)});
    }
    return out;
}

std::expected<double, std::string> projected_patch_luma(std::span<const std::uint8_t> image, std::uint32_t width,
                                                        std::uint32_t height, const CaptureCamera& camera, glm::vec3 p) {
    const glm::vec3 v = glm::inverse(camera.rotation) * (p - camera.translation);
    // The camera looks along -z, so a visible point has a negative v.z. The negated comparison
    // also turns away NaN.
    if (!(v.z <= -0.1f) || width == 0 || height == 0) return std::unexpected(out_of_frame(p));
    // Half the visible height at the point's depth. A point on the axis lands at (w / 2, h / 2),
    // and py is flipped because row 0 is the top.
    const float a = -v.z * TAN_HALF_FOV;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float px = (v.x / (a * w / h) + 1.0f) * 0.5f * w;
    const float py = (1.0f - v.y / a) * 0.5f * h;
    // Keeps the casts to 32-bit integers below in range; converting a larger float would be
    // undefined.
    if (!std::isfinite(px) || !std::isfinite(py) || std::fabs(px) > 1e9f || std::fabs(py) > 1e9f)
        return std::unexpected(out_of_frame(p));
    const auto bx = static_cast<std::int32_t>(px), by = static_cast<std::int32_t>(py);
    // For a width of 100 this allows bx from 2 to 97, so the patch spans 0 to 99 at most. The
    // 64-bit subtraction keeps a width under 2 from wrapping.
    if (!(bx > 1 && by > 1 && bx < static_cast<std::int64_t>(width) - 2 && by < static_cast<std::int64_t>(height) - 2))
        return std::unexpected(out_of_frame(p));
    if (image.size() < 4ull * width * height) return std::unexpected(fmt::format("image of {} bytes < {} x {}", image.size(), width, height));
    double sum = 0.0;
    for (std::int32_t dy = -2; dy <= 2; ++dy) sum = row_luma_sum(image, width, bx, by + dy, sum);
    return sum / 25.0;
}

std::optional<std::string> marks_check(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                       std::uint32_t height, const CaptureCamera& camera, std::vector<std::string>& info) {
    if (scene == "marks") {
        std::vector<double> drops[2];
        for (const MarkSpot& m : marks_fixture()) {
            if (m.kind != 0) continue;
            const glm::quat q = glm::angleAxis(m.yaw, glm::vec3(0.0f, 1.0f, 0.0f));
            const glm::vec3 forward = q * glm::vec3(0.0f, 0.0f, -1.0f), right = q * glm::vec3(1.0f, 0.0f, 0.0f);
            // Placed on the top face of the cell, slightly forward along the foot's heading.
            const glm::vec3 at = glm::vec3(m.x, static_cast<float>(m.cell.y + 1), m.z) + 0.056f * forward;
            // The ground beside it, towards the nearer side of its block.
            const float side = m.x - std::floor(m.x) >= 0.5f ? 1.0f : -1.0f;
            // The side keeps the reference on the same block: x = -1.62 moves to -1.97 and x =
            // -1.38 to -1.03, both in cell -2.
            const glm::vec3 beside = at + side * 0.35f * right;
            const auto a = projected_patch_luma(image, width, height, camera, at);
            if (!a) return a.error();
            const auto b = projected_patch_luma(image, width, height, camera, beside);
            if (!b) return b.error();
            // A print of 0.4 beside ground of 0.5 is a drop of 0.2. The floor prevents a division
            // by zero on black ground.
            drops[m.surface == 0 ? 0 : 1].push_back(1.0 - *a / std::max(*b, 1e-6));
        }
        if (drops[0].empty() || drops[1].empty()) return std::string("marks: no footprint on one of the surfaces");
        double median[2];
        for (int s = 0; s < 2; ++s) {
            std::ranges::sort(drops[s]);
            // Seven prints per surface make this the fourth smallest drop; the emptiness test
            // above keeps the index valid.
            median[s] = drops[s][drops[s].size() / 2];
        }
        if (median[0] < FOOTPRINT_MIN_DROP || median[1] < FOOTPRINT_MIN_DROP)
            return fmt::format("marks: footprint luma drop sand {:.3f}, snow {:.3f} < {}", median[0], median[1], FOOTPRINT_MIN_DROP);
        info.push_back(fmt::format("scene {}: footprint luma drop sand {:.3f}, snow {:.3f} (min {})", scene, median[0], median[1],
                                   FOOTPRINT_MIN_DROP));
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace client::scene_harness
