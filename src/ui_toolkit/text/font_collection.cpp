/*
 * Turns font bytes into ids that text is laid out and drawn with, and answers which face serves a
 * family, weight, script or generic. Bytes come from read_font_file; add_font opens them with
 * FreeType and HarfBuzz and files the face under its family name, after which fallback chains and
 * generics can refer to that family. Lookups by FontId go through face(), which turns id 0 and
 * unknown ids into null. Adding a face or changing a chain or generic raises generation_.
 */
#include "ui_toolkit/text/font_collection.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <cstdio>

#include <sys/stat.h>

#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "ui_toolkit/text/face.hpp"

namespace ui_toolkit::text {
namespace {

// The typographic family (name 16) when the file has one, else the legacy
// family (name 1): files of one family at several weights agree on the first.
std::string sfnt_family(FT_Face face) {
    std::string legacy;
    const FT_UInt n = FT_Get_Sfnt_Name_Count(face);
    std::string typographic;
    for (FT_UInt i = 0; i < n; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
        if (name.name_id != TT_NAME_ID_TYPOGRAPHIC_FAMILY && name.name_id != TT_NAME_ID_FONT_FAMILY) continue;
        if (name.platform_id != TT_PLATFORM_MICROSOFT || name.language_id != 0x409) continue;
        std::string text;
        // Names on this platform are big-endian 16-bit units. Units from 0x80 up are dropped, so a
        // name without any ASCII comes out empty and the next choice below takes over.
        for (FT_UInt k = 0; k + 1 < name.string_len; k += 2) {
            const unsigned v = (unsigned(name.string[k]) << 8) | name.string[k + 1];
            if (v < 0x80) text.push_back(static_cast<char>(v));
        }
        if (name.name_id == TT_NAME_ID_TYPOGRAPHIC_FAMILY) typographic = text;
        else legacy = text;
    }
    if (!typographic.empty()) return typographic;
    if (!legacy.empty()) return legacy;
    return face->family_name ? face->family_name : "";
}

}  // namespace

// Slot 0 is filled with null so that the first added face gets id 1 and id 0 stays free to mean
// the default font.
FontCollection::FontCollection() {
    faces_.push_back(nullptr);
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) == 0) library_ = lib;
}

FontCollection::~FontCollection() {
    // The faces go first: FT_Done_FreeType also frees the faces still open in the library, and
    // ~Face would then release them a second time.
    faces_.clear();
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

base::Result<FontId> FontCollection::add_font(std::vector<std::uint8_t> data, std::string path,
                                              std::optional<std::string> family_as) {
    if (!library_) return base::fail(base::ErrorKind::Internal, "FreeType did not start");
    auto face = std::make_unique<Face>();
    // The bytes move into the face before parsing because FreeType and HarfBuzz keep pointers into
    // this buffer. The Face sits on the heap, so the buffer stays put when faces_ grows.
    face->data = std::move(data);
    face->path = std::move(path);
    FT_Face ft = nullptr;
    const FT_Error err = FT_New_Memory_Face(static_cast<FT_Library>(library_), face->data.data(),
                                            static_cast<FT_Long>(face->data.size()), 0, &ft);
    if (err != 0 || ft == nullptr)
        return base::fail(base::ErrorKind::Corrupt, face->path + ": not a font FreeType can read (error " +
                                                        std::to_string(err) + ")");
    // Stored before the next check, so that an early return closes the FreeType face through
    // ~Face.
    face->ft = ft;
    if (!FT_IS_SCALABLE(ft)) return base::fail(base::ErrorKind::Unsupported, face->path + ": not a scalable font");
    face->family = family_as ? *family_as : sfnt_family(ft);
    // A weight class of 0 counts as absent: the bold flag then gives 700, and without it the face
    // keeps 400.
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2)); os2 && os2->usWeightClass)
        face->weight = os2->usWeightClass;
    else if (ft->style_flags & FT_STYLE_FLAG_BOLD)
        face->weight = 700;
    face->units_per_em = ft->units_per_EM ? float(ft->units_per_EM) : 1000.0f;
    // Stored per em so that layout only multiplies by the font size: 800 units of 1000 become 0.8,
    // which is 16 pixels at size 20.
    face->ascender = float(ft->ascender) / face->units_per_em;
    face->descender = float(ft->descender) / face->units_per_em;
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(face->data.data()),
                                     static_cast<unsigned>(face->data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hbf = hb_face_create(blob, 0);
    // The HarfBuzz face holds its own reference to the blob, and the font one to the face, so
    // dropping the local references leaves face->hb as the single owner.
    hb_blob_destroy(blob);
    face->hb = hb_font_create(hbf);
    hb_face_destroy(hbf);
    // With the scale equal to the units per em, HarfBuzz reports advances in font units, which
    // shaped_glyphs divides by units_per_em.
    hb_font_set_scale(face->hb, int(face->units_per_em), int(face->units_per_em));

    // Must be taken before the push_back below: the current size is the slot this face will get.
    const FontId id{static_cast<std::uint32_t>(faces_.size())};
    auto it = family_index_.find(face->family);
    if (it == family_index_.end()) {
        const FamilyId fam{static_cast<std::uint32_t>(families_.size())};
        families_.push_back({face->family, {}});
        it = family_index_.emplace(face->family, fam).first;
    }
    families_[it->second.index].faces.push_back(id);
    faces_.push_back(std::move(face));
    ++generation_;
    return id;
}

