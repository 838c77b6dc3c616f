/*
 * Converts the graphics settings between their JSON object and GraphicsSection. Reading starts
 * from the defaults and judges each key on its own, so a bad value costs only its own field. An
 * absent key keeps its default silently, while a value that is present but not used as stored is
 * also reported through Notes. Writing uses the same word tables that the reader checks against,
 * so a section that came from the reader reads back equal.
 */
#include "client/shell/graphics_section.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "client/shell/settings_store.hpp"

namespace client::shell {
namespace {

// Indexed by the value of PresetWord, so the order must follow the enum; CLOUD_WORDS follows
// CloudWord in the same way.
constexpr std::array<const char*, 4> PRESET_WORDS{"low", "medium", "high", "custom"};
constexpr std::array<const char*, 4> CLOUD_WORDS{"off", "low", "medium", "high"};

PresetWord preset_word(const base::json::Value* v, bool allow_custom) {
    const std::string* s = v ? v->as_string() : nullptr;
    if (!s) return PresetWord::Medium;
    if (*s == "low") return PresetWord::Low;
    if (*s == "high") return PresetWord::High;
    if (*s == "custom" && allow_custom) return PresetWord::Custom;
    return PresetWord::Medium;
}

// Whether the value is the string `word`.
bool is_word(const base::json::Value& v, std::string_view word) {
    const std::string* s = v.as_string();
    return s && *s == word;
}

// A null list makes add do nothing, so the reader can report without checking whether warnings are
// wanted.
struct Notes {
    std::vector<std::string>* out;
    void add(std::string_view key, const base::json::Value& stored, std::string_view problem, std::string_view used) const {
        if (out) out->push_back(setting_value_warning("graphics", key, stored, problem, used));
    }
};

}  // namespace

GraphicsSection read_graphics_settings(const base::json::Value& value, std::vector<std::string>* notes) {
    GraphicsSection s;
    if (!value.is_object()) return s;
    const Notes note{notes};
    if (const auto* v = value.find("radius")) {
        if (!v->is_integer()) {
            note.add("radius", *v, "is not a whole number", "12");
        } else if (const auto i = v->as_i64()) {
            // Clamped while still signed and 64 bits wide: -1 becomes 4 and 20 becomes 15.
            // Narrowed first, -1 would turn into a huge number and end at 15.
            s.radius = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*i, 4, 15));
            if (static_cast<std::int64_t>(s.radius) != *i) note.add("radius", *v, "is outside 4..15", std::to_string(s.radius));
        } else {
            note.add("radius", *v, "is outside 4..15", "12");  // an unsigned value of 2^63 or more
        }
    }
    if (const auto* v = value.find("horizon_m")) {
        const bool near = v->is_integer() && v->as_i64() == 2048;
        if (near) s.horizon = 2048;
        if (!near && !(v->is_integer() && v->as_i64() == 4096)) note.add("horizon_m", *v, "is not 2048 or 4096", "4096");
    }
    if (const auto* v = value.find("foliage_m")) {
        const auto i = v->is_integer() ? v->as_i64() : std::nullopt;
        // An empty optional equals none of these numbers, so a string or an oversized integer ends
        // at 64 and is reported below, whereas a stored 64 is not.
        s.foliage = i == 0 ? 0 : i == 32 ? 32 : 64;
        if (i != 0 && i != 32 && i != 64) note.add("foliage_m", *v, "is not 0, 32 or 64", "64");
    }
    s.preset = preset_word(value.find("preset"), true);
    // Comparing the stored text with the word chosen finds each fallback: "ultra" is read as
    // medium and differs, "medium" matches.
    if (const auto* v = value.find("preset"); v && !is_word(*v, PRESET_WORDS[static_cast<std::size_t>(s.preset)]))
        note.add("preset", *v, "is not low, medium, high or custom", "medium");
    s.base = preset_word(value.find("base"), false);
    if (const auto* v = value.find("base"); v && !is_word(*v, PRESET_WORDS[static_cast<std::size_t>(s.base)]))
        note.add("base", *v, "is not low, medium or high", "medium");
    if (const auto* v = value.find("clouds")) {
        if (const std::string* w = v->as_string())
            s.clouds = *w == "off" ? CloudWord::Off : *w == "low" ? CloudWord::Low : *w == "high" ? CloudWord::High : CloudWord::Medium;
        // A value that is not a string leaves the default in place and fails this test too, so it
        // is reported as well.
        if (!is_word(*v, CLOUD_WORDS[static_cast<std::size_t>(s.clouds)]))
            note.add("clouds", *v, "is not off, low, medium or high", "medium");
    }
    if (const auto* v = value.find("waves")) {
        if (v->is_bool()) s.waves = *v->as_bool();
        else note.add("waves", *v, "is not true or false", "true");
    }
    return s;
}

base::json::Value graphics_section_json(const GraphicsSection& s) {
    base::json::Value out = base::json::Value::object();
    out.set("preset", PRESET_WORDS[static_cast<std::size_t>(s.preset)]);
    // The reader refuses "custom" as a base and takes medium, so medium is what gets written.
    out.set("base", PRESET_WORDS[static_cast<std::size_t>(s.base == PresetWord::Custom ? PresetWord::Medium : s.base)]);
    out.set("radius", s.radius);
    out.set("horizon_m", s.horizon);
    out.set("foliage_m", s.foliage);
    out.set("clouds", CLOUD_WORDS[static_cast<std::size_t>(s.clouds)]);
    out.set("waves", s.waves);
    return out;
}

}  // namespace client::shell
