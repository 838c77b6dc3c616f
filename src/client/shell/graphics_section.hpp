#pragma once
// The "graphics" section of settings.json: the preset, the base of a custom
// mix and its own fields. The reader never fails: a non-object gives the
// defaults, a mistyped key its field's default.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json/value.hpp"

namespace client::shell {

enum class PresetWord : std::uint8_t { Low = 0, Medium = 1, High = 2, Custom = 3 };
enum class CloudWord : std::uint8_t { Off = 0, Low = 1, Medium = 2, High = 3 };

struct GraphicsSection {
    std::uint32_t radius = 12;
    std::uint16_t horizon = 4096;
    std::uint8_t foliage = 64;
    PresetWord preset = PresetWord::Medium;
    PresetWord base = PresetWord::Medium;
    CloudWord clouds = CloudWord::Medium;
    bool waves = true;
    friend bool operator==(const GraphicsSection&, const GraphicsSection&) = default;
};

// With `notes`, each value that is there but not taken as stored adds its warning.
GraphicsSection read_graphics_settings(const base::json::Value& value, std::vector<std::string>* notes = nullptr);
// Exactly the keys "preset", "base", "radius", "horizon_m", "foliage_m", "clouds" and "waves".
base::json::Value graphics_section_json(const GraphicsSection& section);

}  // namespace client::shell
