#pragma once
// The table of font faces the client draws with: the three UI families and the
// per-script and generic fallbacks, with their files and weights. Plain data,
// shared by the font loader, the asset fetch script's check and the asset check.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace client::ui {

enum class FaceKind : std::uint8_t { UiFace = 0, ScriptFallback = 1, GenericFallback = 2 };

enum class UiFamily : std::uint8_t { Caps = 0, Sans = 1, Mono = 2 };

struct FontFace {
    FaceKind kind;
    UiFamily family;  // meaningful for UiFace rows only
    std::span<const std::string_view> scripts;  // ISO 15924 codes
    std::string_view stem;         // folder under "fonts/"
    std::string_view family_name;  // the family name inside the font file
    std::span<const std::uint16_t> weights;
};

inline constexpr std::size_t FONT_FACE_COUNT = 36;

extern const std::array<FontFace, FONT_FACE_COUNT> FONT_FACES;

// "Bold" for 700, "SemiBold" for 600, "Medium" for 500, else "Regular".
std::string_view weight_name(std::uint16_t weight);

// "fonts/<stem>/<family name without spaces>-<weight name>.ttf", relative to
// the asset root. The row must be below FONT_FACE_COUNT.
std::string font_path(std::size_t row, std::uint16_t weight);

// The number of (row, weight) pairs, one font file each.
std::size_t font_file_count();

}  // namespace client::ui
