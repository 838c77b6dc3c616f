// The client's side of the update road in a headless app: the card follows the updater's shared
// state, presses turn into requests once per state, the restart waits for other copies of the
// game and gives up after 30 s, and the report's lines and the configuration's reasons.
#include <gtest/gtest.h>

#include <fstream>

#include "base/channel.hpp"
#include "base/json/reader.hpp"
#include "client/frontend/frontend_plugin.hpp"
#include "client/frontend/key_art.hpp"
#include "client/frontend/update_card.hpp"
#include "client/frontend/update_report.hpp"
#include "client/frontend/update_systems.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/upkeep.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::frontend::frontend_update_test {
namespace {

using shell::testing::ShellApp;

// The default size is one byte over 1 MiB (1048576 + 1), so the card must round up and show "2
// MB". The notes hold one bullet; the card shows its text without the dash and the line break.
Release release(std::string notes = "- The client updates itself\n", std::uint64_t size = 1048577) {
    return Release{"1.0.1", {updater::release_notes_for("1.0.1", notes)}, size};
}

// The app with the updater's end of the link held by the test: it publishes states through the
// shared object and reads requests from the channel. No updater runs here, so a state changes only
// when a test publishes one or the app sets one itself.
struct UpdateFront {
    std::filesystem::path dir = shell::testing::sandbox();
    ShellApp t{shell::FlowPlugin{}};
    // The link's handle holds this same object, so a write to it here reaches the app without any
    // message.
    std::shared_ptr<updater::UpdaterShared> shared = std::make_shared<updater::UpdaterShared>();
    base::Receiver<updater::UpdaterCommand> commands;
    // The list sits behind a shared pointer because the link's lambda copies the pointer and reads
    // the list on each call. A test can therefore add, change or remove processes after the app
    // has been built.
    std::shared_ptr<std::vector<updater::GameProcess>> others = std::make_shared<std::vector<updater::GameProcess>>();

