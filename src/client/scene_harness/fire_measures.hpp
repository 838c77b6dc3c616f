#pragma once
// The measures the fire check families share: luma in display and linear terms, the mask of the
// pixels fire made bright (a capture against the same view without fire effects), growing a mask,
// its blobs, percentiles, the pixel rectangle of a world box, where masked pixels' rays meet a
// plane, the world's burning cells and a block ray walk that can stop at fire. All pure.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/fire_checks.hpp"

namespace client::scene_harness {

// (0.2126 R + 0.7152 G + 0.0722 B) / 255 of the pixel at `px`, the weights in single precision.
// Inline: the sequence families take it of millions of samples.
inline double fire_luma(const std::uint8_t* px) {
    constexpr double WR = 0.2126f, WG = 0.7152f, WB = 0.0722f;
    return (px[0] * WR + px[1] * WG + px[2] * WB) / 255.0;
}
// The same weights over the sRGB-decoded channels.
double fire_linear_luma(const std::uint8_t* px);
glm::dvec3 fire_linear_rgb(const std::uint8_t* px);
// The sRGB decode of each byte value, the same values `fire_linear_rgb` gives, for loops over
// whole frames.
const std::array<double, 256>& srgb_linear_table();

// Where a world point lands in the capture (pixels, y down); none unless it is in front.
std::optional<glm::vec2> project_point(const FireCheckContext& ctx, glm::vec3 p);
// The unit view ray through the centre of pixel (i, j).
glm::vec3 view_ray(const FireCheckContext& ctx, std::uint32_t i, std::uint32_t j);

// Pixel `a` (R, G, B first) is bright (luma >= 150/255), warm (R - B >= 40) and differs from
// pixel `b` by at least 30/255 of luma.
bool is_flame_change(const std::uint8_t* a, const std::uint8_t* b);
// The same test of pixel `a` of luma `a_luma` against the other pixel's luma, 1 or 0. Without a
// branch: over flickering flames the outcome is a coin toss, and a mispredicted branch costs
// more than the whole test.
inline int flame_change_flag(const std::uint8_t* a, double a_luma, double b_luma) {
    const double d = std::fabs(a_luma - b_luma);
    // R - B >= 40 decides exactly what (R - B) / 255 >= 40/255 does.
    return static_cast<int>(a[0] - a[2] >= 40) & static_cast<int>(a_luma >= 150.0 / 255.0) & static_cast<int>(d >= 30.0 / 255.0);
}
inline bool is_flame_change_of(const std::uint8_t* a, double b_luma) { return flame_change_flag(a, fire_luma(a), b_luma) != 0; }

// Set where `a` is bright (luma >= 150/255), warm (R - B >= 40) and differs from `b` by at least
// 30/255 of luma; as long as the shorter capture.
std::vector<std::uint8_t> flame_change_mask(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// flame_change_mask(main, firefx) and smoke_mask(main, off, of those flames), made in one pass.
struct FlameSmokeMasks {
    std::vector<std::uint8_t> flames, smoke;
};
FlameSmokeMasks flame_and_smoke_masks(std::span<const std::uint8_t> main, std::span<const std::uint8_t> firefx,
                                      std::span<const std::uint8_t> off);

// The view rays (`view_ray`, bit for bit) of the pixels x = 0, step, 2 step, ... of row y, into
// `out` (resized), worked out for the whole row at once.
void view_rays_of_row(const FireCheckContext& ctx, std::uint32_t y, std::uint32_t step, std::vector<glm::vec3>& out);
// The same for many rows of one capture: what depends on the column alone is worked out once.
class ViewRayRows {
public:
    ViewRayRows(const FireCheckContext& ctx, std::uint32_t step);
    // view_rays_of_row(ctx, y, step, out)'s rays, bit for bit.
    void row(std::uint32_t y, std::vector<glm::vec3>& out) const;

private:
    // What depends on the column alone: its image position across, a, the rotation's first cross
    // product's y, uy, and their products with the rotation that every row takes.
    struct Columns {
        std::vector<float> across, cross_y, across_qy, cross_y_qz, cross_y_qx, cross_y_qw;
        void resize(std::size_t n) {
            for (std::vector<float>* v : {&across, &cross_y, &across_qy, &cross_y_qz, &cross_y_qx, &cross_y_qw}) v->resize(n);
        }
        std::size_t size() const { return across.size(); }
    };
    glm::quat rotation_;
    std::uint32_t width_, height_;
    Columns columns_;
};

// Set within the (2r+1)^2 square of a set pixel; rows of `width`, a partial last row stays clear.
std::vector<std::uint8_t> dilate_mask(std::span<const std::uint8_t> mask, std::uint32_t width, std::uint32_t r);

struct MaskBlob {
    std::uint32_t count = 0;
    float sum_x = 0.0f, sum_y = 0.0f;
    bool marked = false;  // a pixel of it is set in the caller's `marks`
};
// The eight-connected blob grown from `seed` (set in the mask and not yet taken) over the pixels
// `in` holds, taking each into `take` as it is met; `marked` names the caller's marked pixels. The
// sums run in the stack's order, so every caller's blobs carry the same bits.
template <class In, class Take, class Marked>
MaskBlob grow_blob(std::size_t seed, std::size_t width, std::size_t rows, std::vector<std::size_t>& stack, In in, Take take,
                   Marked marked) {
    MaskBlob blob;
    take(seed);
    stack.push_back(seed);
    while (!stack.empty()) {
        const std::size_t p = stack.back();
        stack.pop_back();
        const std::size_t px = p % width, py = p / width;
        ++blob.count;
        if (marked(p)) blob.marked = true;
        blob.sum_x += static_cast<float>(px);
        blob.sum_y += static_cast<float>(py);
        for (std::size_t y = py == 0 ? 0 : py - 1; y <= std::min(py + 1, rows - 1); ++y)
            for (std::size_t x = px == 0 ? 0 : px - 1; x <= std::min(px + 1, width - 1); ++x) {
                const std::size_t q = y * width + x;
                if (in(q)) {
                    take(q);
                    stack.push_back(q);
                }
            }
    }
    return blob;
}

// The four-connected twin of `grow_blob` over a mask of 1s (rows of `width` > 0, a partial last
// row grown as it lies): each pixel met turns to 2, and the count of the pixels taken from `seed`
// (a 1) is returned. Dark or bright patches that only touch at a corner stay apart.
std::uint64_t take_four_connected(std::span<std::uint8_t> mask, std::size_t width, std::size_t seed, std::vector<std::size_t>& stack);

// Eight-connected blobs grown from the seeds in order (a seed not set or already taken is
// passed over). `width` > 0.
std::vector<MaskBlob> mask_blobs(std::span<const std::uint8_t> mask, std::uint32_t width, std::span<const std::size_t> seeds,
                                 std::span<const std::uint8_t> marks = {});

// Set where the capture's luma differs from the smoke-off shot's by 8/255 or more, off the flames.
std::vector<std::uint8_t> smoke_mask(std::span<const std::uint8_t> main, std::span<const std::uint8_t> off,
                                     std::span<const std::uint8_t> flames);

// The value at round((n - 1) q) of the sorted values; NaN for none.
double percentile(std::vector<double> values, double q);

struct WorldBox {
    glm::vec3 min{0.0f}, max{0.0f};
};
// min x, min y, max x, max y of four world points in pixels; none when one is not in front. A
// coordinate that is not a number leaves the bounds as they were.
std::optional<glm::vec4> project_quad(const FireCheckContext& ctx, std::span<const glm::vec3, 4> points);
// min x, min y, max x, max y of the box's corners in pixels; none when a corner is not in front.
std::optional<glm::vec4> project_box(const FireCheckContext& ctx, const WorldBox& box);

struct PlaneHit {
    std::size_t pixel = 0;
    float along = 0.0f;   // from the plane's point along its axis
    float height = 0.0f;  // world y of the hit
};
// For each set pixel in order, where its view ray meets the plane through `point` with `normal`.
std::vector<PlaneHit> mask_plane_hits(const FireCheckContext& ctx, std::span<const std::uint8_t> mask, glm::vec3 point,
                                      glm::vec3 axis, glm::vec3 normal);

// The cells holding fire, sorted by y, then z, then x.
std::vector<glm::ivec3> fire_cells(const game::mirror::ClientWorld& world);

enum class BlockRayKind : std::uint8_t { Solid, Burning, Nothing };
struct BlockRayHit {
    BlockRayKind kind = BlockRayKind::Nothing;
    glm::ivec3 fire_cell{0};  // Burning: the cell that holds the fire
    glm::ivec3 cell{0};       // where the walk ended
    glm::ivec3 face{0};       // previous cell minus the hit cell; zeros in the start cell
    glm::vec3 point{0.0f};    // where the ray entered the hit cell
};
// Walks the blocks from `origin`; a loaded solid block (or an id past the table) ends it, and with
// `fire` so does a cell with fire in it or in one of the three cells under it that the walk can
// see down to.
BlockRayHit cast_block_ray(const game::mirror::ClientWorld& world, glm::vec3 origin, glm::vec3 direction, bool fire,
                           float limit);

}  // namespace client::scene_harness
