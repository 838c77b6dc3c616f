#pragma once
// The fonts the UI may draw with: faces read from the client's own files
// (never from the system), grouped into families by name, with fallback chains
// keyed by ISO 15924 script and generic families (sans-serif, emoji).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"

namespace ui_toolkit::text {

struct FontId {
    std::uint32_t index = 0;  // 0: the default font (the sans-serif generic)
    bool is_default() const { return index == 0; }
    friend bool operator==(FontId, FontId) = default;
};

struct FamilyId {
    std::uint32_t index = 0;
    friend bool operator==(FamilyId, FamilyId) = default;
};

enum class Generic : std::uint8_t { SansSerif, Emoji };

// One loaded face. The FreeType and HarfBuzz objects stay opaque here.
struct Face;

class FontCollection {
public:
    FontCollection();
    ~FontCollection();
    FontCollection(const FontCollection&) = delete;
    FontCollection& operator=(const FontCollection&) = delete;

    // Parses the font data; the family name and weight come from the file
    // unless `family_as` names the family to file it under. FreeType's errors
    // become an error value naming the path.
    base::Result<FontId> add_font(std::vector<std::uint8_t> data, std::string path,
                                  std::optional<std::string> family_as = std::nullopt);

    std::optional<FamilyId> family(std::string_view name) const;
    std::string_view family_name(FamilyId family) const { return families_[family.index].name; }
    // The family of a loaded face; empty for the default font or an unknown id.
    std::string_view face_family_name(FontId font) const;
    // The family the file itself declares.
    std::string declared_family(FontId font) const;
    std::size_t face_bytes(FontId font) const;
    std::uint16_t face_weight(FontId font) const;
    std::size_t face_count() const { return faces_.size() - 1; }

    // The family's face nearest in weight; ties go to the face added first.
    std::optional<FontId> match(FamilyId family, std::uint16_t weight) const;

    void set_fallbacks(std::string_view script, std::vector<FamilyId> chain);
    const std::vector<FamilyId>* fallbacks(std::string_view script) const;
    void clear_fallbacks() {
        fallbacks_.clear();
        ++generation_;
    }
    // False when the family does not exist.
    bool set_generic(Generic generic, std::string_view family_name);
    std::optional<FamilyId> generic(Generic generic) const;

    // For the shaper and the rasteriser.
    Face* face(FontId font) const;
    bool has_glyph(FontId font, char32_t cp) const;
    // Bumped on every change, so caches keyed on faces can tell.
    std::uint64_t generation() const { return generation_; }

private:
    struct Family {
        std::string name;
        std::vector<FontId> faces;
    };
    std::vector<std::unique_ptr<Face>> faces_;  // [0] is empty: the default id
    std::vector<Family> families_;
    std::unordered_map<std::string, FamilyId> family_index_;
    std::unordered_map<std::string, std::vector<FamilyId>> fallbacks_;
    std::optional<FamilyId> generics_[2];
    void* library_ = nullptr;  // FT_Library
    std::uint64_t generation_ = 1;
};

// Reads the whole file, refusing anything larger than the bound.
base::Result<std::vector<std::uint8_t>> read_font_file(const std::string& path, std::size_t max_bytes = 64u << 20);

}  // namespace ui_toolkit::text