    // The checks here are EXPECT rather than ASSERT, because a fatal assertion returns from its
    // function and GoogleTest cannot use it in a constructor.
    UpdateFront() {
        t.w.insert_resource(shell::SettingsFile{dir / "settings.json", false});
        t.w.insert_resource(KeyArtImage{ui::testing::game_asset_root() / KEY_ART_FILE, std::nullopt, std::nullopt, 0, 0});
        t.app.add_plugin(FrontendPlugin{{}, std::string("alice")});
        EXPECT_TRUE(t.settle_fonts());
        auto [tx, rx] = base::channel<updater::UpdaterCommand>();
        commands = std::move(rx);
        t.w.insert_resource(UpdateState{});
        // The sender moves into the app, so what arrives in the receiver was sent by the app. The
        // argument list given here must come back in the restart request, after "--menu".
        t.w.insert_resource(UpdaterLink{updater::UpdaterHandle{std::move(tx), shared}, {"--update-auto"}, std::nullopt,
                                        [o = others] { return *o; }});
        steps(3);
    }
    // By default no time is passed to the frames, so systems run while the waiting clock stands
    // still. Only tests that pass seconds move it towards its limit.
    void steps(int n, double seconds = 0.0) {
        for (int i = 0; i < n; ++i) t.step(seconds);
    }
    // Publishes as the updater would, then runs three frames so that the app can take the state
    // over and the card can follow before a test looks at it.
    void publish(UpdateState s) {
        updater::publish_state(*shared, std::move(s));
        steps(3);
    }
    // All the presses are sent before the next frame, so press(2) is a double press within one
    // frame, while two calls of press() are frames apart. The fatal check leaves only this method,
    // not the test that called it.
    void press(int times = 1) {
        const engine::Entity b = t.by_id("update.button");
        ASSERT_FALSE(b.is_none());
        for (int i = 0; i < times; ++i) t.w.send(ui_toolkit::Activate{b});
        steps(3);
    }
    // Takes out whatever is waiting: a zero timeout ends the loop at the first result that is not
    // a value, so it never blocks. The requests are consumed, and a second call returns only newer
    // ones.
    std::vector<updater::UpdaterCommand> sent() {
        std::vector<updater::UpdaterCommand> out;
        updater::UpdaterCommand c;
        while (commands.recv_for(std::chrono::milliseconds(0), c) == base::Received::Value) out.push_back(std::move(c));
        return out;
    }
    // Walks the tree below the named entity, its root included, with an explicit stack. The last
    // child is popped first, so the texts do not come in reading order and callers may only ask
    // whether one is present.
    std::vector<std::string> texts_under(std::string_view id) {
        std::vector<std::string> out;
        const engine::Entity root = t.by_id(id);
        std::vector<engine::Entity> todo{root};
        while (!todo.empty()) {
            const engine::Entity e = todo.back();
            todo.pop_back();
            if (const auto* text = t.w.get<ui_toolkit::Text>(e)) out.push_back(text->text);
            for (engine::Entity c : t.w.children(e)) todo.push_back(c);
        }
        return out;
    }
    // Matches the whole text of one entity, not a part of it, so an expected line must be
    // complete, percent sign and all.
    bool card_says(std::string_view text) {
        for (const std::string& s : texts_under("menu.whats_new"))
            if (s == text) return true;
        return false;
    }
};

TEST(UpdateFlow, TheCardFollowsTheStateAndAPressAsksOncePerState) {
    UpdateFront f;
    EXPECT_EQ(menu_card_focus(f.t.w), "whats_new");
    f.publish(UpdateState::plain(UpdateKind::UpToDate));  // no release: the card stays
    EXPECT_TRUE(f.card_says("WHAT'S NEW"));

    f.publish(UpdateState::with(UpdateKind::Available, release()));
    EXPECT_TRUE(f.card_says("UPDATE AVAILABLE \u00b7 1.0.1"));
    EXPECT_TRUE(f.card_says("The client updates itself"));
    EXPECT_TRUE(f.card_says("2 MB"));
    EXPECT_FALSE(f.card_says("WHAT'S NEW"));
    EXPECT_EQ(menu_card_focus(f.t.w), "update");
    f.press(2);  // two presses in one frame ask once
    f.press();   // the updater has not moved yet: ignored
    // Three presses, one request. Reading it also empties the channel, so the later count covers
    // only the retry.
    EXPECT_EQ(f.sent().size(), 1u);

    // Set before the state is published, so the first frame of the download already sees it. A
    // value above 100 is shown as 100.
    f.shared->percent = 150;
    f.publish(UpdateState::with(UpdateKind::Downloading, release()));
    EXPECT_EQ(menu_card_focus(f.t.w), "progress");
    EXPECT_TRUE(f.card_says("Downloading\u2026 100 %"));
    // Only the percentage changes and no state is published: the card must follow the shared
    // number by itself.
    f.shared->percent = 40;
    f.steps(2);
    EXPECT_TRUE(f.card_says("Downloading\u2026 40 %"));

    // The stage decides what "Try again" does. A failed download asks for a new download, while a
    // failure at the Busy stage starts the wait for other copies again.
    f.publish(UpdateState::failed("package: sha256 mismatch", release(), updater::FailStage::Download));
    EXPECT_TRUE(f.card_says("Update failed: package: sha256 mismatch"));
    f.press();  // "Try again" downloads again
    const auto again = f.sent();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<updater::StartDownload>(again[0]));

    // A failure of the check leaves the card as it was.
    f.publish(UpdateState::failed("feed: bad signature", std::nullopt, updater::FailStage::Check));
    EXPECT_TRUE(f.card_says("Update failed: package: sha256 mismatch"));
}

