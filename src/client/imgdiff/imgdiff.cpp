/*
 * Turns two PNG paths and a set of limits into report lines and an exit status: 0 when the limits
 * hold, 1 when the sizes or a limit fail, 2 when no comparison could be made or its result could
 * not be written. imgdiff does the work without touching a stream, collecting its text in an
 * ImgdiffOutput that run_imgdiff then prints. Arguments are checked before either image is loaded,
 * and sizes before pixels are compared. The global mean and the optional worst tile decide the
 * status, while the edge figures are just printed.
 */
#include "client/imgdiff/imgdiff.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/number_text.hpp"
#include "renderer/image/measures.hpp"

namespace client::imgdiff {
using renderer::image::box_downscale;
using renderer::image::ChannelMeans;
using renderer::image::EDGE_LUMA_STEP;
using renderer::image::image_diff;
using renderer::image::luma_edge_mask;
using renderer::image::masked_diff_means;
using renderer::image::Rgba8Image;
using renderer::image::worst_tile;
using renderer::image::WorstTile;
namespace {

constexpr std::string_view MAX_TILE_REASON = "expected N,F: a tile side in px >= 1 and a bound >= 0";

ImgdiffOutput usage_error(std::string_view message) {
    return {2, "", fmt::format("error: {}\nRun with --help for usage.\n", message)};
}

std::string size_text(const Rgba8Image& image) { return fmt::format("[{}, {}]", image.width, image.height); }

std::string_view verdict(bool ok) { return ok ? "ok" : "FAIL"; }

// NaN compares false, so a NaN worst channel fails.
bool within(double bound, double worst) { return bound >= worst; }

// Takes one leading plus sign, since from_chars accepts none, and requires the digits to fill the
// whole text. "+16" gives 16; "++16", "-1", "16px" and a value past 32 bits give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// Same whole-text rule as parse_u32. from_chars also reads "nan" and "inf", so a caller that can't
// use them must check; a value out of range for a double, such as "1e999", gives nothing.
std::optional<double> parse_f64(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    if (body.empty() || body.front() == '+') return std::nullopt;
    double v = 0.0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (r.ptr != body.data() + body.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) return std::nullopt;
    if (r.ec != std::errc()) return std::nullopt;
    return v;
}

}  // namespace

// "16,0.05" gives side 16 and bound 0.05. In "16,1,2" the second part is "1,2", which parse_f64
// refuses because of the leftover comma.
std::optional<TileBound> parse_max_tile(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto side = parse_u32(text.substr(0, comma));
    const auto bound = parse_f64(text.substr(comma + 1));
    if (!side || *side < 1 || !bound || std::isnan(*bound) || *bound < 0.0) return std::nullopt;
    return TileBound{*side, *bound};
}

ImgdiffOutput imgdiff(const ImgdiffArgs& args) {
    if (args.paths.size() != 2) return usage_error("--imgdiff needs two PNG paths");
    if (!args.max_mean) return usage_error(args.max_mean.error());
    if (!args.max_mean->has_value()) return usage_error("--imgdiff needs --max-mean F");
    // The first star opens the expected, the second the optional; both were checked just above.
    const double max_mean = **args.max_mean;
    if (!args.downscale) return usage_error(args.downscale.error());
    std::optional<TileBound> tile;
    if (args.max_tile) {
        tile = parse_max_tile(*args.max_tile);
        if (!tile) return usage_error(fmt::format("--{} {}: {}", "max-tile", *args.max_tile, MAX_TILE_REASON));
    }

    auto a = renderer::image::load_png(args.paths[0]);
    if (!a) return {2, "", fmt::format("imgdiff: {}\n", a.error())};
    auto b = renderer::image::load_png(args.paths[1]);
    if (!b) return {2, "", fmt::format("imgdiff: {}\n", b.error())};

    // An absent downscale and a downscale of 0 both mean 1, so box_downscale is never asked for a
    // factor of 0.
    const std::uint32_t n = std::max<std::uint32_t>(args.downscale->value_or(1), 1);
    // B must be exactly n times A on both axes: with n = 4, a 480 x 270 A needs a 1920 x 1080 B.
    // The products are 64-bit so that a large factor can't wrap round to a false match.
    const bool sizes_match = n == 1 ? (a->width == b->width && a->height == b->height)
                                    : (std::uint64_t{a->width} * n == b->width && std::uint64_t{a->height} * n == b->height);
    ImgdiffOutput result;
    if (!sizes_match) {
        result.status = 1;
        result.out = fmt::format("imgdiff: sizes differ: {} vs {} (downscale {})\n", size_text(*a), size_text(*b), n);
        return result;
    }
    // From here the reference has A's size, which the pixel-by-pixel measures below rely on. b may
    // have been moved from, so use reference instead.
    Rgba8Image reference = n > 1 ? box_downscale(*b, n) : std::move(*b);

    const ChannelMeans global = image_diff(a->pixels, reference.pixels);
    const bool global_ok = within(max_mean, global.worst());
    result.out += fmt::format("imgdiff: mean abs diff r={:.5f} g={:.5f} b={:.5f} (max-mean {}): {}\n", global.r,
                              global.g, global.b, game::cli::number_text(max_mean), verdict(global_ok));

    // Stays true without a tile bound, leaving the global mean to decide alone.
    bool tile_ok = true;
    if (tile) {
        const WorstTile worst = worst_tile(*a, reference, tile->side);
        tile_ok = within(tile->bound, worst.means.worst());
        result.out += fmt::format(
            "imgdiff: worst {}x{} tile at [{}, {}]: mean abs diff r={:.5f} g={:.5f} b={:.5f} (max-tile {}): {}\n",
            tile->side, tile->side, worst.x, worst.y, worst.means.r, worst.means.g, worst.means.b,
            game::cli::number_text(tile->bound), verdict(tile_ok));
    }

    const auto mask = luma_edge_mask(reference.pixels, reference.width, reference.height);
    // The sum is printed as a pixel count, which holds as long as each mask entry is 0 or 1.
    std::uint64_t marked = 0;
    for (std::uint8_t m : mask) marked += m;
    const ChannelMeans edges = masked_diff_means(a->pixels, reference.pixels, mask);
    result.out += fmt::format("imgdiff: edges (B luma step >= {}, {} px): mean abs diff r={:.5f} g={:.5f} b={:.5f}\n",
                              "0.1", marked, edges.r, edges.g, edges.b);

    result.status = global_ok && tile_ok ? 0 : 1;
    return result;
}

int run_imgdiff(const ImgdiffArgs& args, std::FILE* out, std::FILE* err) {
    const ImgdiffOutput result = imgdiff(args);
    // The lines are the result a caller reads: "ok" with the lines lost (a full disk under a
    // redirect) would pass a comparison nobody saw.
    errno = 0;
    // The flush brings out errors that buffering would hide until later. Empty output counts as
    // written, so a usage error keeps its own status.
    const bool written = std::fwrite(result.out.data(), 1, result.out.size(), out) == result.out.size() &&
                         std::fflush(out) == 0;
    // Saved at once, because the writes to err below may change errno.
    const int write_error = errno;
    std::fwrite(result.err.data(), 1, result.err.size(), err);
    if (!written) {
        const std::string line =
            fmt::format("imgdiff: cannot write the result: {}\n", write_error != 0 ? std::strerror(write_error) : "short write");
        std::fwrite(line.data(), 1, line.size(), err);
    }
    std::fflush(err);
    return written ? result.status : 2;
}

}  // namespace client::imgdiff
