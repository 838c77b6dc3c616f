/*
 * Converts the audio, ui and window settings between JSON and their structs. The readers accept
 * any input: a missing or unusable value falls back to a default, an out-of-range number is
 * clamped, and a warning is added when the caller passes a notes list. section_value_warnings runs
 * the same readers just for those warnings, so the messages match what is really used. The writers
 * build the section objects, and save_window_section hands its result to save_section.
 */
#include "client/shell/settings_sections.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "client/shell/graphics_section.hpp"

namespace client::shell {

namespace json = base::json;

// The match is exact, including case. "off" is accepted here, but read_audio_settings refuses it
// when it comes from the settings file.
std::optional<AudioOutput> parse_audio_output(std::string_view word) {
    if (word == "off") return AudioOutput::Off;
    if (word == "speakers") return AudioOutput::Speakers;
    if (word == "headphones") return AudioOutput::Headphones;
    if (word == "mono") return AudioOutput::Mono;
    return std::nullopt;
}

// Not a full inverse of parse_audio_output: Off comes out as "speakers".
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
// The reader and the writer both walk this table, so a level added here is read and written under
// the same key. Its order is also the order of the volume warnings.
constexpr std::array<Volume, 6> VOLUMES{{{"master", &AudioSettings::master},
                                         {"world", &AudioSettings::world},
                                         {"water", &AudioSettings::water},
                                         {"ambience", &AudioSettings::ambience},
                                         {"players", &AudioSettings::players},
                                         {"ui", &AudioSettings::ui}}};

// At most two decimals, as the writer keeps the levels: "0.8", "1.5", "1".
std::string level_text(float f) { return fmt::format("{}", std::round(static_cast<double>(f) * 100.0) / 100.0); }

float read_volume(const json::Value& section, std::string_view key, std::vector<std::string>* notes) {
    const json::Value* v = section.find(key);
    // A missing key is normal and gives full volume without a note.
    if (!v) return 1.0f;
    const std::optional<double> d = v->as_f64();
    if (!d || !std::isfinite(*d)) {
        if (notes) notes->push_back(setting_value_warning("audio", key, *v, "is not a number", "1"));
        return 1.0f;
    }
    // Clamped before it narrows: a number past a float's range is still below 0 or above 1.
    const double used = std::clamp(*d, 0.0, 1.0);
    // Compared as doubles, before narrowing: 0.8 turned into a float and back differs from 0.8 and
    // would raise a false warning. A level of 1.5 is used as 1 and noted.
    if (notes && used != *d)
        notes->push_back(setting_value_warning("audio", key, *v, "is outside 0..1", level_text(static_cast<float>(used))));
    return static_cast<float>(used);
}

// Whether the value is the string `word`.
bool is_word(const json::Value* v, std::string_view word) {
    const std::string* s = v ? v->as_string() : nullptr;
    return s && *s == word;
}

}  // namespace

AudioSettings read_audio_settings(const json::Value* section, std::vector<std::string>* notes) {
    AudioSettings out;
    // A missing section, or one that is not an object, gives the defaults without a warning.
    if (!section || !section->is_object()) return out;
    for (const Volume& v : VOLUMES) out.*v.field = read_volume(*section, v.key, notes);
    if (const json::Value* o = section->find("output")) {
        if (const std::string* word = o->as_string())
            if (auto mode = parse_audio_output(*word); mode && *mode != AudioOutput::Off) out.output = *mode;
        // Compares the raw value with the word for the output in use, so one test catches
        // non-strings, unknown words and "off", none of which changed out.output.
        if (notes && !is_word(o, audio_output_word(out.output)))
            notes->push_back(setting_value_warning("audio", "output", *o, "is not speakers, headphones or mono", "speakers"));
    }
    if (const json::Value* d = section->find("dynamics")) {
        // A string other than "cinematic", even "Cinematic", selects comfortable; the check below
        // then notes it unless it is exactly "comfortable".
        if (const std::string* word = d->as_string()) out.cinematic = *word == "cinematic";
        if (notes && !is_word(d, out.cinematic ? "cinematic" : "comfortable"))
            notes->push_back(setting_value_warning("audio", "dynamics", *d, "is not comfortable or cinematic", "comfortable"));
    }
    return out;
}

json::Value audio_settings_json(const AudioSettings& s) {
    json::Value out = json::Value::object();
    for (const Volume& v : VOLUMES) {
        const double value = static_cast<double>(s.*v.field);
        // Rounded as a double so the file shows 0.8 and not the float's longer expansion,
        // 0.800000011920929. JSON has no NaN or infinity, so a level that is not finite is stored
        // as a default-constructed value.
        out.set(std::string(v.key), std::isfinite(value) ? json::Value(std::round(value * 100.0) / 100.0) : json::Value());
    }
    out.set("output", std::string(audio_output_word(s.output)));
    out.set("dynamics", s.cinematic ? "cinematic" : "comfortable");
    return out;
}

UiSettings read_ui_settings(const json::Value* section, std::vector<std::string>* notes) {
    UiSettings out;
    if (!section || !section->is_object()) return out;
    const auto note = [&](std::string_view key, const json::Value& v, std::string_view problem, std::string_view used) {
        if (notes) notes->push_back(setting_value_warning("ui", key, v, problem, used));
    };
    if (const json::Value* v = section->find("scale")) {
        // A non-finite number takes the same path as a non-number: the default scale stays and the
        // note names 1.
        if (auto d = v->as_f64(); d && std::isfinite(*d)) {
            // Clamped before it narrows, as the audio levels are: 1e39 is a finite number past 1.5.
            const double used = std::clamp(*d, 0.8, 1.5);
            out.scale = static_cast<float>(used);
            // The test uses the doubles from before narrowing, so a scale of exactly 0.8 passes
            // quietly, while 2 becomes 1.5 with a note.
            if (used != *d) note("scale", *v, "is outside 0.8..1.5", level_text(out.scale));
        } else {
            note("scale", *v, "is not a number", "1");
        }
    }
    if (const json::Value* v = section->find("key_hints")) {
        // This tests whether the value is a boolean at all, not whether it is true; a stored false
        // is still copied.
        if (v->as_bool()) out.key_hints = *v->as_bool();
        else note("key_hints", *v, "is not true or false", "true");
    }
    if (const json::Value* v = section->find("reduce_motion")) {
        if (v->as_bool()) out.reduce_motion = *v->as_bool();
        else note("reduce_motion", *v, "is not true or false", "false");
    }
    return out;
}

std::vector<std::string> section_value_warnings(const json::Value& doc) {
    std::vector<std::string> out;
    const json::Object* members = doc.as_object();
    // A document that is not an object has no sections to check, so it gives no warnings.
    if (!members) return out;
    for (const auto& [key, value] : *members) {
        // The settings read here are thrown away; only the notes appended to out are wanted. Keys
        // other than these three sections are passed over.
        if (key == "audio") static_cast<void>(read_audio_settings(&value, &out));
        if (key == "graphics") static_cast<void>(read_graphics_settings(value, &out));
        if (key == "ui") static_cast<void>(read_ui_settings(&value, &out));
    }
    return out;
}

json::Value window_section_json(const WindowRect& r) {
    // Guards the table index below; an unknown mode gives a default-constructed value instead of
    // an object.
    if (r.mode > 2) return json::Value();
    // The same words in the same order as the table in relaunch_placement, so mode numbers mean
    // the same in both places.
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