// A failure's message may hold a word longer than the card is wide (a digest, a file name): the
// line cuts it inside the card in the smallest window and at 1920 x 1080.
TEST(UpdateFlow, AFailureWithALongWordStaysInsideTheCard) {
    const std::string word = "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 expected";
    // Each window size gets a new app, so no layout or state carries over from the one before.
    for (const glm::vec2 vp : {glm::vec2{320.0f, 320.0f}, glm::vec2{1920.0f, 1080.0f}}) {
        UpdateFront f;
        f.t.w.insert_resource(ui_toolkit::UiViewport{vp});
        // The scale is derived from the window's height and set before the state is published, so
        // the frames that publish() runs lay the failure out at this size.
        f.t.w.insert_resource(ui_toolkit::UiScale{ui::fit_scale(vp.y, 1.0f, 1.0f)});
        f.publish(UpdateState::failed("package: " + word, release(), updater::FailStage::Download));
        // The expected line goes through cut_message as the card's does. "package: sha256 " is 16
        // bytes and the digest 64, together exactly the 80 that are kept, so " expected" is
        // dropped and the long word stays whole.
        const std::string line = "Update failed: " + std::string(cut_message("package: " + word));
        ASSERT_TRUE(f.card_says(line));
        const engine::Entity card = f.t.by_id("menu.whats_new");
        const auto* card_node = f.t.w.get<ui_toolkit::ComputedNode>(card);
        const auto* card_at = f.t.w.get<ui_toolkit::UiGlobalTransform>(card);
        ASSERT_TRUE(card_node && card_at);
        // Without this flag the test would pass when no entity carries the line, since the checks
        // inside the loop would never run.
        bool found = false;
        f.t.w.each<const ui_toolkit::Text>([&](engine::Entity e, const ui_toolkit::Text& t) {
            if (t.text != line) return;
            found = true;
            const auto* cn = f.t.w.get<ui_toolkit::ComputedNode>(e);
            const auto* at = f.t.w.get<ui_toolkit::UiGlobalTransform>(e);
            const auto* info = f.t.w.get<ui_toolkit::TextLayoutInfo>(e);
            ASSERT_TRUE(cn && at && info);
            // The node's size is in scaled pixels and the text's is not, so the node's width is
            // multiplied by the inverse scale first. One unit is left for rounding.
            EXPECT_LE(info->size.x, cn->size.x * cn->inverse_scale_factor + 1.0f) << vp.x << "x" << vp.y;
            // The translation is the node's centre, so half the width is added to reach the right
            // edge. Both sides are in scaled pixels and need no conversion.
            EXPECT_LE(at->translation.x + cn->size.x / 2.0f, card_at->translation.x + card_node->size.x / 2.0f + 0.5f);
        });
        EXPECT_TRUE(found);
    }
}

// An offer in a card narrowed beside the menu's entries (5:4 and 4:3 at the largest interface
// scale) squeezes its button inside the card; at 1920 x 1080 the button keeps its width.
TEST(UpdateFlow, TheButtonStaysInsideACardNarrowedAtLargeScales) {
    const std::pair<glm::vec2, float> cases[] = {{{1280.0f, 1024.0f}, 1.5f}, {{1024.0f, 768.0f}, 1.5f}, {{1920.0f, 1080.0f}, 1.0f}};
    for (const auto& [vp, user] : cases) {
        const std::string at = std::to_string(int(vp.x)) + "x" + std::to_string(int(vp.y));
        UpdateFront f;
        const float scale = ui::fit_scale(vp.y, 1.0f, user);
        f.t.w.insert_resource(ui_toolkit::UiViewport{vp});
        f.t.w.insert_resource(ui_toolkit::UiScale{scale});
        f.publish(UpdateState::with(UpdateKind::Available, release()));
        // Gives the top left and bottom right corners, from the centre minus and plus half the
        // size. A missing entity or component gives an inverted box, from 0 to -1, which the width
        // check below rejects.
        const auto box = [&](std::string_view id) {
            const engine::Entity e = f.t.by_id(id);
            const auto* cn = e.is_none() ? nullptr : f.t.w.get<ui_toolkit::ComputedNode>(e);
            const auto* gt = e.is_none() ? nullptr : f.t.w.get<ui_toolkit::UiGlobalTransform>(e);
            return cn && gt ? std::pair{gt->translation - cn->size / 2.0f, gt->translation + cn->size / 2.0f}
                            : std::pair{glm::vec2(0.0f), glm::vec2(-1.0f)};
        };
        const auto card = box("menu.whats_new");
        const auto button = box("update.button");
        ASSERT_GT(button.second.x, button.first.x) << at;
        EXPECT_GE(button.first.x, card.first.x - 0.5f) << at;
        EXPECT_LE(button.second.x, card.second.x + 0.5f) << at;
        // The card is at most 420 units wide before scaling, however large the scale.
        EXPECT_LE(card.second.x - card.first.x, 420.0f * scale + 0.5f) << at;
        // Only the case at scale setting 1 has room for the full button. Dividing by the scale
        // turns its pixels back into the 370 units of the layout.
        if (user == 1.0f) {
            EXPECT_NEAR((button.second.x - button.first.x) / scale, 370.0f, 0.5f);
        }
    }
}

