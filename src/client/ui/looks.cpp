/*
 * Resolves a look and an interaction state to fill, border and text colours by indexing a constant
 * table; nothing here keeps state.
 */
#include "client/ui/looks.hpp"

#include <array>

namespace client::ui {
namespace {

using namespace swatch;
using Row = std::array<LookStyle, 5>;  // Normal, Hovered, Pressed, Disabled, Selected

constexpr LookStyle DISABLED_DARK{D, NONE, W80};
constexpr LookStyle DISABLED_CLEAR{NONE, NONE, W80};

// Rows follow the numeric values of Look and columns those of WidgetState, so both orders must
// match the enums: Danger (2) with Pressed (2) gives {D90, R60, R}. A new look needs its row at
// its own value and a higher LOOK_COUNT; a row left out at the end would still compile, with
// default colours.
constexpr std::array<Row, LOOK_COUNT> TABLE = {{
    /* Primary   */ {{{W, NONE, K}, {W88, NONE, K}, {W76, NONE, K}, DISABLED_DARK, {W, NONE, K}}},
    /* Secondary */ {{{D, W20, W}, {D86, W20, W}, {D90, W20, W}, DISABLED_DARK, {D90, W, W}}},
    /* Danger    */ {{{D, R60, R}, {D86, R60, R}, {D90, R60, R}, DISABLED_DARK, {D, R60, R}}},
    /* Warning   */ {{{D, A60, A}, {D86, A60, A}, {D90, A60, A}, DISABLED_DARK, {D, A60, A}}},
    /* Quiet     */ {{{NONE, NONE, W}, {W08, NONE, W}, {W13, NONE, W}, DISABLED_DARK, {NONE, NONE, W}}},
    /* Choice    */ {{{NONE, NONE, W80}, {W08, NONE, W}, {W13, NONE, W}, DISABLED_CLEAR, {W13, W, W}}},
    /* Panel     */ {{{D, W20, W}, {D86, W20, W}, {D90, W20, W}, DISABLED_DARK, {D90, W, W}}},
    /* Tab       */ {{{NONE, NONE, W80}, {NONE, NONE, W}, {NONE, NONE, W}, DISABLED_CLEAR, {NONE, W, W}}},
    /* Row       */ {{{NONE, NONE, W80}, {W08, NONE, W}, {W13, NONE, W}, DISABLED_CLEAR, {W13, W, W}}},
    /* Switch    */ {{{D, W20, W}, {D86, W80, W}, {D86, W80, W}, {W08, W20, W80}, {W, W, K}}},
    /* Input     */ {{{W08, W20, W}, {W08, W80, W}, {W08, W80, W}, DISABLED_DARK, {W08, W, W}}},
}};

}  // namespace

LookStyle look_style(Look look, WidgetState state) {
    const auto l = static_cast<std::size_t>(look);
    const auto s = static_cast<std::size_t>(state);
    // Both indices are checked before the lookup, and a bad one falls back to Primary in its
    // normal state.
    if (l >= TABLE.size() || s >= 5) return TABLE[0][0];  // only reachable through a cast of a bad byte
    return TABLE[l][s];
}

}  // namespace client::ui
