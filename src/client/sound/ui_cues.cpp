/*
 * Chooses one interface cue from the frame's messages and queues it as an unranked sound request.
 * The only state that lasts between frames is `after_click`, which `pick_ui_cue` reads and
 * rewrites and the system clears when the queue refuses the request.
 */
#include "client/sound/ui_cues.hpp"

#include <vector>

#include "client/sound/plugin.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/upkeep.hpp"

namespace client::sound {

std::optional<std::uint8_t> pick_ui_cue(std::span<const std::uint8_t> kinds, bool& after_click) {
    const bool suppress = after_click;
    after_click = false;
    std::optional<std::uint8_t> best;
    // Kinds outside the table are skipped. With kinds 0 and 1 in one frame, 1 wins by priority 0
    // against 3, and `after_click` stays false because the winner is no click. Equal priorities
    // keep the earlier cue.
    for (const std::uint8_t k : kinds) {
        if (k >= UI_CUES.size()) continue;
        if (suppress && (k == 1 || k == 2)) continue;
        if (!best || UI_CUES[k].priority < UI_CUES[*best].priority) best = k;
    }
    if (best && (*best == 0 || *best == 3)) after_click = true;
    return best;
}

SoundRequest ui_cue_request(std::uint8_t kind, double now, std::uint32_t seed, const SoundBank& bank) {
    const UiCueSound& cue = UI_CUES[kind];
    SoundRequest r;
    r.sound = *sound_id(cue.sound);
    r.time = now;
    r.gain_db = cue.gain_db;
    r.seed = seed;
    r.tier = 0;
    const auto& slot = bank.slot(r.sound);
    // Category 0 stands in when the bank is not loaded or has no file for the sound.
    r.bank_category = bank.loaded() && slot && !slot->files.empty() ? slot->category : 0;
    return r;
}

namespace {

struct PlayUiCues {
    bool after_click = false;
    // A member so that its storage is reused from frame to frame.
    std::vector<std::uint8_t> kinds;
    void operator()(engine::World& w) {
        kinds.clear();
        for (const ui::UiCue& c : w.read<ui::UiCue>()) kinds.push_back(c.value);
        const auto kind = pick_ui_cue(kinds, after_click);
        if (!kind) return;
        const SoundBank& bank = w.resource<SoundBank>();
        const std::uint32_t seed = w.resource_mut<SoundRng>().next();
        // A click that was never queued must not silence the next frame's open or close cue.
        if (!w.resource_mut<SoundRequests>().push(ui_cue_request(*kind, bank.clock(), seed, bank))) after_click = false;
    }
};

}  // namespace

void ui_cue_block(engine::App& app) {
    // The condition keeps the system from reading messages that an app without the interface never
    // registered.
    app.add_systems(engine::Update,
                    engine::system("client::sound::play_ui_cues", PlayUiCues{})
                        .in_set(SOUND_UI)
                        .after(ui::UI_SET)
                        .run_if([](engine::World& w) { return w.has_resource<engine::Messages<ui::UiCue>>(); }));
}

}  // namespace client::sound
