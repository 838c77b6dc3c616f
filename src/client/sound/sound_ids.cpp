/*
 * Maps each sound id to its name and back through one constant table, in which the position of a
 * name is its id. Neither lookup fails on unknown input: an id past the end gives "?", and a name
 * that isn't listed gives an empty optional.
 */
#include "client/sound/sound_ids.hpp"

namespace client::sound {

// Order is the contract here: a name put in the middle shifts the id of everything after it, so
// the range notes have to move with it. "fuse", for example, is 38 because 38 names precede it.
// The table is constant-initialized, so objects in other source files that look names up while
// they are being initialized at startup already find it filled.
const std::array<std::string_view, SOUND_ID_COUNT> SOUND_NAMES{
    // 0-7
    "break.rock", "break.masonry", "break.concrete", "break.wood", "break.soil", "break.granular",
    "break.ice", "break.foliage",
    // 8-23
    "impact.rock.small", "impact.rock.large", "impact.masonry.small", "impact.masonry.large",
    "impact.concrete.small", "impact.concrete.large", "impact.wood.small", "impact.wood.large",
    "impact.soil.small", "impact.soil.large", "impact.granular.small", "impact.granular.large",
    "impact.ice.small", "impact.ice.large", "impact.foliage.small", "impact.foliage.large",
    // 24-26
    "crack.hard", "crack.soft", "crack.wood",
    // 27-34
    "place.rock", "place.masonry", "place.concrete", "place.wood", "place.soil", "place.granular",
    "place.ice", "place.foliage",
    // 35-37
    "bed.hard", "bed.soft", "bed.wood",
    // 38-51
    "fuse", "boat.hull", "underwater", "blast.near", "blast.far", "muzzle", "wreck", "ignite",
    "extinguish", "fire.burnout", "tool.ignite", "tool.cannon", "tool.wreck", "tool.pour",
    // 52-61
    "step.rock", "step.masonry", "step.concrete", "step.wood", "step.soil", "step.granular",
    "step.ice", "step.foliage", "step.grass", "step.shallow",
    // 62-68
    "land.soft", "land.hard", "swim", "boat.paddle", "splash.small", "splash.large", "drip",
    // 69-71
    "ui.click", "ui.open", "ui.close",
    // 72-79
    "river.calm", "river.fast", "river.rapids", "fall.small", "fall.large", "shore.surf",
    "shore.lap", "water.pour",
    // 80-84
    "fire.crackle", "fire.roar", "wind.low", "wind.mid", "wind.high",
    // 85-94
    "forest.day", "forest.night", "meadow.day", "meadow.night", "coast.day", "cold", "cave", "bird",
    "night", "gull",
    // 95-103
    "fire.grain_woody", "fire.grain_leafy", "fire.pop", "fire.lap", "fire.whoosh_s",
    "fire.whoosh_m", "fire.whoosh_l", "fire.blast_tail", "fire.patter",
    // 104-112
    "spring.charge", "spring.tick", "spring.ready", "spring.stored", "spring.launch",
    "spring.land", "spring.cancel", "glider.deploy", "glider.fold",
    // 113-118
    "rain.open", "rain.roof", "rain.leaves", "thunder", "wind.gust", "ringing",
};

// The bounds check comes before the index, so an id of 119 or more never reads past the table.
std::string_view sound_name(SoundId id) {
    if (id >= SOUND_NAMES.size()) return "?";
    return SOUND_NAMES[id];
}

// A linear scan with an exact, case-sensitive comparison; the first match wins. The cast loses
// nothing, as 119 entries fit easily in 16 bits.
std::optional<SoundId> sound_id(std::string_view name) {
    for (std::size_t i = 0; i < SOUND_NAMES.size(); ++i) {
        if (SOUND_NAMES[i] == name) return static_cast<SoundId>(i);
    }
    return std::nullopt;
}

}  // namespace client::sound
