/*
 * Turns the running weather into a snapshot, writes it to the world folder on a worker and puts it
 * back at load. Autosave and shutdown share one task handle in WeatherWrites: autosave collects a
 * finished write before it starts another, shutdown waits for the running one and starts the last,
 * and the finishing step waits for that. A snapshot is copied on the calling thread, so the
 * simulation can go on while the bytes are encoded and written. A load changes the simulation only
 * after the bytes have parsed and their cloud seed has matched the world's.
 */
#include "server/weather/persistence.hpp"

#include <algorithm>
#include <map>

#include "engine/log.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"
#include "server/persistence/final_save_files.hpp"
#include "server/persistence/persist_stats.hpp"
#include "server/persistence/world_folder.hpp"
#include "server/runtime/control.hpp"
#include "server/world/world_rules.hpp"

namespace server::world_weather {

namespace wx = weather;

namespace {

constexpr std::string_view TARGET = "weather";

std::optional<std::filesystem::path> weather_path(const engine::World& world) {
    const auto* folder = world.get_resource<WeatherFolder>();
    if (!folder || !folder->world) return std::nullopt;
    return *folder->world / WEATHER_FILE;
}

// A world without a CloudSeed counts as seed 0 both when saving and when loading, so its own file
// still passes the seed check.
std::uint32_t cloud_seed(const engine::World& world) {
    const auto* seed = world.get_resource<CloudSeed>();
    return seed ? seed->value : 0;
}

// A failed write counts; true when it succeeded.
bool complete_write(engine::World& world, const std::filesystem::path& path, const base::Status& result) {
    if (result) return true;
    // The failure count is required to exist, while the world's persist stats are optional and are
    // counted only when present.
    ++world.resource_mut<WeatherWrites>().failures;
    if (auto* stats = world.get_resource_mut<persistence::WorldPersistStats>()) ++stats->save_errors;
    engine::log::error(TARGET, "saving {}: {}", path.string(), result.error().message);
    return false;
}

engine::Task<base::Status> start_write(engine::World& world, const std::filesystem::path& path) {
    // A folder that is not in place fails the write as the disk would, with the reason.
    if (auto in_place = persistence::world_folder_in_place(world); !in_place)
        return world.resource_mut<engine::TaskPools>().io.spawn([in_place] { return in_place; });
    auto snapshot = snapshot_of(world.resource<WeatherSim>(), cloud_seed(world));
    // Into the opened folder, should it be moved while the write runs.
    return world.resource_mut<engine::TaskPools>().io.spawn([snapshot = std::move(snapshot), path = persistence::held_path_of(world, path),
                                                             names = persistence::held_names_of(world)] {
        const auto bytes = wx::save_weather(snapshot);
        auto written = platform::atomic_write(path, bytes, platform::Durability::Durable);
        // A refused rename (a folder where the file should be) leaves the whole temporary file
        // behind; nothing would ever read it, so it goes.
        if (!written) {
            // With an error code the removal cannot throw, and its own failure is dropped: the
            // write's error is the one to report.
            std::error_code ec;
            std::filesystem::remove(platform::atomic_write_temp_path(path), ec);
        }
        return persistence::named_by_path(std::move(written), names);
    });
}

// A file that does not load is moved aside before the next save replaces it, so that what it
// held can still be looked at.
std::string keep_aside(const std::filesystem::path& path) {
    // The returned text is appended to the load warning, so a failed rename is told in the same
    // log line instead of being thrown. The suffix goes after the whole name: weather.bin becomes
    // weather.bin.bad.
    std::filesystem::path bad = path;
    bad += ".bad";
    std::error_code ec;
    std::filesystem::rename(path, bad, ec);
    if (ec) return fmt::format("; renaming it {} failed: {}", bad.filename().string(), ec.message());
    return fmt::format("; kept as {}", bad.filename().string());
}

}  // namespace

wx::WeatherSnapshot snapshot_of(const WeatherSim& sim, std::uint32_t seed) {
    wx::WeatherSnapshot s;
    s.cloud_seed = seed;
    s.header_value = sim.tiles.size();
    // Before any step has completed this is 0, and the check in the loop then lets through only
    // tiles at step 0.
    s.newest_step = sim.last_completed.value_or(0);
    s.next_storm_id = sim.next_storm_id;
    s.storms_dropped = sim.storms_evicted;
    s.storms = sim.storms;
    s.residents = sim.residents;
    if (s.residents.size() > wx::SAVED_RESIDENTS_MAX) s.residents.resize(wx::SAVED_RESIDENTS_MAX);
    // One allocation up front: growing the list would move every 8 KiB state block again.
    s.tiles.reserve(std::min<std::size_t>(sim.tiles.size(), wx::SAVED_TILES_MAX));
    for (const auto& [key, record] : sim.tiles) {
        if (s.tiles.size() >= wx::SAVED_TILES_MAX) break;
        // A tile ahead of the newest completed step, or one with no state, is left out; it does
        // not count towards the cap.
        if (record.step > s.newest_step || !record.state) continue;
        wx::SavedTile t;
        t.key = key;
        t.step = record.step;
        t.state = record.state->state;
        // Walks from two steps back to the tile's own step, so keys end up oldest first: step 7
        // gives 5, 6, 7. The inner check keeps the subtraction from wrapping, so step 1 gives only
        // 0 and 1. The counter is unsigned, hence the break at zero in place of a loop condition.
        for (std::uint32_t back = 2;; --back) {
            if (record.step >= back) {
                if (wx::SharedKey full = record.shared_full_key(record.step - back)) t.keys.push_back(std::move(full));
            }
            if (back == 0) break;
        }
        // The last key must be the one of the tile's own step, because install_snapshot decodes
        // that key to get the packed cells back. Without it the tile is not saved at all.
        if (t.keys.empty() || t.keys.back()->step != record.step) continue;
        s.tiles.push_back(std::move(t));
    }
    return s;
}

// Storms are replaced, but tiles are emplaced, so a tile already in the map stays as it is. Each
// saved tile needs at least one key, with its newest last.
void install_snapshot(WeatherSim& sim, wx::WeatherSnapshot snap) {
    sim.storms = std::move(snap.storms);
    sim.next_storm_id = snap.next_storm_id;
    sim.storms_evicted = snap.storms_dropped;
    for (wx::SavedTile& t : snap.tiles) {
        TileRecord record;
        auto cells = wx::decode_step_key(*t.keys.back());
        // Only this tile is lost when its key does not decode; the rest still load.
        if (!cells) continue;
        record.packed = std::make_shared<const wx::Cells>(*cells);
        auto tile = std::make_shared<wx::WeatherTile>();
        tile->state = t.state;
        record.state = std::move(tile);
        record.step = t.step;
        for (wx::SharedKey& key : t.keys) {
            // Read before the key is moved from, since the pair below takes the key ahead of its
            // step. The slot is step modulo 3, the same rule TileRecord::full_key looks up by. The
            // delta stays empty because only full keys are saved.
            const std::uint32_t step = key->step;
            record.frames[step % 3] = wx::StepKeyPair{std::nullopt, std::move(key), step};
        }
        sim.tiles.emplace(t.key, std::move(record));
    }
    // With no tile installed the last completed step is left alone, so an empty file does not make
    // dispatch continue from its step number.
    if (!sim.tiles.empty()) sim.last_completed = snap.newest_step;
    // Oldest group first, each at its own time, so every resident keeps its saved age.
    std::map<std::uint64_t, std::vector<TileKey>> groups;
    for (const wx::Resident& r : snap.residents) groups[r.last_s].push_back(r.key);
    for (const auto& [time, keys] : groups) wx::touch_residents(sim.residents, keys, time, sim.change);
}

std::optional<std::string> load_weather_bytes(WeatherSim& sim, const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes, std::uint32_t seed) {
    auto snap = wx::read_weather(bytes);
    if (!snap)
        return fmt::format("{}: {}; the weather starts at climatology", path.string(), wx::read_error_text(snap.error()));
    if (snap->cloud_seed != std::uint64_t{seed})
        return fmt::format("{}: cloud seed {} not the world's; the weather starts at climatology", path.string(),
                           snap->cloud_seed);
    // Both values are copied out for the log line because the snapshot is moved away next.
    const std::uint32_t newest = snap->newest_step;
    const std::size_t tiles = snap->tiles.size();
    install_snapshot(sim, std::move(*snap));
    engine::log::info(TARGET, "{}: weather at step {} ({} tiles)", path.string(), newest, tiles);
    return std::nullopt;
}

void load_weather(engine::World& world) {
    const auto path = weather_path(world);
    if (!path) return;
    std::error_code ec;
    // A missing file is the normal first start and passes silently. If the check itself fails, the
    // read below is still tried so that its reason gets logged.
    if (!std::filesystem::exists(*path, ec) && !ec) return;
    auto text = platform::read_file(*path);
    if (!text) {
        engine::log::warn(TARGET, "{}: {}; the weather starts at climatology", path->string(),
                          platform::read_failure_reason(text.error(), *path));
        return;
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    // The file is renamed only when its bytes were read and then refused. A file that could not be
    // read returned above and keeps its name.
    if (auto warning = load_weather_bytes(world.resource_mut<WeatherSim>(), *path, bytes, cloud_seed(world)))
        engine::log::warn(TARGET, "{}{}", *warning, keep_aside(*path));
}

void save_weather_on_autosave(engine::World& world) {
    const auto path = weather_path(world);
    auto& writes = world.resource_mut<WeatherWrites>();
    // Runs on every call, not only on an autosave, so a failed write is reported soon after it
    // ends. The finished check keeps wait() from blocking, and the valid() test further down
    // relies on wait() leaving the handle empty.
    if (writes.in_flight.valid() && writes.in_flight.is_finished() && path) {
        const base::Status result = writes.in_flight.wait();
        complete_write(world, *path, result);
    }
    if (world.read<runtime::AutosaveNow>().empty() || !path) return;
    if (world.resource<WeatherWrites>().in_flight.valid()) return;  // a busy save skips this autosave
    auto task = start_write(world, *path);
    world.resource_mut<WeatherWrites>().in_flight = std::move(task);
}

void save_weather_at_shutdown(engine::World& world) {
    if (world.read<runtime::ShutdownRequested>().empty()) return;
    const auto path = weather_path(world);
    if (!path) return;
    auto& writes = world.resource_mut<WeatherWrites>();
    // Here the wait may block: the last write must not overlap an earlier one to the same path, or
    // the older snapshot could land on top of the newer.
    if (writes.in_flight.valid()) {
        const base::Status result = writes.in_flight.wait();
        complete_write(world, *path, result);
    }
    auto task = start_write(world, *path);
    auto& after = world.resource_mut<WeatherWrites>();
    after.in_flight = std::move(task);
    // Tells finish_weather_save that the task in flight is the last save and not an autosave.
    after.final_pending = true;
}

void finish_weather_save(engine::World& world) {
    auto& writes = world.resource_mut<WeatherWrites>();
    if (!writes.final_pending || !writes.in_flight.valid()) return;
    // Cleared before waiting, so the outcome of the last save is handled once even if this is
    // called again.
    writes.final_pending = false;
    const base::Status result = writes.in_flight.wait();
    const auto path = weather_path(world);
    if (!path) return;
    const bool written = complete_write(world, *path, result);
    persistence::note_final_file(world, *path, written);
    if (written) return;
    engine::log::error(TARGET, "final save: {} unsaved", path->string());
    if (auto* stats = world.get_resource_mut<persistence::WorldPersistStats>()) stats->saved = false;
    // An unsaved last write also changes the exit status, so whoever started the process can tell.
    world.send(engine::AppExit::error(1));
}

}  // namespace server::world_weather
