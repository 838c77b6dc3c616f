#pragma once
// The sections of settings.json that the shell reads and writes. Readers
// never fail: anything unexpected gives the default, numbers are clamped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "client/shell/settings_store.hpp"

namespace client::shell {

enum class AudioOutput : std::uint8_t { Off = 0, Speakers = 1, Headphones = 2, Mono = 3 };
std::optional<AudioOutput> parse_audio_output(std::string_view word);
std::string_view audio_output_word(AudioOutput output);

struct AudioSettings {
    float master = 1.0f;
    float world = 1.0f;
    float water = 1.0f;
    float ambience = 1.0f;
    float players = 1.0f;
    float ui = 1.0f;
    AudioOutput output = AudioOutput::Speakers;
    bool cinematic = false;
    friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};

struct UiSettings {
    float scale = 1.0f;
    bool key_hints = true;
    bool reduce_motion = false;
    friend bool operator==(const UiSettings&, const UiSettings&) = default;
};

// `section` is the section's value, null when the key is missing. With `notes`, each value that
// is there but not taken as stored (mistyped, unknown, clamped) adds its warning.
AudioSettings read_audio_settings(const base::json::Value* section, std::vector<std::string>* notes = nullptr);
base::json::Value audio_settings_json(const AudioSettings& settings);
UiSettings read_ui_settings(const base::json::Value* section, std::vector<std::string>* notes = nullptr);

// The notes of the readers above and of the graphics reader for the document's sections, in
// section order (keys in their reader's order); a section of the wrong type is left to
// section_type_warnings.
std::vector<std::string> section_value_warnings(const base::json::Value& doc);

// ---- the "window" section, saved before the client relaunches itself
struct WindowRect {
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
    std::uint8_t mode = 255;  // 0 windowed, 1 borderless, 2 fullscreen, 255 no record
};
inline constexpr std::uint8_t WINDOW_NO_RECORD = 255;
base::json::Value window_section_json(const WindowRect& rect);
base::Status save_window_section(LoadedSettings& loaded, const WindowRect& rect);

}  // namespace client::shell
