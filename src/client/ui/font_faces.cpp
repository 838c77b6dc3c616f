/*
 * Holds the font face table as constant data and turns its rows into file paths. Small builders
 * fill in the fields that are fixed for each kind of face, and the table lists the results in an
 * order other code depends on. A row and one of its weights name one file: font_path joins the
 * row's folder and family name with the suffix from weight_name, and font_file_count adds up the
 * weights.
 */
#include "client/ui/font_faces.hpp"

#include <cassert>

namespace client::ui {

namespace {

// Each entry stands for one font file in each row that uses the list, so adding a weight makes the
// loader ask for more files. The table keeps spans into these arrays, not copies, so they need
// static storage.
constexpr std::array<std::uint16_t, 2> CAPS_WEIGHTS{600, 700};
constexpr std::array<std::uint16_t, 4> SANS_WEIGHTS{400, 500, 600, 700};
constexpr std::array<std::uint16_t, 2> MONO_WEIGHTS{400, 500};
constexpr std::array<std::uint16_t, 2> REGULAR_BOLD{400, 700};
constexpr std::array<std::uint16_t, 1> REGULAR{400};

// Rows with this empty list join no chain by script. The generic faces and the Mono face are added
// to the chains by other means, the Caps face not at all.
constexpr std::array<std::string_view, 0> NO_SCRIPTS{};
constexpr std::array<std::string_view, 3> LATN_CYRL_GREK{"Latn", "Cyrl", "Grek"};
constexpr std::array<std::string_view, 1> ARAB{"Arab"};
constexpr std::array<std::string_view, 1> HEBR{"Hebr"};
constexpr std::array<std::string_view, 1> DEVA{"Deva"};
constexpr std::array<std::string_view, 1> THAI{"Thai"};
constexpr std::array<std::string_view, 2> HIRA_KANA{"Hira", "Kana"};
constexpr std::array<std::string_view, 1> HANG{"Hang"};
// Two rows share this list, so the Hani and Bopo chains hold both families in table order, Noto
// Sans SC before Noto Sans TC.
constexpr std::array<std::string_view, 2> HANI_BOPO{"Hani", "Bopo"};
constexpr std::array<std::string_view, 1> GEOR{"Geor"};
constexpr std::array<std::string_view, 1> ARMN{"Armn"};
constexpr std::array<std::string_view, 1> BENG{"Beng"};
constexpr std::array<std::string_view, 1> GUJR{"Gujr"};
constexpr std::array<std::string_view, 1> GURU{"Guru"};
constexpr std::array<std::string_view, 1> KNDA{"Knda"};
constexpr std::array<std::string_view, 1> MLYM{"Mlym"};
constexpr std::array<std::string_view, 1> ORYA{"Orya"};
constexpr std::array<std::string_view, 1> SINH{"Sinh"};
constexpr std::array<std::string_view, 1> TAML{"Taml"};
constexpr std::array<std::string_view, 1> TELU{"Telu"};
constexpr std::array<std::string_view, 1> KHMR{"Khmr"};
constexpr std::array<std::string_view, 1> LAOO{"Laoo"};
constexpr std::array<std::string_view, 1> MYMR{"Mymr"};
constexpr std::array<std::string_view, 1> ETHI{"Ethi"};
constexpr std::array<std::string_view, 1> THAA{"Thaa"};
constexpr std::array<std::string_view, 1> TIBT{"Tibt"};
constexpr std::array<std::string_view, 1> MONG{"Mong"};
constexpr std::array<std::string_view, 1> CHER{"Cher"};
constexpr std::array<std::string_view, 1> CANS{"Cans"};

constexpr FontFace ui(UiFamily family, std::span<const std::string_view> scripts,
                      std::string_view stem, std::string_view name,
                      std::span<const std::uint16_t> weights) {
    return {FaceKind::UiFace, family, scripts, stem, name, weights};
}

// Caps is only a filler here: ui_font tests the kind before the family, so a fallback row cannot
// answer a Caps request.
constexpr FontFace script(std::span<const std::string_view> scripts, std::string_view stem,
                          std::string_view name, std::span<const std::uint16_t> weights) {
    return {FaceKind::ScriptFallback, UiFamily::Caps, scripts, stem, name, weights};
}

constexpr FontFace generic(std::string_view stem, std::string_view name,
                           std::span<const std::uint16_t> weights) {
    return {FaceKind::GenericFallback, UiFamily::Caps, NO_SCRIPTS, stem, name, weights};
}

}  // namespace

// Row order matters. Rows 0 to 2 must stay the UI faces, with Mono at 2: ui_font ignores higher
// rows, row 2 closes the fallback chains, and missing families are reported from row 3. Among the
// fallbacks, an earlier row comes earlier in its chain. Too few rows for FONT_FACE_COUNT still
// compiles and leaves empty ones at the end, so change both together.
const std::array<FontFace, FONT_FACE_COUNT> FONT_FACES{{
    ui(UiFamily::Caps, NO_SCRIPTS, "saira-semi-condensed", "Saira Semi Condensed", CAPS_WEIGHTS),
    ui(UiFamily::Sans, LATN_CYRL_GREK, "ibm-plex-sans", "IBM Plex Sans", SANS_WEIGHTS),
    ui(UiFamily::Mono, NO_SCRIPTS, "ibm-plex-mono", "IBM Plex Mono", MONO_WEIGHTS),
    script(ARAB, "fallback/ibm-plex-sans-arabic", "IBM Plex Sans Arabic", REGULAR_BOLD),
    script(HEBR, "fallback/ibm-plex-sans-hebrew", "IBM Plex Sans Hebrew", REGULAR_BOLD),
    script(DEVA, "fallback/ibm-plex-sans-devanagari", "IBM Plex Sans Devanagari", REGULAR_BOLD),
    script(THAI, "fallback/ibm-plex-sans-thai", "IBM Plex Sans Thai", REGULAR_BOLD),
    script(HIRA_KANA, "fallback/ibm-plex-sans-jp", "IBM Plex Sans JP", REGULAR_BOLD),
    script(HANG, "fallback/ibm-plex-sans-kr", "IBM Plex Sans KR", REGULAR_BOLD),
    script(HANI_BOPO, "fallback/noto-sans-sc", "Noto Sans SC", REGULAR_BOLD),
    script(HANI_BOPO, "fallback/noto-sans-tc", "Noto Sans TC", REGULAR_BOLD),
    script(GEOR, "fallback/noto-sans-georgian", "Noto Sans Georgian", REGULAR_BOLD),
    script(ARMN, "fallback/noto-sans-armenian", "Noto Sans Armenian", REGULAR_BOLD),
    script(BENG, "fallback/noto-sans-bengali", "Noto Sans Bengali", REGULAR_BOLD),
    script(GUJR, "fallback/noto-sans-gujarati", "Noto Sans Gujarati", REGULAR_BOLD),
    script(GURU, "fallback/noto-sans-gurmukhi", "Noto Sans Gurmukhi", REGULAR_BOLD),
    script(KNDA, "fallback/noto-sans-kannada", "Noto Sans Kannada", REGULAR_BOLD),
    script(MLYM, "fallback/noto-sans-malayalam", "Noto Sans Malayalam", REGULAR_BOLD),
    script(ORYA, "fallback/noto-sans-oriya", "Noto Sans Oriya", REGULAR_BOLD),
    script(SINH, "fallback/noto-sans-sinhala", "Noto Sans Sinhala", REGULAR_BOLD),
    script(TAML, "fallback/noto-sans-tamil", "Noto Sans Tamil", REGULAR_BOLD),
    script(TELU, "fallback/noto-sans-telugu", "Noto Sans Telugu", REGULAR_BOLD),
    script(KHMR, "fallback/noto-sans-khmer", "Noto Sans Khmer", REGULAR_BOLD),
    script(LAOO, "fallback/noto-sans-lao", "Noto Sans Lao", REGULAR_BOLD),
    script(MYMR, "fallback/noto-sans-myanmar", "Noto Sans Myanmar", REGULAR_BOLD),
    script(ETHI, "fallback/noto-sans-ethiopic", "Noto Sans Ethiopic", REGULAR_BOLD),
    script(THAA, "fallback/noto-sans-thaana", "Noto Sans Thaana", REGULAR_BOLD),
    script(TIBT, "fallback/noto-serif-tibetan", "Noto Serif Tibetan", REGULAR_BOLD),
    script(MONG, "fallback/noto-sans-mongolian", "Noto Sans Mongolian", REGULAR),
    script(CHER, "fallback/noto-sans-cherokee", "Noto Sans Cherokee", REGULAR_BOLD),
    script(CANS, "fallback/noto-sans-canadian-aboriginal", "Noto Sans Canadian Aboriginal",
           REGULAR_BOLD),
    generic("fallback/noto-sans-symbols", "Noto Sans Symbols", REGULAR_BOLD),
    generic("fallback/noto-sans-symbols-2", "Noto Sans Symbols 2", REGULAR),
    generic("fallback/noto-sans-math", "Noto Sans Math", REGULAR),
    generic("fallback/noto-emoji", "Noto Emoji", REGULAR_BOLD),
    generic("fallback/noto-sans", "Noto Sans", REGULAR_BOLD),
}};

std::string_view weight_name(std::uint16_t weight) {
    switch (weight) {
        case 700: return "Bold";
        case 600: return "SemiBold";
        case 500: return "Medium";
        default: return "Regular";
    }
}

// Row 32 at weight 400 gives fonts/fallback/noto-sans-symbols-2/NotoSansSymbols2-Regular.ttf. The
// weight is not checked against the row's list, so pass one the row has. The row check is an
// assert and is gone when NDEBUG is defined.
std::string font_path(std::size_t row, std::uint16_t weight) {
    assert(row < FONT_FACES.size());
    const FontFace& face = FONT_FACES[row];
    std::string path = "fonts/";
    path += face.stem;
    path += '/';
    for (char c : face.family_name) {
        if (c != ' ') path += c;
    }
    path += '-';
    path += weight_name(weight);
    path += ".ttf";
    return path;
}

// The UI rows give 2 + 4 + 2 = 8, the 28 script rows 55 because Mongolian has a single weight, and
// the generic rows 2 + 1 + 1 + 2 + 2 = 8: 71 files, the same pairs that load_ui_fonts queues.
std::size_t font_file_count() {
    std::size_t n = 0;
    for (const FontFace& face : FONT_FACES) n += face.weights.size();
    return n;
}

}  // namespace client::ui
