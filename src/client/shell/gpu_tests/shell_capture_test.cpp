// What the UI shell draws, through the UI pass on llvmpipe: the lost dialog
// over a closing panel with three toasts, and the item pictures.
#include <gtest/gtest.h>

#include "client/shell/fades.hpp"
#include "client/shell/flow.hpp"
#include "client/shell/item_thumbnails.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/gpu_tests/ui_capture.hpp"
#include "client/ui/kit.hpp"

namespace client::shell {
namespace {

using engine::Entity;

constexpr std::uint32_t W = 1280, H = 720;

// The menu camera's clear colour.
std::optional<renderer::image::Rgba8Image> draw(engine::World& w, const std::string& name) {
    return client::ui_capture::capture_ui(w, {W, H, {0.035f, 0.045f, 0.065f, 1.0f}, name, {}});
}

// Red, green and blue of the pixel under p, without alpha. Fractions are cut off and the offset is
// not checked, so p must lie inside the image.
std::array<int, 3> at(const renderer::image::Rgba8Image& img, glm::vec2 p) {
    const std::uint8_t* px = img.pixels.data() + (std::size_t(p.y) * img.width + std::size_t(p.x)) * 4;
    return {px[0], px[1], px[2]};
}

// Steps the app until the toasts and the dialog stand, starts the panel's fade, then captures one
// frame partway through it. Pixels are read at places taken from the laid-out nodes, not from
// fixed positions.
TEST(ShellCapture, LostDialogOverAClosingPanelWithToasts) {
    testing::ShellApp t{FlowPlugin{}, true, {float(W), float(H)}};
    ASSERT_TRUE(t.settle_fonts());
    t.w.insert_resource(ui::Motion::Full);
    // A panel that is closing, a quarter of the way through its fade.
    engine::Commands cmd = t.w.commands();
    ui_toolkit::Node n;
    n.position_type = ui_toolkit::PositionType::Absolute;
    n.left = ui_toolkit::Val::px(80);
    n.top = ui_toolkit::Val::px(200);
    n.width = ui_toolkit::Val::px(360);
    n.height = ui_toolkit::Val::px(300);
    n.padding = ui_toolkit::UiRect::all(ui_toolkit::Val::px(24));
    const Entity panel = ui::spawn_node({cmd, Entity::none()}, n);
    cmd.entity(panel).insert(ui_toolkit::BackgroundColor{ui_toolkit::Color::srgba(0.2f, 0.5f, 0.9f, 1.0f)});
    cmd.entity(panel).insert(ui::UiId{"panel"});
    ui::spawn_text({cmd, panel}, "Closing panel", ui::kit_font(t.w.resource<ui::UiFonts>(), ui::UiFamily::Sans, 600, 28),
                   ui_toolkit::Color::white());
    // The panel exists only as queued commands until here; they are applied so that the following
    // step already works on it.
    t.w.apply_commands();
    t.step();
    for (const char* text : {"Copied to the clipboard", "Cannot find Alpha", "Settings file unreadable; defaults used"})
        t.w.send(ui::Toast{text, ui::ToastKind::Warning});
    t.w.send(ConnectionLost{});
    t.step(0.01);
    t.step(0.01);
    t.step(0.5);  // toasts and dialog settled
    // The fade starts only now, so that 0.08 seconds later the panel is still between its two ends
    // while the toasts and the dialog have had half a second to settle.
    fade_out_and_despawn(t.w, panel);
    t.step(0.08);
    ASSERT_TRUE(t.w.is_alive(panel));
    const float panel_alpha = t.w.get<ui_toolkit::BackgroundColor>(panel)->color.a;
    // Both bounds matter: a fade that has not begun would stay near 1 and one that has finished
    // would be near 0, and either would make the colour checks below meaningless.
    EXPECT_GT(panel_alpha, 0.05f);
    EXPECT_LT(panel_alpha, 0.95f);
    const auto image = draw(t.w, "shell_lost_dialog.png");
    ASSERT_TRUE(image);
    // The dialog's primary button is light; the half-faded panel is a dimmed blue.
    const auto back = ui::find_node_by_id(t.w, "lost.back");
    ASSERT_TRUE(back);
    // The translation is the node's centre, so this point lies 10 pixels inside the left edge at
    // half height. For a button 200 wide it is 90 pixels left of the centre.
    const auto fill = at(*image, back->transform.translation - glm::vec2(back->node.size.x / 2 - 10, 0));
    EXPECT_GT(fill[0], 200);
    const auto panel_rect = ui::find_node_by_id(t.w, "panel");
    ASSERT_TRUE(panel_rect);
    // The panel spans 80 to 440 across and 200 to 500 down, so its centre is (260, 350) and the
    // sample is taken at (260, 390), clear of the text at the top.
    const auto blue = at(*image, panel_rect->transform.translation + glm::vec2(0, 40));
    // The panel's blue of 0.9 against a red of 0.2 must still lead after blending. At full
    // strength the blue would be about 230, so staying under 200 shows that the panel is dimmed.
    EXPECT_GT(blue[2], blue[0] + 20);
    EXPECT_LT(blue[2], 200);
    // The toasts stand centred at the top.
    const auto toast_host = ui::find_node_by_id(t.w, "toast.host");
    ASSERT_TRUE(toast_host);
    EXPECT_NEAR(toast_host->transform.translation.x, W / 2.0f, 2.0f);
}

// Feeds made-up layer pictures to the thumbnail pass and lays the results out as tiles for one
// capture. It requires that ItemThumbs appears and that the capture gives an image; no pixel is
// compared.
TEST(ShellCapture, ItemPictures) {
    testing::ShellApp t{std::nullopt, true, {float(W), float(H)}};
    ASSERT_TRUE(t.settle_fonts());
    AlbedoThumbs albedo;
    albedo.size = 32;
    for (std::size_t l = 0; l < 47; ++l) {
        std::vector<std::uint8_t> px(32 * 32 * 4);
        for (std::size_t i = 0; i < 32 * 32; ++i) {
            const std::size_t x = i % 32, y = i / 32;
            const bool check = ((x / 4) + (y / 4)) % 2 == 0;
            // The largest sum is 40 + 199 + 15 = 254, so the cast to a byte never wraps. Layer 3
            // gets 40 + 111, a red of 151, or 166 on the lighter checks. The red base differs for
            // each of the 47 layers.
            px[i * 4] = static_cast<std::uint8_t>(40 + (l * 37) % 200 + (check ? 15 : 0));
            px[i * 4 + 1] = static_cast<std::uint8_t>(40 + (l * 71) % 200);
            px[i * 4 + 2] = static_cast<std::uint8_t>(40 + (l * 13) % 200);
            px[i * 4 + 3] = 255;
        }
        albedo.layers.emplace_back(std::move(px));
    }
    t.w.insert_resource(albedo);
    t.step();
    ASSERT_TRUE(t.w.has_resource<ItemThumbs>());
    const ItemThumbs& thumbs = t.w.resource<ItemThumbs>();
    engine::Commands cmd = t.w.commands();
    ui_toolkit::Node column;
    column.flex_direction = ui_toolkit::FlexDirection::Column;
    column.padding = ui_toolkit::UiRect::all(ui_toolkit::Val::px(16));
    column.row_gap = ui_toolkit::Val::px(8);
    const Entity root = ui::spawn_node({cmd, Entity::none()}, column);
    Entity row = Entity::none();
    std::size_t in_row = 0;
    // Opens a new row for the first tile and after every eleventh. Eleven tiles of 96 with ten
    // gaps of 8 take 1136 pixels, 1168 with the padding, which fits the width of 1280.
    const auto tile = [&](std::uint32_t image) {
        if (row.is_none() || in_row == 11) {
            ui_toolkit::Node r;
            r.column_gap = ui_toolkit::Val::px(8);
            row = ui::spawn_node({cmd, root}, r);
            in_row = 0;
        }
        ++in_row;
        ui_toolkit::Node n;
        n.width = n.height = ui_toolkit::Val::px(96);
        const Entity e = ui::spawn_node({cmd, row}, n);
        cmd.entity(e).insert(ui_toolkit::ImageNode{image, ui_toolkit::Color::white()});
    };
    for (const auto& o : thumbs.objects) tile(o.image);
    for (voxel_core::BlockId id = 0; id < voxel_core::BLOCK_KIND_COUNT; ++id)
        if (thumbs.cubes[id]) tile(*thumbs.cubes[id]);
    for (voxel_core::BlockId id = 0; id < 12; ++id)
        if (thumbs.swatches[id]) tile(*thumbs.swatches[id]);
    t.w.apply_commands();
    t.step();
    t.step();
    ASSERT_TRUE(draw(t.w, "shell_item_pictures.png"));
}

}  // namespace
}  // namespace client::shell