TEST(UpdateFlow, TheRestartWaitsForOtherCopiesAndGivesUpAfterThirtySeconds) {
    UpdateFront f;
    f.publish(UpdateState::with(UpdateKind::Ready, release()));
    EXPECT_TRUE(f.card_says("UPDATE READY \u00b7 1.0.1"));
    // The file name of the image decides what the card waits for: "server" means a world being
    // saved, "client" another window of the game.
    f.others->push_back({4242, "/opt/game/current/server"});
    f.press();
    // The guard exists while the restart waits, and is gone both after giving up and after the
    // restart has been asked for.
    ASSERT_TRUE(f.t.w.has_resource<Guard>());
    f.steps(3, 0.2);
    EXPECT_EQ(f.t.w.resource<UpdateState>(), UpdateState::waiting(release(), false));  // a world server saves
    // The disabled "Saving your world…" button asks for nothing.
    f.press();
    // The process stays the same and only its path changes, so the wait must look at the list
    // again rather than keep its first answer.
    f.others->back().image_path = "/opt/game/current/client";
    f.steps(4, 0.2);
    EXPECT_TRUE(f.t.w.resource<UpdateState>().other_window);
    // Neither the press that began the wait nor the one during it has sent a request: that happens
    // only once no other process is left.
    EXPECT_TRUE(f.sent().empty());
    // The earlier steps took 0.6 s and 0.8 s, so these thirty seconds bring the wait to 31.4 s,
    // past its limit.
    f.steps(30, 1.0);
    EXPECT_FALSE(f.t.w.has_resource<Guard>());
    EXPECT_EQ(f.t.w.resource<UpdateState>(),
              UpdateState::failed("a game process is still running", release(), updater::FailStage::Busy));
    // "Try again" waits anew; with nobody else left it restarts into the update.
    f.others->clear();
    f.press();
    f.steps(3, 0.2);
    const auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto* apply = std::get_if<updater::ApplyAndRestart>(&sent[0]);
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->args, (std::vector<std::string>{"--menu", "--update-auto"}));
    EXPECT_FALSE(f.t.w.has_resource<Guard>());
}

TEST(UpdateFlow, TheCardsTexts) {
    struct Size {
        std::uint64_t bytes;
        const char* text;
    };
    // Sizes round up to whole mebibytes: zero stays 0, exactly 1048576 bytes are 1 MB, and one
    // byte more makes 2.
    for (const Size& s : {Size{0, "0 MB"}, Size{1048576, "1 MB"}, Size{1048577, "2 MB"}}) EXPECT_EQ(size_text(s.bytes), s.text);
    const std::string split = std::string(79, 'a') + "\xC3\xA9" + std::string(19, 'b');  // é at bytes 80 and 81
    // The text has 79 + 2 + 19 = 100 bytes. A cut at 80 would split the two-byte letter, so it
    // moves back to 79 and the result stays valid UTF-8.
    EXPECT_EQ(cut_message(split), std::string(79, 'a'));
    EXPECT_EQ(cut_message(std::string(80, 'a')).size(), 80u);
    // The report's path is joined to its option with an equals sign, while "--exit-after" and its
    // number are two separate arguments.
    EXPECT_EQ(update_relaunch_args({std::filesystem::path("/r/report.jsonl"), true}, true),
              (std::vector<std::string>{"--update-report=/r/report.jsonl", "--update-auto", "--exit-after", "30"}));
    EXPECT_EQ(update_relaunch_args({}, false), std::vector<std::string>{});
}

