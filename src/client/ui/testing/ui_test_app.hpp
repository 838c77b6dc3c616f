#pragma once
// A headless app with the UI toolkit and the kit's systems, fonts loaded
// through the real loader. Until the game's own font files are in the asset
// folder, Debian's Noto files stand in for them under the same paths.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/gallery.hpp"
#include "client/ui/motion.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "platform/asset_root.hpp"
#include "ui_toolkit/plugin.hpp"
#include "ui_toolkit/ui_layout.hpp"
#include "test_paths.hpp"

namespace client::ui::testing {

// The Debian file that stands in for a face of the table.
inline std::filesystem::path stand_in(std::size_t row, std::uint16_t weight) {
    const std::filesystem::path noto = "/usr/share/fonts/truetype/noto";
    std::string base;
    switch (row) {
        case 3: base = "NotoSansArabic"; break;
        case 4: base = "NotoSansHebrew"; break;
        case 5: base = "NotoSansDevanagari"; break;
        case 6: base = "NotoSansThai"; break;
        case 32: base = "NotoSansSymbols2"; break;
        default:
            if (row >= 11 && row != 34) {
                for (char ch : FONT_FACES[row].family_name)
                    if (ch != ' ') base.push_back(ch);
            } else {
                base = "NotoSans";
            }
    }
    for (const char* w : {weight >= 600 ? "Bold" : "Regular", "Regular"})
        if (auto p = noto / (base + "-" + w + ".ttf"); std::filesystem::exists(p)) return p;
    return noto / "NotoSans-Regular.ttf";
}

inline bool real_fonts_present();
inline std::filesystem::path game_asset_root();

// A folder laid out like the asset root, its font files linked to the game's
// own when they are there, else to the stand-ins.
inline std::filesystem::path make_stand_in_root(const std::filesystem::path& dir) {
    const bool real = real_fonts_present();
    std::filesystem::remove_all(dir);
    for (std::size_t row = 0; row < FONT_FACE_COUNT; ++row)
        for (std::uint16_t weight : FONT_FACES[row].weights) {
            const auto path = dir / font_path(row, weight);
            std::filesystem::create_directories(path.parent_path());
            std::filesystem::create_symlink(real ? game_asset_root() / font_path(row, weight) : stand_in(row, weight), path);
        }
    return dir;
}

// The asset folder the build lays out, else the program's asset root.
inline std::filesystem::path game_asset_root() {
#ifdef TZN_ASSET_ROOT_DIR
    if (!std::getenv("TZN_ASSET_ROOT")) return TZN_ASSET_ROOT_DIR;
#endif
    return platform::asset_root();
}

// The game's own fonts when they are in the asset folder.
inline bool real_fonts_present() { return std::filesystem::exists(game_asset_root() / font_path(1, 400)); }

inline void register_kit_systems(engine::App& app) {
    app.add_systems(engine::PostUpdate,
                    engine::chain(engine::system("client::ui::apply_motion", apply_motion),
                                  engine::system("client::ui::update_slider_fill", update_slider_fill),
                                  engine::system("client::ui::tint_disabled_slider", tint_disabled_slider),
                                  engine::system("client::ui::mirror_child_focus", mirror_child_focus),
                                  engine::system("client::ui::compensate_child_scale", compensate_child_scale),
                                  engine::system("client::ui::animate_dialog_in", animate_dialog_in),
                                  engine::system("client::ui::apply_widget_looks", apply_widget_looks),
                                  engine::system("client::ui::move_toggle_knobs", move_toggle_knobs),
                                  engine::system("client::ui::add_hit_pads", add_hit_pads))
                        .in_set(UI_SET)
                        .before(ui_toolkit::LAYOUT_COMPUTE));
    app.add_systems(engine::Update, engine::system("client::ui::enforce_field_caps", enforce_field_caps)
                                        .after("ui_toolkit::apply_text_edits")
                                        .in_set(UI_SET));
    app.add_systems(engine::Update, engine::system("client::ui::rebuild_font_collection", rebuild_font_collection));
}

struct UiTestApp {
    engine::App app;
    engine::World& w = app.world();
    std::filesystem::path root;

    // With `fonts_at` empty the game's own fonts are used when present, else the stand-ins.
    explicit UiTestApp(glm::vec2 viewport = {1920.0f, 1080.0f}, std::filesystem::path fonts_at = {}) {
        app.add_plugin(engine::TaskPoolsPlugin{{1, 1, 2}});
        app.add_plugin(ui_toolkit::UiToolkitPlugin{});
        register_kit_systems(app);
        w.insert_resource(ui_toolkit::UiViewport{viewport});
        w.insert_resource(ui_toolkit::UiScale{fit_scale(viewport.y, 1.0f, 1.0f)});
        if (fonts_at.empty())
            fonts_at = real_fonts_present() ? game_asset_root()
                                            : make_stand_in_root(test_scratch::own_folder(TZN_TEST_SCRATCH, "ui-fonts"));
        root = fonts_at;
        w.insert_resource(FontRoot{root});
        load_ui_fonts(w);
    }

    // Updates until the fonts are settled (bounded).
    bool settle_fonts() {
        // The fonts load on a worker thread.
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (!w.has_resource<FontsReady>() && std::chrono::steady_clock::now() < give_up) {
            app.update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return w.has_resource<FontsReady>();
    }

    engine::Entity by_id(std::string_view id) {
        if (const auto* s = w.storage<UiId>())
            for (engine::Entity e : s->entities())
                if (w.get<UiId>(e)->text == id) return e;
        return engine::Entity::none();
    }
};

}  // namespace client::ui::testing
