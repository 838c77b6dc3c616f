#pragma once
// The front end's UI scenes beyond the menu itself: the loading screen with its fixed wait,
// the worlds panel's create form with a fixed seed, and the main menu's update card offering
// a made-up release or downloading it. Nothing here reads a file of the player or opens a
// socket: the updater is never started, the card is fed its state directly.
#include <cstdint>
#include <string>
#include <string_view>

#include "client/frontend/main_menu.hpp"
#include "client/frontend/update_types.hpp"
#include "engine/app.hpp"

namespace client::scene_harness {

// The seed the create form proposes, so its field reads the same in every capture.
inline constexpr std::uint64_t CREATE_FORM_SEED = 7204981365530417892ull;
// The download percentage of the progress scene.
inline constexpr std::uint8_t UPDATE_FIXTURE_PCT = 62;

// Which release the update scenes offer: the what's-new notes, a release whose texts run to
// the card's limits (TZINT_UPDATE_EDGE=1), or three releases of notes (TZINT_UPDATE_NOTES=1).
enum class UpdateOfferKind : std::uint8_t { WhatsNew, Edge, Notes };
// The environment's choice, each variable counting only when it is exactly "1", the edge first.
UpdateOfferKind update_offer_kind();

// "# title\n\n" then "- bullet\n" for each bullet.
std::string notes_markdown(const frontend::Notes& notes);
frontend::Release update_offer_fixture(UpdateOfferKind kind);

// The loading screen over the key art, held at its fixed wait.
void add_loading_fixture(engine::App& app);
// On top of the worlds panel's set-up: the panel opens on its create form.
void add_create_form_fixture(engine::App& app);
// On top of the main menu's set-up: the update card, offering the release ("ui-update") or
// downloading it ("ui-update-progress").
void add_update_card_fixture(engine::App& app, std::string_view scene);

}  // namespace client::scene_harness
