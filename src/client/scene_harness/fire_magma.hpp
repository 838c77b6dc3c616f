#pragma once
// The magma family: the pool of the magma world seen twice, 2 s apart. Its surface churns (the
// brightness under the same view changes between the shots), part of it is dark crust, and bright
// bubbles rise on it that the shots without fire effects lack. The magma pixels are found by
// walking view rays into the scene's world; the values are read from the captures.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/fire_checks.hpp"

namespace client::scene_harness {

inline constexpr std::size_t MIN_MAGMA_PIXELS = 100;

// The pixels (y * width + x, ascending) showing magma. Every second pixel of every second row
// walks its view ray; one that ends on a magma block stands for its 2 x 2 block, as far as that
// lies in the image. None without a world.
std::vector<std::size_t> magma_pixels(const FireCheckContext& ctx);

// The view rays of the pixels x = 2i, i in [first, end), of any row: even_pixel_rays' rays of those
// columns bit for bit, each column's own terms worked out once for every row.
class EvenPixelColumns {
public:
    EvenPixelColumns(const FireCheckContext& ctx, std::size_t first, std::size_t end);
    // The columns' count, and that count rounded up to eight.
    std::size_t size() const { return size_; }
    std::size_t padded_size() const { return a_.size(); }
    // Row y's rays by components into the three lists, resized to padded_size(): the lanes past
    // size() repeat the last ray.
    void row(std::uint32_t y, std::vector<float>& xs, std::vector<float>& ys, std::vector<float>& zs) const;

private:
    glm::quat q_;
    float h_;
    std::size_t size_;
    std::vector<float> a_;  // the view's x slope of each column
};

// The churn, crust and bubble lines of the capture over the magma pixels (ascending, as
// `magma_pixels` gives them: the bubbles are looked for in the rows from the first one's to the
// last one's), against the companion shot 2 s earlier (`earlier`) and the two shots without fire
// effects (`main_off`, `earlier_off`). Every capture is RGBA8 at the context's size.
void magma_measures(const FireCheckContext& ctx, CheckSink& sink, std::span<const std::size_t> magma,
                    std::span<const std::uint8_t> earlier, std::span<const std::uint8_t> main_off,
                    std::span<const std::uint8_t> earlier_off);

bool owns_magma_scene(std::string_view scene);
void magma_checks(const FireCheckContext& ctx, CheckSink& sink);

}  // namespace client::scene_harness
