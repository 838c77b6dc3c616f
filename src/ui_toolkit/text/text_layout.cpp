/*
 * Lays out styled text spans as positioned glyphs, lines and caret stops. layout_text joins the
 * spans into one text and decodes it to code points, then gives each its bidi level, script and
 * face. Stretches that agree in all of these become runs, shaped by HarfBuzz or taken from the
 * RunCache; ICU's break positions cut the text into lines, and each line's runs are placed in
 * visual order. Byte offsets into the joined text tie the stages together. resolve_faces stops
 * after the faces are chosen, and to_upper and to_lower map case separately.
 */
#include "ui_toolkit/text/text_layout.hpp"

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>

#include "ui_toolkit/text/break_iterator.hpp"
#include "ui_toolkit/text/face.hpp"

namespace ui_toolkit::text {
namespace {

// One decoded character. The list stays in text order, rising in both `byte` and `u16`, and the
// binary searches below depend on that.
struct CodePoint {
    char32_t cp;
    std::uint32_t byte;   // in the whole text
    std::uint32_t u16;    // index of its first UTF-16 unit
    // Index of the span it came from, which selects its style and its primary face.
    std::uint32_t span;
    std::uint8_t level = 0;
    UScriptCode script = USCRIPT_COMMON;
    FontId font;
};

// Decodes UTF-8, replacing a malformed byte with U+FFFD.
void decode(std::string_view s, std::uint32_t base, std::uint32_t span, std::vector<CodePoint>& out,
            std::u16string& u16) {
    // `base` is the span's offset in the joined text and `u16` is shared by all spans, so both
    // indices continue from one span to the next.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 >> 5) == 6 && i + 1 < s.size() && (s[i + 1] & 0xC0) == 0x80) {
            cp = ((b0 & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            // A two-byte form of a value below 0x80 is refused: its lead byte alone becomes U+FFFD
            // and the second byte is then judged by itself. C3 A9 passes as 0xE9.
            len = cp >= 0x80 ? 2 : 1;
            if (len == 1) cp = 0xFFFD;
        } else if ((b0 >> 4) == 14 && i + 2 < s.size() && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
            cp = ((b0 & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            len = 3;
            // Overlong forms and surrogates are replaced as a whole here, since `len` stays 3: ED
            // A0 80 would be 0xD800 and gives a single U+FFFD.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        } else if ((b0 >> 3) == 30 && i + 3 < s.size() && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80 &&
                   (s[i + 3] & 0xC0) == 0x80) {
            cp = ((b0 & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        }
        // Recorded before the units are appended, so u16.size() is the index of this character's
        // first unit.
        out.push_back({cp, base + static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(u16.size()), span});
        if (cp > 0xFFFF) {
            // Characters above 0xFFFF take two units, as ICU expects: U+1F600 becomes D83D DE00.
            // From here on, UTF-16 indices and code point indices differ.
            u16.push_back(static_cast<char16_t>(U16_LEAD(cp)));
            u16.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
        } else {
            u16.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
}

bool is_real_script(UScriptCode s) { return s != USCRIPT_COMMON && s != USCRIPT_INHERITED && s != USCRIPT_UNKNOWN; }

// Joiners, variation selectors, skin tones and combining marks. assign_faces keeps them in the
// face of the character before, because a change of face would split the run and HarfBuzz could
// not combine them.
bool sticks_to_previous(char32_t cp) {
    return cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
           (cp >= 0xE0100 && cp <= 0xE01EF) || (U_GET_GC_MASK(cp) & U_GC_M_MASK) != 0;
}

// Characters that draw nothing. They keep a cluster, so the caret can stand beside them, but get
// no glyph and no advance.
bool is_control(char32_t cp) { return cp < 0x20 || cp == 0x7F || cp == 0x2028 || cp == 0x2029; }

std::string short_name(UScriptCode s) {
    const char* n = uscript_getShortName(s);
    return n ? n : "Zzzz";
}

FontId first_with_glyph(const FontCollection& fonts, const std::vector<FamilyId>& chain, std::uint16_t weight,
                        char32_t cp) {
    // One face per family is tried, the nearest in weight. The default id as a result means that
    // no family in the chain has the glyph.
    for (FamilyId fam : chain)
        if (auto f = fonts.match(fam, weight); f && fonts.has_glyph(*f, cp)) return *f;
    return {};
}

// The smallest unit that is measured, placed and cut. `end_byte` is filled in by shape_runs once
// all clusters of the run are known, and a control character has a glyph_count of 0.
struct Cluster {
    std::uint32_t byte;      // first byte
    std::uint32_t end_byte;  // one past the last byte
    float advance;           // pixels, letter spacing included
    std::uint32_t first_glyph, glyph_count;  // into the run's glyph list
};

// Code points [begin, end) that share span, face, script and level, and so can be shaped in one
// call. An odd level means right to left.
struct Run {
    std::uint32_t begin, end;  // code point indices
    std::uint32_t span;
    FontId font;
    UScriptCode script;
    std::uint8_t level;
    std::vector<PositionedGlyph> glyphs;  // x relative to the run start, visual order
    std::vector<Cluster> clusters;        // visual order
};

}  // namespace

std::string script_code(char32_t cp) {
    UErrorCode err = U_ZERO_ERROR;
    return short_name(uscript_getScript(static_cast<UChar32>(cp), &err));
}

namespace {

// Full Unicode case mapping through UTF-16; the text as it was when ICU refuses it.
std::string map_case(std::string_view text, bool upper) {
    UErrorCode err = U_ZERO_ERROR;
    // UTF-8 never decodes to more UTF-16 units than it has bytes; the extra one leaves room for a
    // terminator.
    std::u16string src(text.size() + 1, u'\0');
    int32_t len = 0;
    u_strFromUTF8Lenient(reinterpret_cast<UChar*>(src.data()), static_cast<int32_t>(src.size()), &len, text.data(),
                         static_cast<int32_t>(text.size()), &err);
    if (U_FAILURE(err)) return std::string(text);
    src.resize(static_cast<std::size_t>(len));
    // Case mapping can lengthen text, up to three characters for one, hence the factor: the German
    // sharp s becomes SS in upper case.
    std::u16string dst(src.size() * 3 + 4, u'\0');
    err = U_ZERO_ERROR;
    auto* out16 = reinterpret_cast<UChar*>(dst.data());
    const auto* in16 = reinterpret_cast<const UChar*>(src.data());
    const int32_t up = upper ? u_strToUpper(out16, static_cast<int32_t>(dst.size()), in16, len, "", &err)
                             : u_strToLower(out16, static_cast<int32_t>(dst.size()), in16, len, "", &err);
    if (U_FAILURE(err)) return std::string(text);
    // A UTF-16 unit needs at most three bytes of UTF-8, so four for each is enough.
    std::string out(static_cast<std::size_t>(up) * 4 + 4, '\0');
    int32_t out_len = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, reinterpret_cast<const UChar*>(dst.data()), up,
                &err);
    if (U_FAILURE(err)) return std::string(text);
    out.resize(static_cast<std::size_t>(out_len));
    return out;
}

}  // namespace

std::string to_upper(std::string_view text) { return map_case(text, true); }
std::string to_lower(std::string_view text) { return map_case(text, false); }

// Follows the selector first; an unknown face or family, an unset generic or the default id leaves
// the switch for the Latin chain. The default id comes back when that gives nothing either, and
// the text is then laid out without a face.
FontId resolve_primary(const FontCollection& fonts, const FontSelector& font, std::uint16_t weight) {
    switch (font.kind) {
        case FontSelector::Kind::Face:
            if (fonts.face(font.face)) return font.face;
            break;
        case FontSelector::Kind::Family:
            if (auto fam = fonts.family(font.family))
                if (auto f = fonts.match(*fam, weight)) return *f;
            break;
        case FontSelector::Kind::Generic:
            if (auto fam = fonts.generic(font.generic))
                if (auto f = fonts.match(*fam, weight)) return *f;
            break;
    }
    // The default font: the head of the Latin chain.
    if (const auto* chain = fonts.fallbacks("Latn"); chain && !chain->empty())
        if (auto f = fonts.match(chain->front(), weight)) return *f;
    return {};
}

const std::vector<RunCache::Glyph>* RunCache::find(const std::string& key) const {
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

const std::vector<RunCache::Glyph>& RunCache::insert(std::string key, std::vector<Glyph> glyphs) {
    // A full cache is emptied whole, so a pointer from find() or a reference from an earlier
    // insert() must not be kept across this call. shape_runs uses up each result before it asks
    // for the next.
    if (map_.size() >= capacity_) map_.clear();
    return map_.insert_or_assign(std::move(key), std::move(glyphs)).first->second;
}

// Relies on the stops being sorted by byte, as layout_text leaves them: the last one at or before
// `byte` wins. With stops at 0, 1 and 3, byte 2 gives the stop at 1. `line` may be null.
float TextLayout::caret_x(std::uint32_t byte, std::uint32_t* line) const {
    const CaretStop* best = nullptr;
    for (const CaretStop& c : carets)
        if (c.byte <= byte) best = &c;
    if (line) *line = best ? best->line : 0;
    return best ? best->x : 0.0f;
}

namespace {

// The height of a line of `size` and its baseline below the line's top.
struct LineBox {
    LineHeight line_height;
    float asc, desc;
    std::pair<float, float> operator()(float size) const {
        const float h = line_height.kind == LineHeight::Kind::Px ? line_height.value : line_height.value * size;
        // The face's content height is centred in the line. With ascender 0.8, descender -0.2,
        // size 20 and a factor of 1.5, h is 30, content 20, and the baseline lies 5 + 16 = 21
        // below the top.
        const float content = (asc - desc) * size;
        return std::pair{h, (h - content) / 2.0f + asc * size};
    }
};

// Bidi levels; text without any right-to-left letter stays at level 0.
void assign_levels(std::vector<CodePoint>& cps, const std::u16string& u16) {
    // Right-to-left scripts start at 0x0590, so plain Latin text skips the bidi pass.
    if (std::none_of(cps.begin(), cps.end(), [](const CodePoint& c) { return c.cp >= 0x0590; })) return;
    // Kept per thread, so its working memory is reused from one text to the next.
    thread_local std::unique_ptr<UBiDi, void (*)(UBiDi*)> bidi(ubidi_open(), ubidi_close);
    UErrorCode err = U_ZERO_ERROR;
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(u16.data()), static_cast<int32_t>(u16.size()),
                  UBIDI_DEFAULT_LTR, nullptr, &err);
    if (U_SUCCESS(err)) {
        const UBiDiLevel* levels = ubidi_getLevels(bidi.get(), &err);
        // ICU gives one level per UTF-16 unit, hence the lookup by c.u16. If it fails, the levels
        // stay 0 and the text runs left to right.
        if (U_SUCCESS(err) && levels)
            for (CodePoint& c : cps) c.level = levels[c.u16];
    }
}

// Scripts: common and inherited take the script of the run they stand in.
void assign_scripts(std::vector<CodePoint>& cps) {
    // Two passes. Forwards, neutral characters such as spaces and digits take the script before
    // them, which leaves only those at the head of the text open.
    UScriptCode current = USCRIPT_COMMON;
    for (CodePoint& c : cps) {
        UErrorCode err = U_ZERO_ERROR;
        const UScriptCode s = uscript_getScript(static_cast<UChar32>(c.cp), &err);
        if (is_real_script(s)) current = s;
        c.script = is_real_script(s) ? s : current;
    }
    // Backwards, that head takes the first real script after it, or Latin when there is none: the
    // bracket opening a Hebrew text becomes Hebrew, and "123" alone becomes Latin.
    UScriptCode next = USCRIPT_LATIN;
    for (std::size_t i = cps.size(); i-- > 0;) {
        if (is_real_script(cps[i].script)) next = cps[i].script;
        else cps[i].script = next;
    }
}

// Faces: the span's own face where it has the glyph, else the fallbacks of the script.
void assign_faces(const FontCollection& fonts, std::span<const TextSpan> spans, const std::vector<FontId>& primaries,
                  std::vector<CodePoint>& cps) {
    for (std::size_t i = 0; i < cps.size(); ++i) {
        CodePoint& c = cps[i];
        const SpanStyle& st = spans[c.span].style;
        // Stays within the span: a mark that opens a new span goes through the full search,
        // because that span may ask for another font.
        if (i > 0 && cps[i - 1].span == c.span && (sticks_to_previous(c.cp) || is_control(c.cp))) {
            c.font = cps[i - 1].font;
            continue;
        }
        FontId chosen;
        // Characters shown as emoji by default try the emoji family before the span's own face,
        // which may hold a plain version of them.
        const bool emoji = u_hasBinaryProperty(static_cast<UChar32>(c.cp), UCHAR_EMOJI_PRESENTATION);
        if (emoji)
            if (auto fam = fonts.generic(Generic::Emoji))
                if (auto f = fonts.match(*fam, st.weight); f && fonts.has_glyph(*f, c.cp)) chosen = *f;
        if (chosen.is_default() && fonts.has_glyph(primaries[c.span], c.cp)) chosen = primaries[c.span];
        if (chosen.is_default()) {
            UErrorCode err = U_ZERO_ERROR;
            const UScriptCode own = uscript_getScript(static_cast<UChar32>(c.cp), &err);
            // A neutral character tries the chain of the surrounding script first, then that of
            // its own code, then the catch-all "Zzzz". An arrow in Hebrew text goes through Hebr,
            // Zyyy and Zzzz.
            const std::string code = short_name(is_real_script(own) ? own : c.script);
            if (const auto* chain = fonts.fallbacks(code)) chosen = first_with_glyph(fonts, *chain, st.weight, c.cp);
            if (chosen.is_default() && !is_real_script(own))
                if (const auto* chain = fonts.fallbacks(short_name(own)))
                    chosen = first_with_glyph(fonts, *chain, st.weight, c.cp);
            if (chosen.is_default())
                if (const auto* chain = fonts.fallbacks("Zzzz"))
                    chosen = first_with_glyph(fonts, *chain, st.weight, c.cp);
        }
        // With no face found, the primary is kept; it draws glyph 0, which place_lines counts as
        // missing.
        c.font = chosen.is_default() ? primaries[c.span] : chosen;
    }
}

// The piece's glyphs from the cache, or shaped by HarfBuzz (and cached); none without a face.
const std::vector<RunCache::Glyph>* shaped_glyphs(const FontCollection& fonts, RunCache* cache, const Run& run,
                                                  const std::string& piece, std::vector<RunCache::Glyph>& local) {
    const Face* face = fonts.face(run.font);
    // Null tells shape_runs to put placeholder glyphs in the run.
    if (!face) return nullptr;
    const bool rtl = (run.level & 1) != 0;
    // The key holds all that changes the shape: text, face, script and direction, so "Hi" in face
    // 3 ends in "3/Latnl". Size and letter spacing are left out because the cached numbers are per
    // em and cluster_glyphs applies both later.
    std::string key = piece;
    key.push_back('\0');
    key += std::to_string(run.font.index) + "/" + short_name(run.script) + (rtl ? "r" : "l");
    const std::vector<RunCache::Glyph>* glyphs = cache ? cache->find(key) : nullptr;
    if (glyphs) {
        ++cache->hits;
        return glyphs;
    }
    if (cache) ++cache->misses;
    hb_buffer_t* buf = hb_buffer_create();
    // Only the piece itself is passed, so HarfBuzz's cluster values are byte offsets from the
    // run's start.
    hb_buffer_add_utf8(buf, piece.data(), static_cast<int>(piece.size()), 0, static_cast<int>(piece.size()));
    hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, hb_script_from_string(short_name(run.script).c_str(), -1));
    // Clusters are whole graphemes (a letter with its marks, a vowel sign with its consonant, a
    // flag's two letters): the caret stands, and a long word is cut, only between them.
    hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_GRAPHEMES);
    hb_shape(face->hb, buf, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    // After hb_shape, `codepoint` holds the glyph index and no longer the character.
    for (unsigned g = 0; g < n; ++g)
        local.push_back({info[g].codepoint, info[g].cluster, float(pos[g].x_advance) / face->units_per_em,
                         float(pos[g].x_offset) / face->units_per_em, float(pos[g].y_offset) / face->units_per_em});
    hb_buffer_destroy(buf);
    // With a cache the glyphs now live there; without one the result points at the caller's
    // `local`, which must outlive its use.
    return cache ? &cache->insert(key, std::move(local)) : &local;
}

// Glyphs to pixels, grouped into clusters in visual order; code points [i, j) of the run start at
// byte b0.
void cluster_glyphs(const std::vector<RunCache::Glyph>& glyphs, const std::vector<CodePoint>& cps, std::uint32_t i,
                    std::uint32_t j, std::uint32_t b0, const SpanStyle& st, Run& run) {
    const bool rtl = (run.level & 1) != 0;
    // Glyphs of one cluster lie next to each other, so one forward scan groups them; in
    // right-to-left runs the cluster values fall instead of rise.
    for (std::size_t g = 0; g < glyphs.size();) {
        const std::uint32_t cl = glyphs[g].cluster;
        std::size_t h = g;
        Cluster c{b0 + cl, 0, 0.0f, static_cast<std::uint32_t>(run.glyphs.size()), 0};
        while (h < glyphs.size() && glyphs[h].cluster == cl) {
            const RunCache::Glyph& gl = glyphs[h];
            const std::uint32_t byte = b0 + gl.cluster;
            // The character at the cluster's start tells whether it is a control, whose glyph is
            // dropped so that no missing-glyph box appears for a line feed.
            const auto cpi = std::lower_bound(cps.begin() + i, cps.begin() + j, byte,
                                              [](const CodePoint& p, std::uint32_t b) { return p.byte < b; });
            const bool control = cpi != cps.begin() + j && is_control(cpi->cp);
            if (!control) {
                // x counts from the cluster's own start, since c.advance begins at 0, and
                // place_lines adds the pen. y is negated because HarfBuzz points up and the layout
                // down.
                run.glyphs.push_back({run.font, gl.id, {c.advance + gl.x_offset * st.size, -gl.y_offset * st.size},
                                      st.size, byte, run.span, rtl});
                c.advance += gl.advance * st.size;
                ++c.glyph_count;
            }
            ++h;
        }
        // Spacing is added once per cluster, not per glyph, so a letter and its marks stay
        // together: 0.5 em at size 16 with spacing 1 gives 9 pixels.
        if (c.glyph_count > 0) c.advance += st.letter_spacing;
        run.clusters.push_back(c);
        g = h;
    }
}

// Runs of one span, face, script and level, shaped.
std::vector<Run> shape_runs(const FontCollection& fonts, RunCache* cache, std::span<const TextSpan> spans,
                            const std::string& whole, const std::vector<CodePoint>& cps) {
    std::vector<Run> runs;
    for (std::uint32_t i = 0; i < cps.size();) {
        std::uint32_t j = i + 1;
        // A change in any of the four ends the run, because a shaping call takes one face, script
        // and direction and the span decides size and spacing.
        while (j < cps.size() && cps[j].span == cps[i].span && cps[j].font == cps[i].font &&
               cps[j].script == cps[i].script && cps[j].level == cps[i].level)
            ++j;
        Run run{i, j, cps[i].span, cps[i].font, cps[i].script, cps[i].level, {}, {}};
        const SpanStyle& st = spans[run.span].style;
        const std::uint32_t b0 = cps[i].byte;
        const std::uint32_t b1 = j < cps.size() ? cps[j].byte : static_cast<std::uint32_t>(whole.size());
        const bool rtl = (run.level & 1) != 0;
        std::vector<RunCache::Glyph> local;
        if (const auto* glyphs = shaped_glyphs(fonts, cache, run, whole.substr(b0, b1 - b0), local)) {
            cluster_glyphs(*glyphs, cps, i, j, b0, st, run);
        } else {
            // No face at all: one missing glyph per visible code point.
            for (std::uint32_t k = i; k < j; ++k) {
                // Without a face, each visible character advances half the font size plus spacing,
                // so the text still has a width, wraps and takes a caret.
                Cluster c{cps[k].byte, 0, 0.0f, static_cast<std::uint32_t>(run.glyphs.size()), 0};
                if (!is_control(cps[k].cp)) {
                    run.glyphs.push_back({run.font, 0, {0.0f, 0.0f}, st.size, cps[k].byte, run.span, rtl});
                    c.advance = st.size * 0.5f + st.letter_spacing;
                    c.glyph_count = 1;
                }
                run.clusters.push_back(c);
            }
        }
        // Cluster ends: the next cluster's start in logical order.
        std::vector<std::uint32_t> starts;
        // Clusters are in visual order, so their starts are sorted to find the next in the text.
        // Starts 4, 2, 0 in a right-to-left run that ends at byte 6 get the ends 6, 4, 2.
        for (const Cluster& c : run.clusters) starts.push_back(c.byte);
        std::sort(starts.begin(), starts.end());
        for (Cluster& c : run.clusters) {
            const auto nx = std::upper_bound(starts.begin(), starts.end(), c.byte);
            c.end_byte = nx == starts.end() ? b1 : *nx;
        }
        runs.push_back(std::move(run));
        i = j;
    }
    return runs;
}

// A place where a line may end, or must when `hard` is set. `byte` is the first byte after the
// break.
struct Break {
    std::uint32_t byte;
    bool hard;
};

// Break opportunities from ICU, in bytes; the text's end is always the last.
std::vector<Break> line_breaks(const std::u16string& u16, const std::vector<CodePoint>& cps, std::uint32_t size) {
    std::vector<Break> breaks;
    UErrorCode err = U_ZERO_ERROR;
    UBreakIterator* it = thread_break_iterator(UBRK_LINE);
    if (it) ubrk_setText(it, reinterpret_cast<const UChar*>(u16.data()), static_cast<int32_t>(u16.size()), &err);
    if (it && U_SUCCESS(err)) {
        for (int32_t p = ubrk_next(it); p != UBRK_DONE; p = ubrk_next(it)) {
            const bool hard = ubrk_getRuleStatus(it) >= UBRK_LINE_HARD;
            // ICU counts UTF-16 units; the code point there gives the byte. A position past the
            // last code point is the text's end.
            const auto cpi = std::lower_bound(cps.begin(), cps.end(), static_cast<std::uint32_t>(p),
                                              [](const CodePoint& c, std::uint32_t u) { return c.u16 < u; });
            const std::uint32_t byte = cpi == cps.end() ? size : cpi->byte;
            // A break at the very end is not hard, otherwise fill_lines would add an empty line
            // after it: "a\n" stays one line, while in "ab\ncd" the break at 3 is hard.
            breaks.push_back({byte, hard && byte < size});
        }
    }
    // This also covers a missing iterator or an ICU failure: the whole text then forms one
    // segment.
    if (breaks.empty() || breaks.back().byte != size) breaks.push_back({size, false});
    return breaks;
}

bool is_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) || is_control(cp); }

bool is_space_at(const std::vector<CodePoint>& cps, std::uint32_t byte) {
    const auto cpi =
        std::lower_bound(cps.begin(), cps.end(), byte, [](const CodePoint& c, std::uint32_t b) { return c.byte < b; });
    // The byte must be the exact start of a code point; a position inside a character is not a
    // space.
    return cpi != cps.end() && cpi->byte == byte && is_space(cpi->cp);
}

// A line's bytes; `wrapped` when it ends because the next segment did not fit.
struct LineRange {
    // Half open, and each range begins where the one before ended, so together they cover the
    // whole text.
    std::uint32_t begin, end;
    bool wrapped;
};

// Line filling: each line takes segments up to the next break while they fit.
std::vector<LineRange> fill_lines(const std::vector<Break>& breaks, const std::vector<CodePoint>& cps,
                                  const std::vector<Run>& runs, std::span<const TextSpan> spans, std::uint32_t size,
                                  std::optional<float> max_width) {
    // Width of each byte position's cluster, and where a word too wide for a line may be cut.
    std::vector<float> advance_at(size + 1, 0.0f);
    std::vector<bool> cut_at(size + 1, false);
    for (const Run& r : runs)
        for (const Cluster& c : r.clusters) {
            // The whole advance is stored at the cluster's first byte and its other bytes stay 0,
            // which is why the loops below skip zeros.
            advance_at[c.byte] += c.advance;
            if (spans[r.span].style.break_words) cut_at[c.byte] = true;
        }
    // Sums clusters in [a, b). Spaces are held back until something visible follows; at the end
    // they are dropped with `trim` and added without it.
    auto width_of = [&](std::uint32_t a, std::uint32_t b, bool trim) {
        float w = 0.0f, trailing = 0.0f;
        for (std::uint32_t k = a; k < b; ++k) {
            if (advance_at[k] == 0.0f) continue;
            if (is_space_at(cps, k)) trailing += advance_at[k];
            else {
                w += trailing + advance_at[k];
                trailing = 0.0f;
            }
        }
        return trim ? w : w + trailing;
    };
    std::vector<LineRange> line_ranges;
    std::uint32_t line_start = 0, seg_start = 0;
    float line_w = 0.0f;
    for (const Break& br : breaks) {
        // The fit test ignores spaces at the segment's end. With a limit of 50, a line holding a
        // word of 24 and its space of 4 has room for a next word of 22, but one of 24 makes 52 and
        // wraps.
        const float seg_trim = width_of(seg_start, br.byte, true);
        // Wraps only when the line already has a segment, so no empty line arises. The small
        // tolerance absorbs rounding in the sums, which could otherwise wrap text in a box of
        // exactly its own width.
        if (max_width && seg_start > line_start && line_w + seg_trim > *max_width + 0.001f) {
            line_ranges.push_back({line_start, seg_start, true});
            line_start = seg_start;
            line_w = 0.0f;
        }
        // The segment is too wide even on a line of its own. It is cut where its span allows;
        // without break_words it sticks out.
        if (max_width && seg_start == line_start && seg_trim > *max_width + 0.001f) {
            float w = 0.0f;
            for (std::uint32_t k = seg_start; k < br.byte; ++k) {
                if (advance_at[k] == 0.0f) continue;
                // k > line_start leaves at least one cluster on each line, however narrow the box.
                // With clusters 10 wide and a limit of 25, six one-byte clusters are cut at 2 and
                // 4.
                if (k > line_start && cut_at[k] && !is_space_at(cps, k) && w + advance_at[k] > *max_width + 0.001f) {
                    line_ranges.push_back({line_start, k, true});
                    line_start = k;
                    w = 0.0f;
                }
                w += advance_at[k];
            }
            // What was cut off is already in earlier lines, so line_w must count from the last
            // cut.
            seg_start = line_start;
        }
        // Untrimmed this time: once another word follows, the space between them takes room.
        line_w += width_of(seg_start, br.byte, false);
        seg_start = br.byte;
        if (br.hard) {
            line_ranges.push_back({line_start, br.byte, false});
            line_start = br.byte;
            line_w = 0.0f;
        }
    }
    line_ranges.push_back({line_start, size, false});
    return line_ranges;
}

// Lines: runs in visual order, clusters clipped to the line; glyphs, carets and lines into `out`.
void place_lines(const std::vector<LineRange>& line_ranges, const std::vector<Run>& runs,
                 const std::vector<CodePoint>& cps, std::span<const TextSpan> spans, std::uint32_t size_bytes,
                 float first_size, const LineBox& line_box, TextLayout& out) {
    float top = 0.0f;
    for (std::uint32_t li = 0; li < line_ranges.size(); ++li) {
        const auto [lb, le, wrapped] = line_ranges[li];
        // The white space a wrapped line ends in takes no room, as the fit test left it out:
        // where the line's direction puts it before the words (right to left), it would push
        // them past the width the line was filled to.
        std::uint32_t hang_from = le;
        if (wrapped)
            for (auto cpi = std::lower_bound(cps.begin(), cps.end(), le,
                                             [](const CodePoint& c, std::uint32_t b) { return c.byte < b; });
                 cpi != cps.begin() && std::prev(cpi)->byte >= lb && is_space(std::prev(cpi)->cp); --cpi)
                hang_from = std::prev(cpi)->byte;
        float size = 0.0f;
        std::vector<const Run*> in_line;
        std::vector<UBiDiLevel> levels;
        // A run may span several lines, so it is matched by byte overlap and its clusters are
        // filtered one by one below.
        for (const Run& r : runs) {
            const std::uint32_t rb = cps[r.begin].byte;
            const std::uint32_t re = r.end < cps.size() ? cps[r.end].byte : size_bytes;
            if (re <= lb || rb >= le) continue;
            in_line.push_back(&r);
            levels.push_back(r.level);
            // The largest font size on the line sets its height and baseline.
            size = std::max(size, spans[r.span].style.size);
        }
        if (size == 0.0f) size = first_size;
        std::vector<int32_t> order(in_line.size());
        // Reordering is done per line, because visual order depends on what shares the line. The
        // result lists logical indices from left to right: two runs of level 1 give 1, 0.
        if (!in_line.empty()) ubidi_reorderVisual(levels.data(), static_cast<int32_t>(levels.size()), order.data());
        const auto [h, base] = line_box(size);
        TextLine line{lb, le, top, top + base, h, 0.0f};
        float pen = 0.0f, visible_end = 0.0f;
        for (int32_t oi : order) {
            const Run& r = *in_line[static_cast<std::size_t>(oi)];
            for (const Cluster& c : r.clusters) {
                // A cluster belongs to the line its first byte lies in.
                if (c.byte < lb || c.byte >= le) continue;
                for (std::uint32_t g = 0; g < c.glyph_count; ++g) {
                    PositionedGlyph pg = r.glyphs[c.first_glyph + g];
                    pg.position = {pen + pg.position.x, line.baseline + pg.position.y};
                    if (pg.glyph == 0) ++out.missing;
                    out.glyphs.push_back(pg);
                }
                const bool rtl = (r.level & 1) != 0;
                // Each cluster leaves a stop at both edges. Right to left, the left edge is its
                // end: bytes 4 to 6 drawn from x 10 with advance 8 give byte 6 at 10 and byte 4 at
                // 18.
                out.carets.push_back({rtl ? c.end_byte : c.byte, li, pen});
                if (c.byte < hang_from) pen += c.advance;
                out.carets.push_back({rtl ? c.byte : c.end_byte, li, pen});
                // The width reaches to the last visible cluster, so spaces at the right end do not
                // widen the line.
                if (c.glyph_count > 0 && !is_space_at(cps, c.byte)) visible_end = pen;
            }
        }
        line.width = visible_end;
        out.lines.push_back(line);
        out.size.x = std::max(out.size.x, line.width);
        top += h;
    }
    out.size.y = top;
}

void note_faces(const std::vector<FontId>& primaries, const std::vector<CodePoint>& cps, ResolvedFaces& out) {
    out.metrics = primaries.empty() ? FontId{} : primaries.front();
    // Emptied first because the caller may pass the same object again. Neighbours with the same
    // face are then counted together: faces 1, 1, 2 give (1, 2) and (2, 1).
    out.runs.clear();
    for (const CodePoint& c : cps) {
        if (!out.runs.empty() && out.runs.back().first == c.font) ++out.runs.back().second;
        else out.runs.emplace_back(c.font, 1u);
    }
}

// The code points of the spans, whole text, UTF-16 copy and each span's own face.
struct Decoded {
    std::string whole;
    std::vector<CodePoint> cps;
    std::u16string u16;
    // One entry per span, in the same order, so CodePoint::span indexes it.
    std::vector<FontId> primaries;
};

void decode_spans(const FontCollection& fonts, std::span<const TextSpan> spans, Decoded& d) {
    for (std::size_t s = 0; s < spans.size(); ++s) {
        // The base is whole.size() before this span is appended, so decode must come first. Spans
        // are decoded apart: a UTF-8 sequence split across two of them turns into U+FFFD.
        decode(spans[s].text, static_cast<std::uint32_t>(d.whole.size()), static_cast<std::uint32_t>(s), d.cps, d.u16);
        d.whole += spans[s].text;
        d.primaries.push_back(resolve_primary(fonts, spans[s].style.font, spans[s].style.weight));
    }
}

}  // namespace

// Chooses faces by the same steps as layout_text, without shaping. Bidi levels are skipped because
// the choice does not depend on them.
ResolvedFaces resolve_faces(const FontCollection& fonts, std::span<const TextSpan> spans) {
    Decoded d;
    decode_spans(fonts, spans, d);
    assign_scripts(d.cps);
    assign_faces(fonts, spans, d.primaries, d.cps);
    ResolvedFaces out;
    note_faces(d.primaries, d.cps, out);
    return out;
}

TextLayout layout_text(const FontCollection& fonts, RunCache* cache, std::span<const TextSpan> spans,
                       LineHeight line_height, std::optional<float> max_width, ResolvedFaces* resolved) {
    TextLayout out;
    Decoded d;
    decode_spans(fonts, spans, d);
    const std::string& whole = d.whole;
    std::vector<CodePoint>& cps = d.cps;
    const std::u16string& u16 = d.u16;
    const std::vector<FontId>& primaries = d.primaries;
    const float first_size = spans.empty() ? 16.0f : spans.front().style.size;
    // The first span's own face sets the line metrics for the whole text, even where fallback
    // faces draw the characters.
    const Face* metrics_face = primaries.empty() ? nullptr : fonts.face(primaries.front());
    const LineBox line_box{line_height, metrics_face ? metrics_face->ascender : 0.9f,
                           metrics_face ? metrics_face->descender : -0.25f};
    // Empty text still gets one line and one caret stop, so the node keeps a line's height and the
    // caret has a place. The steps below expect at least one code point.
    if (cps.empty()) {
        const auto [h, base] = line_box(first_size);
        out.lines.push_back({0, 0, 0.0f, base, h, 0.0f});
        out.carets.push_back({0, 0, 0.0f});
        out.size = {0.0f, h};
        out.first_baseline = base;
        if (resolved) note_faces(primaries, cps, *resolved);
        return out;
    }

    // The order matters: faces are looked up by script, and runs are formed from level, script and
    // face together.
    assign_levels(cps, u16);
    assign_scripts(cps);
    assign_faces(fonts, spans, primaries, cps);
    if (resolved) note_faces(primaries, cps, *resolved);
    const std::vector<Run> runs = shape_runs(fonts, cache, spans, whole, cps);
    const auto size = static_cast<std::uint32_t>(whole.size());
    const auto line_ranges = fill_lines(line_breaks(u16, cps, size), cps, runs, spans, size, max_width);
    place_lines(line_ranges, runs, cps, spans, size, first_size, line_box, out);

    std::sort(out.carets.begin(), out.carets.end(), [](const CaretStop& a, const CaretStop& b) {
        return a.byte != b.byte ? a.byte < b.byte : a.line < b.line;
    });
    out.carets.erase(std::unique(out.carets.begin(), out.carets.end(),
                                 [](const CaretStop& a, const CaretStop& b) { return a.byte == b.byte; }),
                     out.carets.end());
    // front() is valid because fill_lines adds a last range whatever the breaks are.
    out.first_baseline = out.lines.front().baseline;
    return out;
}

}  // namespace ui_toolkit::text
