#include "client/shell/graphics_section.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace client::shell {
namespace {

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

}  // namespace

GraphicsSection read_graphics_settings(const base::json::Value& value) {
    GraphicsSection s;
    if (!value.is_object()) return s;
    if (const auto* v = value.find("radius"); v && v->is_integer()) {
        if (const auto i = v->as_i64()) s.radius = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*i, 4, 15));
        else s.radius = 12;  // an unsigned value of 2^63 or more
    }
    if (const auto* v = value.find("horizon_m"); v && v->is_number()) {
        s.horizon = v->is_integer() && v->as_i64() == 2048 ? 2048 : 4096;
    }
    if (const auto* v = value.find("foliage_m"); v && v->is_integer()) {
        const auto i = v->as_i64();
        s.foliage = i == 0 ? 0 : i == 32 ? 32 : 64;
    }
    s.preset = preset_word(value.find("preset"), true);
    s.base = preset_word(value.find("base"), false);
    if (const auto* v = value.find("clouds"); v && v->as_string()) {
        const std::string& w = *v->as_string();
        s.clouds = w == "off" ? CloudWord::Off : w == "low" ? CloudWord::Low : w == "high" ? CloudWord::High : CloudWord::Medium;
    }
    if (const auto* v = value.find("waves"); v && v->is_bool()) s.waves = *v->as_bool();
    return s;
}

base::json::Value graphics_section_json(const GraphicsSection& s) {
    base::json::Value out = base::json::Value::object();
    out.set("preset", PRESET_WORDS[static_cast<std::size_t>(s.preset)]);
    out.set("base", PRESET_WORDS[static_cast<std::size_t>(s.base == PresetWord::Custom ? PresetWord::Medium : s.base)]);
    out.set("radius", s.radius);
    out.set("horizon_m", s.horizon);
    out.set("foliage_m", s.foliage);
    out.set("clouds", CLOUD_WORDS[static_cast<std::size_t>(s.clouds)]);
    out.set("waves", s.waves);
    return out;
}

}  // namespace client::shell
