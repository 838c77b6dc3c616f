#pragma once
// Laying a text out: ICU splits it into script runs and bidi levels and finds
// the line breaks, each code point gets a face from the requested font or the
// fallback chains, HarfBuzz shapes the runs, and the lines are filled greedily.
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "ui_toolkit/style/color.hpp"
#include "ui_toolkit/text/font_collection.hpp"

namespace ui_toolkit::text {

// Which font a span asks for: a loaded face, a family by name, or a generic.
struct FontSelector {
    enum class Kind : std::uint8_t { Face, Family, Generic };
    Kind kind = Kind::Generic;
    FontId face;
    std::string family;
    Generic generic = Generic::SansSerif;

    static FontSelector of_face(FontId f) { return {Kind::Face, f, {}, Generic::SansSerif}; }
    static FontSelector of_family(std::string name) { return {Kind::Family, {}, std::move(name), Generic::SansSerif}; }
    friend bool operator==(const FontSelector&, const FontSelector&) = default;
};

struct SpanStyle {
    FontSelector font;
    float size = 16.0f;  // pixels
    std::uint16_t weight = 400;
    float letter_spacing = 0.0f;  // pixels added after each cluster
    Color color = Color::white();
    // A word wider than the whole line may be cut between its clusters instead of running past
    // the line (text the player typed, which need not have any break opportunity).
    bool break_words = false;
    friend bool operator==(const SpanStyle&, const SpanStyle&) = default;
};

struct TextSpan {
    std::string text;
    SpanStyle style;
};

struct LineHeight {
    enum class Kind : std::uint8_t { RelativeToFont, Px };
    Kind kind = Kind::RelativeToFont;
    float value = 1.2f;
    friend bool operator==(const LineHeight&, const LineHeight&) = default;
};

struct PositionedGlyph {
    FontId font;
    std::uint32_t glyph = 0;  // 0 is the missing glyph
    glm::vec2 position{0.0f};  // pen position on the baseline, pixels from the block's top-left
    float size = 0.0f;
    std::uint32_t byte = 0;    // start of the glyph's cluster in the whole text
    std::uint32_t span = 0;
    bool rtl = false;
};

struct TextLine {
    std::uint32_t begin = 0, end = 0;  // bytes
    float top = 0.0f, baseline = 0.0f, height = 0.0f, width = 0.0f;
};

// A place the caret can stand: a cluster boundary.
struct CaretStop {
    std::uint32_t byte = 0;
    std::uint32_t line = 0;
    float x = 0.0f;
};

struct TextLayout {
    std::vector<PositionedGlyph> glyphs;
    std::vector<TextLine> lines;
    std::vector<CaretStop> carets;  // in byte order
    glm::vec2 size{0.0f};
    float first_baseline = 0.0f;
    std::uint32_t missing = 0;  // glyphs with id 0

    float caret_x(std::uint32_t byte, std::uint32_t* line = nullptr) const;
};

// Shaped runs by their text, face, script and direction; the runs are shaped
// at the face's own units per em, so one entry serves every size.
class RunCache {
public:
    struct Glyph {
        std::uint32_t id;
        std::uint32_t cluster;  // byte offset into the run's text
        float advance, x_offset, y_offset;  // em units
    };
    explicit RunCache(std::size_t capacity = 4096) : capacity_(capacity) {}
    const std::vector<Glyph>* find(const std::string& key) const;
    const std::vector<Glyph>& insert(std::string key, std::vector<Glyph> glyphs);
    std::size_t size() const { return map_.size(); }
    void clear() { map_.clear(); }
    std::uint64_t hits = 0, misses = 0;

private:
    std::size_t capacity_;
    std::unordered_map<std::string, std::vector<Glyph>> map_;
};

// The faces a text resolves to: the face its line metrics come from and, in text order, the face
// of each stretch of code points. Faces never change under their id, so two layouts of the same
// spans that resolve alike are the same layout, whatever else changed in the collection.
struct ResolvedFaces {
    FontId metrics;
    std::vector<std::pair<FontId, std::uint32_t>> runs;  // face, code points
    friend bool operator==(const ResolvedFaces&, const ResolvedFaces&) = default;
};
ResolvedFaces resolve_faces(const FontCollection& fonts, std::span<const TextSpan> spans);

// max_width absent: only hard breaks start new lines. `resolved`, when given, receives the faces
// the layout was made with.
TextLayout layout_text(const FontCollection& fonts, RunCache* cache, std::span<const TextSpan> spans,
                       LineHeight line_height, std::optional<float> max_width, ResolvedFaces* resolved = nullptr);

// The face a selector resolves to before any fallback; default when none.
FontId resolve_primary(const FontCollection& fonts, const FontSelector& font, std::uint16_t weight);

// The ISO 15924 code of a code point's script ("Latn", "Zyyy" for common).
std::string script_code(char32_t cp);

// Full Unicode upper-casing ("ß" becomes "SS").
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

}  // namespace ui_toolkit::text
