/*
 * Prepares an App for the loading, create-form and update-card scenes. The loading screen and the
 * form need resources that may appear only after some frames, so their systems wait in Update and
 * act once. The update card is set up at once: two environment variables choose the kind of offer,
 * the kind is turned into a release, and that release goes into the update state together with a
 * fixed percentage.
 */
#include "client/scene_harness/ui_fixtures_front.hpp"

#include <cstdlib>
#include <utility>

#include "client/frontend/update_card.hpp"
#include "client/scene_harness/ui_fixtures.hpp"
#include "client/singleplayer/loading.hpp"
#include "client/singleplayer/loading_view.hpp"
#include "client/singleplayer/worlds_panel.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/icons.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/stages.hpp"
#include "updater/notes.hpp"

namespace client::scene_harness {
namespace {

using engine::App;
using engine::World;

constexpr std::uint64_t OFFER_SIZE = 222000000;
// Used by the WhatsNew and Edge offers; the Notes offer takes the version of the first
// NOTES_RELEASES row.
constexpr std::string_view OFFER_VERSION = "0.1.2";

constexpr std::string_view EDGE_TITLE = "Rivers that carve their valleys in every new map";
// Repeated EDGE_BULLETS times under the long title, so the Edge offer fills the card with far more
// text than the other kinds have per release.
constexpr std::string_view EDGE_BULLET =
    "Waterfalls, foam and spray where rivers drop off the cliffs, with a sound that follows the water";
constexpr std::size_t EDGE_BULLETS = 5;

// One release as markdown: a "# " title, a blank line, then "- " bullets; the newest also has a
// plain line between title and bullets.
struct NotesRelease {
    std::string_view version, markdown;
};
// Newest first, as the updater lists the offered release and those it skips.
constexpr NotesRelease NOTES_RELEASES[] = {
    {"0.1.19",
     "# Install & update\n\nReleased 2026-11-28\n\n- Install once, then update from the main menu\n"
     "- Downloads in the background \u00b7 restart when ready\n"
     "- Your worlds and settings live in %APPDATA%\\terravell-zint\n"},
    {"0.1.18",
     "# Smoother frames and steadier water\n\n"
     "- Terrain hidden behind hills and in caves is no longer drawn, shadows included\n"
     "- New chunks build on up to 8 threads on many-core CPUs, so terrain fills in faster\n"
     "- Big bodies of water cost the server less time per tick, with exactly the same flow\n"},
    {"0.1.17",
     "# Weather that follows the clouds\n\n"
     "- Cloud areas build and drift with the wind; thick clouds really darken the land\n"
     "- Rain falls only under thick clouds: short showers you can walk out of, longer fronts\n"
     "- Rain wets the ground, fills puddles in hollows and ripples water\n"},
};

// Only the exact text "1" counts; "true", "01" and an empty value are false. The null test comes
// first because a string_view must not be built from the null that getenv returns for an unset
// variable.
bool env_is_one(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::string_view(v) == "1";
}

}  // namespace

UpdateOfferKind update_offer_kind() {
    // Tested first, so Edge wins when both variables are set.
    if (env_is_one("TZINT_UPDATE_EDGE")) return UpdateOfferKind::Edge;
    if (env_is_one("TZINT_UPDATE_NOTES")) return UpdateOfferKind::Notes;
    return UpdateOfferKind::WhatsNew;
}

// Writes the markdown shape of NOTES_RELEASES: title "T" with bullets "a" and "b" gives "# T", a
// blank line, "- a", "- b". Text is not escaped, so a line break inside a bullet would start a new
// markdown line.
std::string notes_markdown(const frontend::Notes& notes) {
    std::string out = "# " + notes.title + "\n\n";
    for (const std::string& b : notes.bullets) out += "- " + b + "\n";
    return out;
}

frontend::Release update_offer_fixture(UpdateOfferKind kind) {
    frontend::Release r;
    r.size = OFFER_SIZE;
    switch (kind) {
        case UpdateOfferKind::WhatsNew:
            r.version = std::string(OFFER_VERSION);
            // The JSON notes are turned back into markdown so that they go through the same
            // release_notes_for as the Notes offer.
            r.notes = {updater::release_notes_for(OFFER_VERSION, notes_markdown(whats_new_fixture()))};
            break;
        case UpdateOfferKind::Edge: {
            r.version = std::string(OFFER_VERSION);
            // Filled field by field, without going through markdown and release_notes_for.
            updater::ReleaseNotes n;
            n.version = std::string(OFFER_VERSION);
            n.title = std::string(EDGE_TITLE);
            n.bullets.assign(EDGE_BULLETS, std::string(EDGE_BULLET));
            r.notes = {std::move(n)};
            break;
        }
        case UpdateOfferKind::Notes:
            r.version = std::string(NOTES_RELEASES[0].version);
            // Keeps the table's order, so the first entry of `notes` belongs to `r.version`.
            for (const NotesRelease& n : NOTES_RELEASES) r.notes.push_back(updater::release_notes_for(n.version, n.markdown));
            break;
    }
    return r;
}

void add_loading_fixture(App& app) {
    // The view's own systems, among them the key art under it; the stages' measuring runs only
    // while the shell is Loading, so the fixture's wait stays as it is inserted.
    if (!app.is_added(singleplayer::LoadingPlugin{}.name())) app.add_plugin(singleplayer::LoadingPlugin{});
    // Waits for both the fonts and the icons, then runs loading_fixture a single time.
    on_fonts_ready(app, "client::scenes::ui::spawn_loading", singleplayer::loading_fixture);
}

void add_create_form_fixture(App& app) {
    app.insert_resource(singleplayer::FixedSeed{CREATE_FORM_SEED});
    // Runs before sync_worlds_panel so that the panel sees `create` in the same frame it is set.
    app.add_systems(engine::Update, engine::system("client::scenes::ui::open_create_form", [done = false](World& w) mutable {
                                        auto* s = w.get_resource_mut<singleplayer::WorldsScreen>();
                                        // WorldsScreen may not exist in the first frames, so the
                                        // lookup repeats until it does. After that `done` keeps
                                        // the system from setting `create` again if something
                                        // clears it.
                                        if (done || !s) return;
                                        done = true;
                                        s->create = true;
                                    }).before("client::singleplayer::sync_worlds_panel"));
}

void add_update_card_fixture(App& app, std::string_view scene) {
    frontend::add_update_card(app);
    app.insert_resource(frontend::UpdatePct{UPDATE_FIXTURE_PCT});
    // Any scene name other than "ui-update-progress" shows the offer as Available; the percentage
    // is inserted in both cases.
    const auto kind = scene == "ui-update-progress" ? frontend::UpdateKind::Downloading : frontend::UpdateKind::Available;
    // The environment is read here, during setup; changing the variables later does not alter the
    // inserted offer.
    app.insert_resource(frontend::UpdateState::with(kind, update_offer_fixture(update_offer_kind())));
}

}  // namespace client::scene_harness
