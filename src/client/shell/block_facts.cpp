/*
 * Turns a block id and its support reading into the display strings of one BlockFacts. block_facts
 * looks the definition up and formats its fields, or fills in placeholders when the id has none;
 * support_label then adds the text and colour for how the block is held. Nothing is kept between
 * calls.
 */
#include "client/shell/block_facts.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "client/ui/text_utils.hpp"
#include "voxel_core/blocks.hpp"

namespace client::shell {

namespace {

constexpr std::string_view NBSP = "\u00a0";
constexpr ui_toolkit::Color BLUE = ui_toolkit::Color::srgb_u8(156, 196, 255);
constexpr ui_toolkit::Color AMBER = ui_toolkit::Color::srgb_u8(255, 194, 122);
constexpr ui_toolkit::Color DIM_WHITE = ui_toolkit::Color::srgb_u8(255, 255, 255, 0.8f);

// The no-break spaces keep a text layout from wrapping a line inside a number.
std::string grouped(std::uint64_t n) {
    std::string s;
    ui::format_grouped_number(s, n, NBSP);
    return s;
}

std::string_view material_name(voxel_core::Material m) {
    static constexpr std::array<std::string_view, 8> NAMES{"Rock", "Masonry", "Concrete", "Wood",
                                                           "Soil", "Granular", "Ice",     "Foliage"};
    // A value past the table gives an em dash instead of a read out of bounds.
    const auto i = static_cast<std::size_t>(m);
    return i < NAMES.size() ? NAMES[i] : "\u2014";
}

}  // namespace

SupportLabel support_label(std::uint16_t kind, std::uint16_t count) {
    if (kind == 0) return {"anchored \u00b7 ground", BLUE};
    if (kind == 2) return {"\u2026", DIM_WHITE};
    // The scale is logarithmic: 0 blocks give 0 %, 63 give 50 % and 4096 reach 100 %, where the
    // clamp holds larger counts. The test below uses the unrounded x, so 511 blocks still read "75
    // %" in blue with their count, while 512 read "75 %" in amber as at risk.
    const float x = std::clamp(std::log2(static_cast<float>(count) + 1.0f) / 12.000352f, 0.0f, 1.0f);
    const auto p = static_cast<int>(std::lround(100.0f * x));
    if (x >= 0.75f) return {fmt::format("{} % \u00b7 at risk", p), AMBER};
    return {fmt::format("{} % \u00b7 holds {}", p, grouped(count)), BLUE};
}

BlockFacts block_facts(std::uint16_t block, std::uint16_t support_kind, std::uint16_t support_count) {
    BlockFacts f;
    const voxel_core::BlockDef* def = voxel_core::block_def(block);
    if (def) {
        f.name = std::string(def->name);
        std::replace(f.name.begin(), f.name.end(), '_', ' ');
        // Only an ASCII lower-case first letter is raised: "oak_planks" becomes "Oak planks".
        if (!f.name.empty() && f.name[0] >= 'a' && f.name[0] <= 'z') f.name[0] = static_cast<char>(f.name[0] - 'a' + 'A');
        f.mass = fmt::format("{} kg", grouped(base::saturating_cast<std::uint32_t>(std::round(def->density))));
        f.friction = fmt::format("{:.2f}", def->friction);
        f.material = std::string(material_name(def->material));
        // A limit that is not finite means no impact breaks the block; 2500 reads "2.5 kJ".
        f.impact = std::isfinite(def->load_limit) ? fmt::format("{} kJ", def->load_limit / 1000.0f) : "never by impact";
    } else {
        f.name = std::string(1, '?');
        f.mass = std::string("0 kg");
        f.friction = std::string("0.00");
        f.material = std::string(material_name(voxel_core::Material::None));
        f.impact = std::string("never by impact");
    }
    auto label = support_label(support_kind, support_count);
    f.support = std::move(label.text);
    f.support_color = label.color;
    return f;
}

}  // namespace client::shell