std::optional<FamilyId> FontCollection::family(std::string_view name) const {
    const auto it = family_index_.find(std::string(name));
    if (it == family_index_.end()) return std::nullopt;
    return it->second;
}

// Reads the name from the file again, so it can differ from face_family_name when the face was
// added with `family_as`.
std::string FontCollection::declared_family(FontId font) const {
    const Face* f = face(font);
    return f ? sfnt_family(f->ft) : std::string();
}

std::string_view FontCollection::face_family_name(FontId font) const {
    const Face* f = face(font);
    return f ? std::string_view(f->family) : std::string_view();
}

std::size_t FontCollection::face_bytes(FontId font) const {
    const Face* f = face(font);
    return f ? f->data.size() : 0;
}

std::uint16_t FontCollection::face_weight(FontId font) const {
    const Face* f = face(font);
    return f ? f->weight : 400;
}

// There is no limit on the distance: asked for 400, a family holding just a 900 face returns that
// face. An unknown family gives nullopt.
std::optional<FontId> FontCollection::match(FamilyId family, std::uint16_t weight) const {
    if (family.index >= families_.size()) return std::nullopt;
    std::optional<FontId> best;
    int best_diff = 0;
    for (FontId id : families_[family.index].faces) {
        const int diff = std::abs(int(faces_[id.index]->weight) - int(weight));
        if (!best || diff < best_diff) {
            best = id;
            best_diff = diff;
        }
    }
    return best;
}

// Replaces the script's earlier chain. The ids are not checked here; match() gives nullopt for an
// unknown family, so a lookup moves on to the next one.
void FontCollection::set_fallbacks(std::string_view script, std::vector<FamilyId> chain) {
    fallbacks_[std::string(script)] = std::move(chain);
    ++generation_;
}

const std::vector<FamilyId>* FontCollection::fallbacks(std::string_view script) const {
    const auto it = fallbacks_.find(std::string(script));
    return it == fallbacks_.end() ? nullptr : &it->second;
}

bool FontCollection::set_generic(Generic generic, std::string_view family_name) {
    const auto fam = family(family_name);
    // A failed call keeps the earlier generic and leaves generation_ alone, so caches stay valid.
    if (!fam) return false;
    generics_[static_cast<int>(generic)] = fam;
    ++generation_;
    return true;
}

std::optional<FamilyId> FontCollection::generic(Generic generic) const { return generics_[static_cast<int>(generic)]; }

Face* FontCollection::face(FontId font) const {
    if (font.index == 0 || font.index >= faces_.size()) return nullptr;
    return faces_[font.index].get();
}

bool FontCollection::has_glyph(FontId font, char32_t cp) const {
    const Face* f = face(font);
    // FreeType returns index 0, the missing glyph, for a character the face does not map.
    return f && FT_Get_Char_Index(f->ft, cp) != 0;
}

base::Result<std::vector<std::uint8_t>> read_font_file(const std::string& path, std::size_t max_bytes) {
    // Through the shared opener: a named pipe in a font's place would hold the font load for ever.
    auto fd = platform::open_for_reading(path);
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return base::fail(base::ErrorKind::Io, path + ": cannot read its size");
    if (S_ISDIR(st.st_mode)) return base::fail(base::ErrorKind::Io, path + ": is a folder");
    // Checked before the buffer is allocated, so a huge file costs no memory.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return base::fail(base::ErrorKind::OutOfRange, path + ": too large for a font");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so it repeats until the measured size is
    // filled. Ending early, as when the file shrinks meanwhile, is an error and not a short
    // result.
    while (got < data.size()) {
        auto n = platform::read_some(fd->get(), std::span(data).subspan(got));
        if (!n || *n == 0) return base::fail(base::ErrorKind::Io, path + ": read failed");
        got += *n;
    }
    return data;
}

}  // namespace ui_toolkit::text