TEST(UpdateFlow, WhyUpdatesAreOff) {
    const updater::SourceEnvironment env{"/home/u", std::nullopt};
    // The result is either a reason or a usable configuration; this makes both comparable as text,
    // with "on" for the configuration.
    const auto reason = [](const UpdateConfig& c) { return std::holds_alternative<std::string>(c) ? std::get<std::string>(c) : "on"; };
    EXPECT_EQ(reason(check_update_config(std::nullopt, false, {}, env)), "not installed");
    const auto dir = shell::testing::sandbox();
    const updater::InstallInfo install{dir, dir / "current", "1.0.0"};
    // The folder is made but update.json is left out, so the lookup further down fails on the file
    // and not on its folder.
    std::filesystem::create_directories(install.app_folder);
    // An automated run has updates off by default. With the option set in the next check the same
    // run gets past this point and fails on the missing file instead.
    EXPECT_EQ(reason(check_update_config(install, true, {}, env)), "automated run");
    EXPECT_EQ(reason(check_update_config(install, true, {std::nullopt, true}, env)),
              "update.json: updates off: " + (install.app_folder / "update.json").string() +
                  ": No such file or directory (os error 2)");
    struct Case {
        const char* file;
        std::string want;
    };
    // The format must be written as the integer 1: 1.0 is refused and quoted as it stands in the
    // file. An empty channel is an error too, not a request for the default.
    const Case cases[] = {
        {R"({"format": 1, "source": "https://Example.org/rel/"})", "on"},
        {R"({"format": 1.0, "source": "https://example.org"})", "update.json: updates off: unknown format 1.0"},
        {R"({"format": 1, "source": "http://10.0.0.1/x"})", "update.json: source refused: http://10.0.0.1/x: plain http off loopback"},
        {R"({"format": 1, "source": "https://example.org", "channel": ""})", "update.json: updates off: bad channel \"\""},
        {"\xff", "update.json: updates off: " + (install.app_folder / "update.json").string() + ": stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the next line reads it. Opening it again truncates the previous case's file.
        std::ofstream(install.app_folder / "update.json") << c.file;
        EXPECT_EQ(reason(check_update_config(install, false, {}, env)), c.want) << c.file;
    }
    EXPECT_EQ(source_debug(updater::HttpSource{"http://127.0.0.1:1"}), "Loopback(\"http://127.0.0.1:1\")");
}

TEST(UpdateFlow, AReportLineHasItsKeysInOrderAndAnOfferWithoutNotes) {
    // The fields common to all lines are built once, and each report_line call below adds its own
    // event, state and card to them.
    const base::json::Value base = report_base_fields({std::string("1.0.0"), std::filesystem::path("/opt/g"), std::nullopt, std::nullopt, 2});
    const UpdateState state = UpdateState::with(UpdateKind::Available, Release{"1.0.1", {}, 5});
    const std::string line = report_line(base, "state", &state, "update", std::nullopt);
    ASSERT_EQ(line.back(), '\n');
    auto doc = base::json::parse(line);
    ASSERT_TRUE(doc);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *doc->as_object()) keys.push_back(k);
    // The keys are in alphabetical order, and there is no "pct" because no percentage was given.
    EXPECT_EQ(keys, (std::vector<std::string>{"build", "card", "data_dir", "event", "install_root", "installed", "offer", "pid",
                                              "settings", "state", "t_ms", "version", "worlds"}));
    const base::json::Value* offer = doc->find("offer");
    // An offer without notes keeps its keys: title and bullets are null, while versions is an
    // empty list.
    EXPECT_TRUE(offer->find("title")->is_null());
    EXPECT_TRUE(offer->find("bullets")->is_null());
    EXPECT_EQ(offer->find("versions")->size(), 0u);
    EXPECT_EQ(*offer->find("bytes")->as_u64(), 5u);
    const std::string progress = report_line(base, "progress", &state, "progress", std::uint8_t{40});
    EXPECT_NE(progress.find("\"pct\":40"), std::string::npos);
    // A line without a state says "none" instead of leaving the key out.
    EXPECT_NE(report_line(base, "start", nullptr, "none", std::nullopt).find("\"state\":\"none\""), std::string::npos);
}

}  // namespace
}  // namespace client::frontend::frontend_update_test
