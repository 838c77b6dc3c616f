/*
 * Appends JSON lines about an update run to the file the report hook names. start_update_report
 * opens that file, gathers the fields that stay the same for the whole run and inserts the
 * UpdateReport resource; without that resource the two systems here do nothing. ReportStateChanges
 * holds a state change back for one frame in `pending` and writes progress lines in between.
 * ReportExit first writes a change that is still pending, then the exit line, so the last state is
 * not lost.
 */
#include "client/frontend/update_report.hpp"

#include <chrono>
#include <map>
#include <system_error>

#include "base/json/writer.hpp"
#include "base/utf8.hpp"
#include "client/frontend/update_card.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/paths.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "game/protocol/status.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/resources.hpp"
#include "updater/install_source.hpp"

namespace client::frontend {
namespace {

using base::json::Value;

// An object of the members in ascending key order.
Value sorted(std::map<std::string, Value> members) {
    // The map supplies the order, so callers may list members in any order.
    Value v = Value::object();
    for (auto& [k, m] : members) v.set(k, std::move(m));
    return v;
}

// A path may hold bytes that are not UTF-8, so the text is converted lossily to keep the JSON
// valid.
Value path_or_null(const std::optional<std::filesystem::path>& p) {
    return p ? Value(base::utf8_lossy(p->string())) : Value(nullptr);
}

// Title and bullets come from the first note, while `versions` covers them all. Without notes both
// are null and `versions` is an empty array; a first note without a title gives a null title
// beside an array of bullets.
Value offer_of(const Release& r) {
    Value versions = Value::array();
    for (const auto& n : r.notes) versions.push_back(n.version);
    Value title = nullptr, bullets = nullptr;
    if (!r.notes.empty()) {
        if (r.notes[0].title) title = *r.notes[0].title;
        bullets = Value::array();
        for (const auto& b : r.notes[0].bullets) bullets.push_back(b);
    }
    return sorted({{"bullets", std::move(bullets)},
                   {"bytes", r.size},
                   {"title", std::move(title)},
                   {"version", r.version},
                   {"versions", std::move(versions)}});
}

// The error code overload makes a folder that does not exist count as 0 worlds instead of
// throwing. Plain files are skipped.
std::size_t count_worlds(const std::filesystem::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_directory(ec)) ++n;
    return n;
}

}  // namespace

Value report_base_fields(const ReportBase& b) {
    return sorted({{"build", std::string(game::status::GAME_VERSION)},
                   {"data_dir", path_or_null(b.data_dir)},
                   {"install_root", path_or_null(b.install_root)},
                   {"installed", b.version.has_value()},
                   {"settings", path_or_null(b.settings)},
                   {"version", b.version ? Value(*b.version) : Value(nullptr)},
                   {"worlds", b.worlds}});
}

// A key set here replaces a base field of the same name. `offer` and `pct` are left out when there
// is nothing to tell, while a null state is written as "none".
std::string report_line(const Value& base, std::string_view event, const UpdateState* state, std::string_view card,
                        std::optional<std::uint8_t> pct) {
    std::map<std::string, Value> members;
    for (const auto& [k, v] : *base.as_object()) members.emplace(k, v);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives 0 here instead of wrapping to a huge unsigned number.
    members["t_ms"] = std::uint64_t(ms < 0 ? 0 : ms);
    members["pid"] = platform::process_id();
    members["event"] = std::string(event);
    members["state"] = state ? std::string(updater::state_name(state->kind)) : std::string("none");
    members["card"] = std::string(card);
    if (state && state->release) members["offer"] = offer_of(*state->release);
    if (pct) members["pct"] = *pct;
    return base::json::to_json_text(sorted(std::move(members)), base::json::Style::compact()) + "\n";
}

// A failed write is only logged; the report stays in place and the next line is tried again.
void write_report_line(UpdateReport& report, std::string_view event, const UpdateState* state, std::string_view card,
                       std::optional<std::uint8_t> pct) {
    if (auto s = platform::write_all(report.file.get(), report_line(report.base, event, state, card, pct)); !s)
        engine::log::warn("update", "--update-report write failed: {}", s.error().message);
}

void start_update_report(engine::World& w) {
    const auto* hooks = w.get_resource<UpdateHooks>();
    if (!hooks || !hooks->report) return;
    auto file = platform::open_for_append(*hooks->report, false);
    if (!file) {
        engine::log::warn("update", "--update-report {}: {}", hooks->report->string(), file.error().message);
        return;
    }
    ReportBase b;
    if (auto exe = platform::executable_path())
        if (auto install = updater::locate_install(*exe)) {
            b.version = install->version;
            b.install_root = install->root;
        }
    const auto* launch = w.get_resource<shell::LaunchOptions>();
    const shell::DataPaths& paths = shell::data_paths();
    // Folders given at launch win over the default ones, and the worlds below are counted under
    // the same choice.
    b.data_dir = launch && launch->data_dir ? launch->data_dir : paths.data_folder();
    const auto* settings = w.get_resource<shell::SettingsFile>();
    b.settings = launch && launch->settings ? launch->settings : settings ? settings->path : std::nullopt;
    b.worlds = count_worlds(launch && launch->data_dir ? *launch->data_dir / "worlds" : paths.worlds);
    UpdateReport report{std::nullopt, std::move(*file), report_base_fields(b), false, 0, false};
    write_report_line(report, "start", nullptr, "none", std::nullopt);
    w.insert_resource(std::move(report));
}

// A change seen in frame 10 is written in frame 11, with the card's focus as it is then. The old
// pending state is written before a new one is stored, so changes in two successive frames both
// get a line.
void ReportStateChanges::operator()(engine::World& w) {
    auto* report = w.get_resource_mut<UpdateReport>();
    const auto* state = w.get_resource<UpdateState>();
    if (!report || !state) return;
    if (report->pending) {
        const UpdateState pending = std::move(*report->pending);
        report->pending.reset();
        write_report_line(*report, "state", &pending, menu_card_focus(w), std::nullopt);
    }
    const bool changed = w.resource_changed<UpdateState>();
    const auto progress = [&] {
        const std::uint8_t pct = w.resource<UpdaterLink>().percent();
        // `progress_written` lets the first line through even at 0, which is also the starting
        // value of `last_pct`.
        if (report->progress_written && pct == report->last_pct) return;
        report->progress_written = true;
        report->last_pct = pct;
        write_report_line(*report, "progress", state, "progress", pct);
    };
    if (state->kind == UpdateKind::Downloading) {
        report->was_downloading = true;
        // In the frame of the change the Downloading line is still pending, so a progress line now
        // would come before it in the file.
        if (!changed) progress();
    } else if (std::exchange(report->was_downloading, false)) {
        // One last percentage as the download ends, if it moved since the last line. It comes
        // before the new state's own line but already names the new state.
        progress();
    }
    if (changed) report->pending = *state;
}

void ReportExit::operator()(engine::World& w) {
    auto* report = w.get_resource_mut<UpdateReport>();
    if (!report) return;
    bool exiting = false;
    for ([[maybe_unused]] const engine::AppExit& e : w.read<engine::AppExit>()) exiting = true;
    // `written_` keeps it to one exit line, even if exit messages turn up in a later frame too.
    if (!exiting || std::exchange(written_, true)) return;
    const std::string card = menu_card_focus(w);
    if (report->pending) {
        const UpdateState pending = std::move(*report->pending);
        report->pending.reset();
        write_report_line(*report, "state", &pending, card, std::nullopt);
    }
    write_report_line(*report, "exit", w.get_resource<UpdateState>(), card, std::nullopt);
}

}  // namespace client::frontend
