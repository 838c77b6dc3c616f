#pragma once
// The light clock: where the flicker of the light and fire shaders takes its time from.
// Here, below the light and fire folders, so both read it without including each other.
#include <variant>

namespace client::visuals {

// Resource.
struct LightClock {
    struct Pinned {
        float seconds = 0.0f;
    };
    struct Live {};
    std::variant<Pinned, Live> value = Pinned{};

    static LightClock pinned(float s) { return {Pinned{s}}; }
    static LightClock live() { return {Live{}}; }
};

}  // namespace client::visuals
