#pragma once
// The menu's side card while the updater has a release to offer: a header with the state and
// the version, the release notes, the download size and one action (a button, the download
// bar, or an error line with "Try again"). Also the copy of the updater's shared state into
// the client once per frame, and the press message of the card's button.
#include <optional>
#include <string>
#include <string_view>

#include "client/frontend/update_types.hpp"
#include "engine/app.hpp"
#include "engine/world.hpp"

namespace client::frontend {

// Registers UpdatePct, UpdatePress and the card's systems.
void add_update_card(engine::App& app);

void update_card(engine::World& w);
void on_update_button(engine::World& w);

// The download bar's width and text, set only when the percentage moves.
class ProgressRefresh {
public:
    void operator()(engine::World& w);

private:
    std::optional<std::uint8_t> shown_;
};

// The copy of the updater's state into UpdateState once its generation moves; logs the
// failures and the hand-over, and ends the client when the installer takes over.
class UpdateStateCopy {
public:
    void operator()(engine::World& w);

private:
    std::optional<std::uint32_t> seen_;
};

// "update", "progress", "whats_new" or "none": what the card shows now.
std::string menu_card_focus(engine::World& w);
// The longest prefix of at most 80 bytes that ends on a character boundary.
std::string_view cut_message(std::string_view message);
// The package size in whole mebibytes, rounded up: "2 MB".
std::string size_text(std::uint64_t bytes);
// The state equality the copy uses: same variant and the fields that variant carries.
bool same_update_state(const UpdateState& a, const UpdateState& b);

}  // namespace client::frontend
