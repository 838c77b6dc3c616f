#pragma once
// The music page of the settings screen's audio tab: the music volume and how often music
// plays. It shows the live music settings, changes them at once and keeps the "music" section
// of settings.json.
#include "engine/app.hpp"
#include "engine/world.hpp"

namespace client::frontend {

// Marker of the page's root.
struct MusicPage {};

void register_music_page(engine::World& world);
void add_music_page_systems(engine::App& app);

}  // namespace client::frontend
