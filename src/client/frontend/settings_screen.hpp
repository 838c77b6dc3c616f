#pragma once
// The settings screen: a header, four tabs and a content panel whose panes
// hold the registered pages; from the menu it opens over the key art and
// Back (or Escape) brings the menu back.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "client/ui/fonts.hpp"
#include "engine/app.hpp"
#include "engine/commands.hpp"
#include "engine/world.hpp"

namespace client::frontend {

struct SettingsRoot {};
struct TabButton {
    std::uint8_t index = 0;
};
struct TabPane {
    std::uint8_t index = 0;
};

// Resource, while the screen is open.
struct SettingsScreen {
    engine::Entity root;
    std::uint8_t tab = 0;
    bool over_pause = false;
};

// What a page builder gets.
struct SettingsPageContext {
    const ui::UiFonts& fonts;
    const base::json::Value& settings;  // the document as read when the screen opened
    std::optional<std::string> player_name;
};

struct SettingsPage {
    std::string_view id;
    std::function<void(engine::Commands&, engine::Entity pane, const SettingsPageContext&)> build;
    std::function<void(engine::World&)> init;
    std::uint16_t order = 0;
    std::uint8_t tab = 0;
};

// Resource: the page registry, sorted by order, unique by id.
struct SettingsPages {
    std::vector<SettingsPage> pages;
};
void register_settings_page(engine::World& world, SettingsPage page);

// ---- the page kit
// "80 %" for 0.8.
std::string percent_text(float value);
// 1.234 -> 1.23, halves away from zero; null for a value that is not finite.
base::json::Value two_decimals(float value);
// A label and, when given, its value text at the row's end; returns the row.
engine::Entity label_row(engine::Commands& c, engine::Entity parent, const ui::UiFonts& fonts, std::string_view label,
                         std::optional<std::pair<std::string, std::string>> value);
// A label row whose end holds the controls spawned under the returned node.
engine::Entity control_row(engine::Commands& c, engine::Entity parent, const ui::UiFonts& fonts, std::string_view label);
struct SliderRow {
    std::string_view id;
    std::string_view label;
    float min = 0.0f, max = 1.0f, step = 0.05f, value = 0.0f;
    std::string value_text;
};
void slider_row(engine::Commands& c, engine::Entity parent, const ui::UiFonts& fonts, const SliderRow& row);
engine::Entity settings_grid(engine::Commands& c, engine::Entity parent, std::string_view id);
// Every text node with the id, replaced only when it differs.
void set_text_by_id(engine::World& world, std::string_view id, std::string_view text);
// A slider of the interface is held by the pointer.
bool slider_held(engine::World& world);

// The section a page keeps waiting until no slider is held, or until the app is about to end
// with one still held, then writes (re-reading the file first). A failed write is logged as
// "cannot save the {what} (...)", `what` naming the setting, such as "audio settings".
class SectionSaver {
public:
    SectionSaver(std::string_view key, std::string_view log_target, std::string_view what)
        : key_(key), target_(log_target), what_(what) {}
    void hold(base::json::Value section) { pending_ = std::move(section); }
    // Writes once no slider is held; returns whether it wrote (or tried).
    bool flush(engine::World& world);
    bool pending() const { return pending_.has_value(); }

private:
    std::string_view key_, target_, what_;
    std::optional<base::json::Value> pending_;
};

// One-shot systems.
void open_settings(engine::World& world);
void settings_back(engine::World& world);

// The overlay kind of the settings page opened over the pause menu.
inline constexpr std::uint8_t SETTINGS_OVER_PAUSE = 5;
// The page over the pause menu (no key art; Escape and Back close it through the overlay list).
void open_settings_over_pause(engine::World& world);
void close_settings_over_pause(engine::World& world);

struct SettingsScreenPlugin {
    std::string_view name() const { return "client::frontend::SettingsScreenPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::frontend
