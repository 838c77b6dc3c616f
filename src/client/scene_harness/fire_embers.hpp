#pragma once
// The ember family, over the night fire's recorded frames: enough small bright warm sparks fly
// clear of the flames, and in enough frames one is seen low over the grass beside the fire
// (embers that fell and bounced). The flames of each frame are its samples against the view
// drawn under --disable firefx.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/fire_checks.hpp"

namespace client::scene_harness {

struct FireSequence;

bool owns_ember_scene(std::string_view scene);
void ember_checks(const FireCheckContext& ctx, CheckSink& sink);

// The sparks of the sequence and the frames in which one is low beside the fire. Plain builds each
// frame's whole flame grid and walks the blobs in full-size byte masks made for the frame; Fast
// asks the grid only about the entries about a hot pixel, once each a frame, and keeps its masks
// as bit sets made once for the sequence. Both give the same counts.
enum class EmberPath : std::uint8_t { Plain, Fast };
struct EmberCounts {
    std::size_t sparks = 0, bounce_frames = 0;
};
EmberCounts ember_counts(const FireCheckContext& ctx, const FireSequence& sequence, std::span<const std::uint8_t> reference,
                         EmberPath path = EmberPath::Fast);

// view_ray of each pixel (xs[k], ys[k]), bit for bit, eight at a time where the processor has
// AVX2: the bounce test's rays of a frame's sparks.
std::vector<glm::vec3> spark_rays(const FireCheckContext& ctx, std::span<const std::uint32_t> xs, std::span<const std::uint32_t> ys);

namespace ember_detail {
// k / d for any 32-bit k by a multiply and a shift where d is in [1, 2^16) (else by dividing): with
// m = floor(2^48 / d) + 1, k m / 2^48 exceeds k / d by less than 2^32 / 2^48 <= 1 / d, too little
// to reach the next whole number. The family divides every hot and flame pixel's index by the
// width, and a division waits many times as long as a multiply.
class WidthDivider {
public:
    explicit WidthDivider(std::uint32_t d) : d_(d), m_(d > 0 && d < 65536u ? (std::uint64_t{1} << 48) / d + 1 : 0) {}
    std::uint32_t operator()(std::uint32_t k) const {
        __extension__ using u128 = unsigned __int128;
        return m_ != 0 ? static_cast<std::uint32_t>((u128{k} * m_) >> 48) : k / d_;
    }

private:
    std::uint32_t d_;
    std::uint64_t m_;
};
}  // namespace ember_detail

// The blobs and bounce lines over the sequence, against the view without fire effects.
void ember_lines(const FireCheckContext& ctx, CheckSink& sink, const FireSequence& sequence,
                 std::span<const std::uint8_t> reference);

}  // namespace client::scene_harness
