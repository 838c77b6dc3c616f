/*
 * Derives the names of companion captures, cuts rectangles out of a frame and judges whether a
 * frame shows a real picture. Images are tightly packed rows of four-byte pixels, with colour in
 * the first three bytes. The sanity check chooses its test by scene name, because a dark scene
 * would fail the limits set for ordinary ones; a failure carries its reason as text.
 */
#include "client/scene_harness/capture_files.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "client/scene_harness/image_metrics.hpp"

namespace client::scene_harness {
namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xC3 starts with bits 110, so 2. Zero marks a
        // byte that can't start a sequence, such as a stray continuation byte.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += n;
    }
    return true;
}

std::filesystem::path sibling(const std::filesystem::path& capture, std::string_view suffix, std::string_view fallback) {
    // "shots/fire.png" with "-static.png" gives "shots/fire-static.png". A path without a usable
    // stem takes the fallback name in the same folder.
    std::string stem = capture.has_filename() ? capture.stem().string() : std::string();
    if (stem.empty() || !valid_utf8(stem)) stem = fallback;
    return capture.parent_path() / (stem + std::string(suffix));
}

constexpr double FLAT_BOUND = 8.0 / 255.0;

}  // namespace

std::filesystem::path static_capture_path(const std::filesystem::path& capture) {
    return sibling(capture, "-static.png", "pan");
}

std::filesystem::path off_capture_path(const std::filesystem::path& capture) {
    return sibling(capture, "-off.png", "shafts");
}

std::vector<std::uint8_t> rect_pixels(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    x0 = std::min(x0, width);
    x1 = std::min(x1, width);
    y0 = std::min(y0, height);
    y1 = std::min(y1, height);
    std::vector<std::uint8_t> out;
    // Has to precede the subtractions below, which are unsigned and would wrap for an empty or
    // reversed rectangle.
    if (x1 <= x0 || y1 <= y0) return out;
    out.reserve(std::size_t{x1 - x0} * (y1 - y0) * 4);
    for (std::uint32_t y = y0; y < y1; ++y) {
        // Relies on the image holding width * height * 4 bytes; only the rectangle is clamped,
        // against the stated size.
        const auto from = image.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * width + x0) * 4);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(std::size_t{x1 - x0} * 4));
    }
    return out;
}

std::expected<void, std::string> flat_frame_check(std::span<const std::uint8_t> image) {
    // Guarantees at least one pixel, so the divisions by the count are defined.
    if (image.size() < 4) return std::unexpected(std::string("empty image"));
    // The weighted channels of every byte value, exactly as luma() forms them; four running
    // sums so the pass is not one long chain of dependent additions.
    static const auto weighted = [] {
        std::array<std::array<double, 256>, 3> t{};
        for (int v = 0; v < 256; ++v) {
            t[0][v] = double{LUMA_R} * v;
            t[1][v] = double{LUMA_G} * v;
            t[2][v] = double{LUMA_B} * v;
        }
        return t;
    }();
    const std::size_t n = image.size() / 4;
    std::array<double, 4> sum{}, squares{};
    const std::uint8_t* p = image.data();
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        const double l = (weighted[0][p[0]] + weighted[1][p[1]] + weighted[2][p[2]]) / 255.0;
        sum[i & 3] += l;
        squares[i & 3] += l * l;
    }
    const double count = static_cast<double>(n);
    const double mean = ((sum[0] + sum[1]) + (sum[2] + sum[3])) / count;
    const double q = ((squares[0] + squares[1]) + (squares[2] + squares[3])) / count;
    // Rounding can push the variance of a uniform frame just below zero. Without the clamp the
    // root would be NaN, which compares false with the bound and would let the frame pass.
    const double s = std::sqrt(std::max(q - mean * mean, 0.0));
    // Half the pixels at luminance 100/255 and half at 110/255 deviate by 5/255 and fail; at 100
    // and 120 the deviation is 10/255 and they pass.
    if (s < FLAT_BOUND) return std::unexpected(fmt::format("luminance std-dev {:.2f}/255 < 8/255 (flat image)", s * 255.0));
    return {};
}

std::expected<void, std::string> frame_sanity_check(std::string_view scene, std::span<const std::uint8_t> image) {
    // These scenes skip the pure-black limit further down.
    if (scene == "cave" || scene == "v5-mouth-in" || scene == "v5-cavern-glow") return flat_frame_check(image);
    const bool dark = scene == "light-cave" || scene == "light-cave-leak" || scene == "light-cave-noon" ||
                      scene == "v5-cave-dark" || scene == "night-starlit" || scene == "overcast-night" ||
                      scene.starts_with("cave-deep-");
    if (dark) {
        if (image.size() < 3) return std::unexpected(std::string("uniform frame"));
        // One pixel whose colour differs from the first is enough to pass; the fourth byte is
        // ignored.
        for (std::size_t i = 0; i + 3 <= image.size(); i += 4) {
            if (image[i] != image[0] || image[i + 1] != image[1] || image[i + 2] != image[2]) return {};
        }
        return std::unexpected(std::string("uniform frame"));
    }
    // Runs first also because it rejects an image without a whole pixel, which keeps the black
    // share below from dividing by zero.
    if (auto flat = flat_frame_check(image); !flat) return flat;
    const std::size_t n = image.size() / 4;
    std::size_t black = 0;
    for (std::size_t i = 0; i < n; ++i) black += image[i * 4] == 0 && image[i * 4 + 1] == 0 && image[i * 4 + 2] == 0;
    const double p = static_cast<double>(black) / static_cast<double>(n);
    // In a frame of 1,000,000 pixels, 9,999 black ones pass and 10,000 fail.
    if (p >= 0.01) return std::unexpected(fmt::format("{:.2f} % pure-black pixels >= 1 %", p * 100.0));
    return {};
}

}  // namespace client::scene_harness
