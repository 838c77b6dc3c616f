/*
 * Turns text pictures into lists of block cells. parse_blueprint splits the text into lines, reads
 * the first through LegendTokens as a character-to-block list, and looks up each character of the
 * later lines in it, a blank line closing a layer. The built-in pictures pass through the same
 * parser on the first call of structure_templates, which keeps the result.
 */
#include "voxel_core/worldgen/blueprint.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "voxel_core/worldgen/block_ids.hpp"

namespace voxel_core::worldgen {
namespace {

// One code point at the front of `s` (a stray byte stands for itself) and its byte length.
std::pair<char32_t, std::size_t> decode_one(std::string_view s) {
    // Needs a non-empty view; both callers test for that first.
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len = 1;
    char32_t cp = b0;
    // The lead byte gives the length and the top bits. Bytes C3 A9 start as 0x03 with length 2,
    // and the loop makes (0x03 << 6) | 0x29 = 0xE9.
    if (b0 >= 0xF0) { len = 4; cp = b0 & 0x07U; }
    else if (b0 >= 0xE0) { len = 3; cp = b0 & 0x0FU; }
    else if (b0 >= 0xC0) { len = 2; cp = b0 & 0x1FU; }
    // A cut-off sequence, like a bad continuation byte below, yields the lead byte with length 1,
    // so callers advance by at least one byte and their loops end.
    if (len > s.size()) return {b0, 1};
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0U) != 0x80U) return {b0, 1};
        cp = (cp << 6) | (b & 0x3FU);
    }
    return {cp, len};
}

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    while (!s.empty()) {
        auto [cp, len] = decode_one(s);
        out.push_back(cp);
        s.remove_prefix(len);
    }
    return out;
}

}  // namespace

std::optional<std::pair<char32_t, std::uint16_t>> LegendTokens::next_legend_entry() {
    while (!rest_.empty()) {
        // Skip spaces, then take one token.
        while (!rest_.empty()) {
            auto [cp, len] = decode_one(rest_);
            if (!base::is_white_space(cp)) break;
            rest_.remove_prefix(len);
        }
        std::size_t end = 0;
        while (end < rest_.size()) {
            auto [cp, len] = decode_one(rest_.substr(end));
            if (base::is_white_space(cp)) break;
            end += len;
        }
        const std::string_view token = rest_.substr(0, end);
        rest_.remove_prefix(end);
        if (token.empty()) continue;
        const std::size_t eq = token.find('=');
        // Tokens without '=' or without a key are skipped. Only the first code point of the key
        // counts, so "AB=planks" would define A.
        if (eq == std::string_view::npos || eq == 0) continue;
        const auto id = block_id_by_name(token.substr(eq + 1));
        // An unknown block name drops the entry without an error; its character then leaves gaps
        // in the picture, as air does.
        if (!id) continue;
        return std::pair{decode_one(token).first, *id};
    }
    return std::nullopt;
}

Template parse_blueprint(std::string_view text) {
    std::vector<std::string_view> lines;
    // The <= lets a text that ends in a newline yield a final empty line, and an empty text yield
    // one empty line.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    Template t;
    if (lines.empty()) return t;
    std::vector<std::pair<char32_t, std::uint16_t>> legend;
    LegendTokens tokens(lines[0]);
    while (auto e = tokens.next_legend_entry()) legend.push_back(*e);
    std::int32_t row = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Trimming shifts x to the first visible character, so empty cells at the left edge must
        // be drawn with a character such as '.', not with spaces.
        const std::string_view line = base::trim(lines[i], base::Spaces::Unicode);
        if (line.empty()) {
            // height doubles as the y of the layer being read. Because row returns to 0, several
            // blank lines in a row close just one layer.
            if (row > 0) ++t.height;
            row = 0;
            continue;
        }
        const std::vector<char32_t> chars = code_points(line);
        for (std::size_t x = 0; x < chars.size(); ++x) {
            // The first legend entry for a character wins over later duplicates.
            const auto it = std::find_if(legend.begin(), legend.end(), [&](const auto& e) { return e.first == chars[x]; });
            if (it != legend.end() && it->second != 0) {
                t.cells.push_back({static_cast<std::int32_t>(x), t.height, row, it->second});
            }
        }
        // Size counts air and unknown characters too, so the box can be larger than the extent of
        // the stored cells.
        t.width = std::max(t.width, static_cast<std::int32_t>(chars.size()));
        ++row;
        t.depth = std::max(t.depth, row);
    }
    // Closes a last layer that no blank line follows.
    if (row > 0) ++t.height;
    return t;
}

namespace {

// 7 by 7 and 8 layers high. The B cell at x 5, z 5 repeats from layer 1 to layer 7 and must stay
// aligned across them.
constexpr std::string_view HOUSE = R"(C=cobblestone P=planks L=log B=bricks .=air
CCCCCCC
CCCCCCC
CCCCCCC
CCCCCCC
CCCCCCC
CCCCCCC
CCCCCCC

LPP.PPL
P.....P
P.....P
P.....P
P.....P
P....BP
LPPPPPL

LPP.PPL
P.....P
P.....P
.......
P.....P
P....BP
LPP.PPL

LPPPPPL
P.....P
P.....P
P.....P
P.....P
P....BP
LPPPPPL

PPPPPPP
PPPPPPP
PPPPPPP
PPPPPPP
PPPPPPP
PPPPPBP
PPPPPPP

.......
.PPPPP.
.PPPPP.
.PPPPP.
.PPPPP.
.PPPPB.
.......

.......
.......
..PPP..
..PPP..
..PPP..
.....B.
.......

.......
.......
.......
.......
.......
.....B.
.......
)";

// 5 by 5 and 11 layers high; the gap at x 2, z 4 in layers 1 and 2 forms one opening two blocks
// tall.
constexpr std::string_view TOWER = R"(C=cobblestone S=stone_bricks P=planks .=air
CCCCC
CCCCC
CCCCC
CCCCC
CCCCC

SSSSS
S...S
S...S
S...S
SS.SS

SSSSS
S...S
S...S
S...S
SS.SS

SSSSS
S...S
S...S
S...S
SSSSS

SSSSS
S...S
S...S
S...S
SSSSS

SSSSS
S...S
S...S
S...S
SSSSS

SS.SS
S...S
.....
S...S
SS.SS

SSSSS
S...S
S...S
S...S
SSSSS

SSSSS
S...S
S...S
S...S
SSSSS

PPPPP
PPPPP
PPPPP
PPPPP
PPPPP

S.S.S
.....
S...S
.....
S.S.S
)";

constexpr std::string_view RUIN = R"(C=cobblestone S=stone_bricks .=air
CCCSCCCCC
CSCCCCSCC
CCCCCCCCC
CCCCSCCCC
SCCCCCCCC
CCCCCCSCC
CCSCCCCCC
CCCCCCCSC
CCCCCCCCC

SSS.SSC.S
S.......C
C........
S.......S
.........
S.......C
C.......S
S........
SCS.SS.CS

SS...SC..
S.......C
.........
S........
.........
........C
C.......S
.........
SC...S..S

S........
S........
.........
.........
.........
.........
........S
.........
S.......S
)";

}  // namespace

// Positions match the StructureKind values 0 to 2, so reordering the list means changing the enum
// as well.
const std::vector<Template>& structure_templates() {
    static const std::vector<Template> table = {parse_blueprint(HOUSE), parse_blueprint(TOWER), parse_blueprint(RUIN)};
    return table;
}

}  // namespace voxel_core::worldgen
