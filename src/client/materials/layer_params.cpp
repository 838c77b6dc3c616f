/*
 * Builds the per-layer vec4 table from one constant row per slot. The switches first adjust each
 * row's y and flags while the entries are filled, then farpath sets one more flag bit across the
 * finished table.
 */
#include "client/materials/layer_params.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/numeric.hpp"
#include "client/materials/rock.hpp"

namespace client::materials {
namespace {

struct LayerRow {
    // Stored as its reciprocal, rounded to a step of 1/2048: 16/11 becomes 1408/2048 = 0.6875.
    float scale;
    float y;
    std::uint32_t flags;
};

// Slot order of LAYER_NAMES.
constexpr std::array<LayerRow, LAYER_COUNT> LAYER_ROWS{{
    {2, 0, 0x3},       {1, 0, 0x17},      {1, 0.8f, 0xb},    {4, 0.8f, 0x3},    {2, 0.8f, 0x3},
    {16.0f / 11.0f, 0, 0xb00c0},          {1, 0, 0x905c0},   {1, 0, 0xf04c0},   {1, 0, 0xa},
    {1, 0, 0},         {2, 0, 0xb},       {2, 0, 0x3},       {2, 0, 0x2},       {2, 0, 0x13},
    {2, 0, 0x13},      {2, 0, 0x30340},   {2, 0, 0x3},       {2, 0, 0x2},       {1, 0, 0xc0},
    {1, 0, 0xc0},      {1, 0, 0xb},       {1, 0, 0},         {1, 0, 0},         {1, 0.05f, 0},
    {1, 0, 0},         {1, 0.05f, 0},     {1, 0, 0},         {1, 0, 0},         {1, 0, 0},
    {2, 0, 0x3},       {2, 0, 0x3},       {2, 0, 0x3},       {2, 0, 0x3},       {2, 0, 0x3},
    {2, 0, 0x3},       {2, 0, 0x3},       {2, 0, 0x3},       {2, 0, 0x3},       {4, 0.8f, 0x3},
    {2, 0, 0x2},       {2, 0, 0x13},      {1, 0.8f, 0xb},    {1, 0.8f, 0xb},    {2, 0, 0xb},
    {1, 0, 0x13},      {1, 0, 0x13},      {1, 0, 0xa},
}};

bool is_rock(std::string_view name) {
    return std::find(prepare::ROCK_LAYERS.begin(), prepare::ROCK_LAYERS.end(), name) != prepare::ROCK_LAYERS.end();
}

}  // namespace

LayerParamTable layer_param_table(const MaterialSwitches& switches) {
    LayerParamTable t{};
    for (std::size_t i = 0; i < LAYER_COUNT; ++i) {
        const LayerRow& row = LAYER_ROWS[i];
        // round() rounds halves away from zero.
        const float x = std::round(2048.0f / row.scale) / 2048.0f;
        // max keeps a rock row that is already at 0.8 or higher and lifts one at 0 to 0.8.
        const float y = switches.stonefix && is_rock(LAYER_NAMES[i]) ? std::max(row.y, 0.8f) : row.y;
        // Without blockvar the mask clears bits 6 to 23, so 0xb00c0 becomes 0 while 0x17 is
        // unchanged.
        const std::uint32_t flags = switches.blockvar ? row.flags : (row.flags & 0xff00003fu);
        // A float holds integers exactly up to 2^24, and the flags in the rows stay below that; a
        // higher bit could cost low bits here.
        t[i] = {x, y, 1.0f, static_cast<float>(flags)};
    }
    if (switches.farpath) {
        // This loop also covers the extra entry after the last slot, whose w goes from 0 to 32.
        for (auto& e : t) e[3] = static_cast<float>(base::saturating_cast<std::uint32_t>(e[3]) | 0x20u);
    }
    return t;
}

}  // namespace client::materials
