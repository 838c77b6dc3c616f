#include "client/shell/settings_sections.hpp"

#include <array>
#include <cmath>

namespace client::shell {

namespace json = base::json;

std::optional<AudioOutput> parse_audio_output(std::string_view word) {
    if (word == "off") return AudioOutput::Off;
    if (word == "speakers") return AudioOutput::Speakers;
    if (word == "headphones") return AudioOutput::Headphones;
    if (word == "mono") return AudioOutput::Mono;
    return std::nullopt;
}

std::string_view audio_output_word(AudioOutput output) {
    switch (output) {
        case AudioOutput::Headphones: return "headphones";
        case AudioOutput::Mono: return "mono";
        case AudioOutput::Off:
        case AudioOutput::Speakers: break;
    }
    return "speakers";  // off lives only for the run that asked for it
}

namespace {

struct Volume {
    std::string_view key;
    float AudioSettings::*field;
};
constexpr std::array<Volume, 6> VOLUMES{{{"master", &AudioSettings::master},
                                         {"world", &AudioSettings::world},
                                         {"water", &AudioSettings::water},
                                         {"ambience", &AudioSettings::ambience},
                                         {"players", &AudioSettings::players},
                                         {"ui", &AudioSettings::ui}}};

float read_volume(const json::Value& section, std::string_view key) {
    const json::Value* v = section.find(key);
    const std::optional<double> d = v ? v->as_f64() : std::nullopt;
    if (!d) return 1.0f;
    const float f = static_cast<float>(*d);
    if (!std::isfinite(f)) return 1.0f;
    return std::min(std::max(0.0f, f), 1.0f);
}

}  // namespace

AudioSettings read_audio_settings(const json::Value* section) {
    AudioSettings out;
    if (!section || !section->is_object()) return out;
    for (const Volume& v : VOLUMES) out.*v.field = read_volume(*section, v.key);
    if (const json::Value* o = section->find("output"); o && o->as_string())
        if (auto mode = parse_audio_output(*o->as_string()); mode && *mode != AudioOutput::Off) out.output = *mode;
    if (const json::Value* d = section->find("dynamics"); d && d->as_string()) out.cinematic = *d->as_string() == "cinematic";
    return out;
}

json::Value audio_settings_json(const AudioSettings& s) {
    json::Value out = json::Value::object();
    for (const Volume& v : VOLUMES) {
        const double value = static_cast<double>(s.*v.field);
        out.set(std::string(v.key), std::isfinite(value) ? json::Value(std::round(value * 100.0) / 100.0) : json::Value());
    }
    out.set("output", std::string(audio_output_word(s.output)));
    out.set("dynamics", s.cinematic ? "cinematic" : "comfortable");
    return out;
}

UiSettings read_ui_settings(const json::Value* section) {
    UiSettings out;
    if (!section || !section->is_object()) return out;
    if (const json::Value* v = section->find("scale")) {
        if (auto d = v->as_f64(); d && std::isfinite(static_cast<float>(*d)))
            out.scale = std::min(std::max(static_cast<float>(*d), 0.8f), 1.5f);
    }
    if (const json::Value* v = section->find("key_hints"); v && v->as_bool()) out.key_hints = *v->as_bool();
    if (const json::Value* v = section->find("reduce_motion"); v && v->as_bool()) out.reduce_motion = *v->as_bool();
    return out;
}

json::Value window_section_json(const WindowRect& r) {
    if (r.mode > 2) return json::Value();
    static constexpr std::array<std::string_view, 3> MODES{"windowed", "borderless", "fullscreen"};
    json::Value out = json::Value::object();
    out.set("x", r.x);
    out.set("y", r.y);
    out.set("w", r.w);
    out.set("h", r.h);
    out.set("mode", std::string(MODES[r.mode]));
    return out;
}

base::Status save_window_section(LoadedSettings& loaded, const WindowRect& rect) {
    return save_section(loaded, "window", window_section_json(rect));
}

}  // namespace client::shell
