#include "server/creatures/store.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>
#include <utility>
#include <system_error>

#include "base/numeric.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/herds.hpp"
#include "server/creatures/records.hpp"
#include "server/persistence/final_save_files.hpp"
#include "server/persistence/level_persistence.hpp"
#include "server/persistence/persist_stats.hpp"
#include "server/persistence/world_folder.hpp"
#include "server/runtime/control.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/chunk.hpp"

namespace server::creatures {

namespace {

constexpr std::string_view FILES_LOG = "server::creatures::store::files";
constexpr std::string_view PERSIST_LOG = "server::persist::creatures";
// A region file holds at most 4 MiB of records; its compressed form is never larger than that
// by more than LZ4's bound.
constexpr std::size_t MAX_REGION_FILE = 14 + 4194304 + 4194304 / 255 + 16;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// "c.<x>.<z>.bin" with 32-bit signed decimals.
std::optional<life::FileRegion> region_of_name(std::string_view name) {
    if (!name.starts_with("c.") || !name.ends_with(".bin")) return std::nullopt;
    std::string_view mid = name.substr(2, name.size() - 6);
    const auto dot = mid.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view t) -> std::optional<std::int32_t> {
        const bool plus = !t.empty() && t.front() == '+';
        if (plus) t.remove_prefix(1);
        // One sign at most: from_chars would take the "-" of "+-5".
        if (t.empty() || t.front() == '+' || (plus && t.front() == '-')) return std::nullopt;
        std::int32_t v = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
        return v;
    };
    const auto x = number(mid.substr(0, dot)), z = number(mid.substr(dot + 1));
    if (!x || !z) return std::nullopt;
    return life::FileRegion{*x, *z};
}

void quarantine(const std::filesystem::path& path, const life::StoreError& error) {
    std::filesystem::path bad = path;
    bad += ".bad";
    std::error_code ec;
    std::filesystem::remove(bad, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        engine::log::warn(FILES_LOG, "{}: {}", bad.string(), ec.message());
    std::filesystem::rename(path, bad, ec);
    if (!ec) {
        engine::log::error(FILES_LOG, "{}: {}; renamed *.bad, its herds re-seed", path.string(), life::debug_text(error));
    } else {
        engine::log::error(FILES_LOG, "{}: {}; renaming it failed: {}", path.string(), life::debug_text(error),
                           ec.message());
    }
}

bool has_level(const engine::World& world) { return world.get_resource<persistence::LevelPersistence>() != nullptr; }

std::vector<life::HerdRecord> all_records(engine::World& world, std::uint64_t now) {
    std::vector<life::HerdRecord> out;
    std::vector<engine::Entity> herds;
    world.query<const Herd>().each([&](engine::Entity e, const Herd&) { herds.push_back(e); });
    for (const engine::Entity e : herds) out.push_back(live_herd_record(world, e, now));
    for (const auto& [id, r] : world.resource<HerdRecords>().records) out.push_back(r);
    return out;
}

std::map<life::FileRegion, std::vector<life::HerdRecord>> by_file_region(std::vector<life::HerdRecord> records) {
    std::map<life::FileRegion, std::vector<life::HerdRecord>> out;
    for (auto& r : records) out[life::file_region_of(r)].push_back(std::move(r));
    return out;
}

// Level record: the counter and tick of the last creature save. The tick alone marks the record
// changed only when `tick_counts` (a file is written, or the server stops).
bool update_level_creatures(engine::World& world, std::uint64_t now, bool tick_counts) {
    auto& level = world.resource_mut<persistence::LevelPersistence>();
    const auto& book = world.resource<HerdBook>();
    bool any = level.creatures.has_value() || book.next_id != 0 || !world.resource<HerdRecords>().records.empty();
    if (!any) world.query<const Herd>().each([&](const Herd&) { any = true; });
    if (!any) return false;
    persistence::LevelCreatures next{1, book.next_id, now};
    const bool changed = !level.creatures || level.creatures->next_id != next.next_id ||
                         (tick_counts && (level.creatures->format != next.format || level.creatures->tick != next.tick));
    if (changed) {
        level.creatures = next;
        level.force_save = true;
    }
    return changed;
}

std::vector<WriteJob> queue_creature_region_writes(engine::World& world, std::uint64_t now) {
    auto& store = world.resource_mut<CreatureStore>();
    std::vector<WriteJob> jobs;
    for (auto& [region, records] : by_file_region(all_records(world, now))) {
        const std::uint64_t digest = region_digest(records);
        const auto w = store.written.find(region);
        if (w != store.written.end() && w->second.first == digest) continue;
        jobs.push_back(WriteJob{region, std::move(records), digest, store.unlisted || store.unread.contains(region)});
    }
    return jobs;
}

void drain_write_results(engine::World& world, std::vector<WriteResult> results) {
    auto& store = world.resource_mut<CreatureStore>();
    for (auto& r : results) {
        if (r.failed) {
            engine::log::error(PERSIST_LOG, "saving creature region [{}, {}] failed: {}", r.region.rx, r.region.rz,
                               r.error);
            if (auto* stats = world.get_resource_mut<persistence::WorldPersistStats>()) ++stats->save_errors;
            continue;
        }
        store.written[r.region] = {r.digest, r.bytes};
        ++store.regions_saved;
    }
}

// `final_save`: each file's outcome also goes to the final save's account of its files.
bool drain_all(engine::World& world, bool final_save) {
    bool ok = true;
    auto writes = std::move(world.resource_mut<CreatureStore>().writes);
    world.resource_mut<CreatureStore>().writes.clear();
    for (auto& task : writes) {
        auto results = task.wait();
        for (const auto& r : results) {
            ok &= !r.failed;
            if (final_save)
                if (const auto& folder = world.resource<CreatureStore>().folder)
                    persistence::note_final_file(world, *folder / life::region_file_name(r.region), !r.failed);
        }
        drain_write_results(world, std::move(results));
    }
    return ok;
}

void note_stored_size(CreatureStore& store) {
    std::uint64_t total = 0;
    for (const auto& [region, state] : store.written) total += state.second;
    store.stored_kib = static_cast<float>(total) / 1024.0f;
}

}  // namespace

std::uint64_t region_digest(const std::vector<life::HerdRecord>& records) {
    std::uint64_t sum = 0;
    for (const auto& r : records) sum += life::herd_record_hash(r);
    return sum;
}

RegionRead read_creature_region(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return {};
    auto text = platform::read_file(path, MAX_REGION_FILE);
    if (!text) {
        engine::log::warn(FILES_LOG, "{}: {}; read again later", path.string(),
                          platform::read_failure_reason(text.error(), path));
        return RegionRead{RegionRead::Kind::Unreadable, {}, 0};
    }
    const auto bytes = bytes_of(*text);
    auto records = life::read_region_bytes(bytes);
    if (!records) {
        quarantine(path, records.error());
        return {};
    }
    return RegionRead{RegionRead::Kind::Loaded, std::move(*records), bytes.size()};
}

WriteResult write_creature_region(const std::filesystem::path& folder, WriteJob job, bool durable) {
    const auto path = folder / life::region_file_name(job.region);
    WriteResult out{job.region, false, {}, job.digest, 0};
    if (job.merge) {
        RegionRead read = read_creature_region(path);
        if (read.kind == RegionRead::Kind::Unreadable) {
            out.failed = true;
            out.error = std::string(UNREADABLE_KEPT);
            return out;
        }
        for (auto& r : read.records) {
            const bool held = std::any_of(job.records.begin(), job.records.end(),
                                          [&](const life::HerdRecord& j) { return j.id == r.id; });
            if (!held) job.records.push_back(std::move(r));
        }
        out.digest = region_digest(job.records);
    }
    const auto bytes = life::write_herds(std::move(job.records));
    if (auto made = platform::create_folders(folder); !made) {
        out.failed = true;
        out.error = made.error().message;
        return out;
    }
    if (auto ok = platform::write_file_atomic(path, bytes, durable); !ok) {
        out.failed = true;
        out.error = ok.error().message;
        return out;
    }
    out.bytes = bytes.size();
    return out;
}

std::uint64_t record_now(const engine::World& world) {
    const auto* store = world.get_resource<CreatureStore>();
    const std::uint64_t now = sim_now(world);
    // The stored tick plus the ticks run since the open (modulo 2^64, as the shift was taken).
    return store != nullptr ? now - static_cast<std::uint64_t>(store->tick_shift) : now;
}

std::string records_digest(engine::World& world) {
    const auto* store = world.get_resource<CreatureStore>();
    if (store == nullptr) return "0000000000000000";
    std::vector<std::pair<life::FileRegion, std::uint64_t>> pairs;
    for (const auto& [region, state] : store->written) pairs.emplace_back(region, state.first);
    return life::digest_regions(std::move(pairs));
}

void open_creature_store(engine::World& world) {
    auto& store = world.resource_mut<CreatureStore>();
    const auto* level = world.get_resource<persistence::LevelPersistence>();
    if (level == nullptr) return;
    store.folder = level->folder / CREATURE_FOLDER;
    const std::uint64_t now = sim_now(world);
    if (level->creatures) {
        auto& book = world.resource_mut<HerdBook>();
        book.next_id = std::max(book.next_id, level->creatures->next_id);
        store.tick_shift = static_cast<std::int64_t>(now - level->creatures->tick);
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(*store.folder, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) {
            store.disk_digest = life::digest_regions({});
        } else {
            engine::log::error(PERSIST_LOG, "{}: {}", store.folder->string(), ec.message());
            // A write would otherwise replace a file it never knew of, and the herds in it.
            store.unlisted = true;
        }
        return;
    }
    std::vector<std::pair<life::FileRegion, std::uint64_t>> digests;
    auto& book = world.resource_mut<HerdBook>();
    for (const auto& entry : it) {
        const auto region = region_of_name(entry.path().filename().string());
        if (!region) continue;
        // Once for each region, however many names spell it: the records hash holds it once.
        if (!store.unread.insert(*region).second) continue;
        // The region's own file, however the listed name spelt it ("c.01.0.bin", "c.+1.0.bin"):
        // that is the file the reads take, so a stray copy's herds are neither hashed nor counted.
        auto text = platform::read_file(*store.folder / life::region_file_name(*region), MAX_REGION_FILE);
        if (!text) continue;
        const auto bytes = bytes_of(*text);
        auto records = life::read_region_bytes(bytes);
        if (!records) continue;
        digests.emplace_back(*region, region_digest(*records));
        // The counter passes every counted id on disk now, not when the file is first read:
        // level.json can lag the files (a stop whose chunk regions failed keeps the older one),
        // and a herd spawned before the read took the id of a saved herd, which was then dropped.
        for (const auto& r : *records)
            if ((r.id >> 63) != 0) book.next_id = std::max(book.next_id, (r.id & ~(std::uint64_t{1} << 63)) + 1);
    }
    store.disk_digest = life::digest_regions(std::move(digests));
}

void creature_region_reads(engine::World& world) {
    auto& store = world.resource_mut<CreatureStore>();
    std::vector<std::pair<life::FileRegion, RegionRead>> finished;
    for (auto it = store.reads.begin(); it != store.reads.end();) {
        if (auto done = it->second.poll()) {
            finished.emplace_back(it->first, std::move(*done));
            it = store.reads.erase(it);
        } else {
            ++it;
        }
    }
    const std::uint64_t now = record_now(world);
    for (auto& [region, read] : finished) {
        auto& s = world.resource_mut<CreatureStore>();
        if (read.kind == RegionRead::Kind::Unreadable) continue;
        s.unread.erase(region);
        // The seeded herds of the region's cells were passed over while its file was unread, and
        // those cells are listed again only when a column of them is used anew: they are offered
        // again now, with the ring of cells around them. A damaged file's herds re-seed so too.
        auto& pending = world.resource_mut<HerdRecords>().pending;
        for (std::int64_t z = 2 * std::int64_t{region.rz} - 1; z <= 2 * std::int64_t{region.rz} + 2; ++z)
            for (std::int64_t x = 2 * std::int64_t{region.rx} - 1; x <= 2 * std::int64_t{region.rx} + 2; ++x)
                // A region named by its file may lie at the edge of the 32-bit range.
                if (std::in_range<std::int32_t>(x) && std::in_range<std::int32_t>(z))
                    pending.push_back(life::CreatureRegion{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
        if (read.kind == RegionRead::Kind::Missing) continue;
        s.written[region] = {region_digest(read.records), read.size};
        std::unordered_set<std::uint64_t> live;
        world.query<const Herd>().each([&](const Herd& h) { live.insert(h.id); });
        auto& book = world.resource_mut<HerdBook>();
        auto& records = world.resource_mut<HerdRecords>();
        for (auto& r : read.records) {
            if (live.contains(r.id) || records.records.contains(r.id)) continue;
            if ((r.id >> 63) != 0) book.next_id = std::max(book.next_id, (r.id & ~(std::uint64_t{1} << 63)) + 1);
            if (r.tombstone()) {
                // Held like the tombstones made in this run, so that the save that rewrites the
                // file for the region's other herds writes it again: dropped here, the cleared
                // herd came back in the run after that save.
                book.tombstones.insert(r.id);
                (void)store_herd_record(records, std::move(r));
                continue;
            }
            // A record ahead of the clock (a clock set back) is taken as stored now.
            r.last_tick = std::min(now, r.last_tick);
            records.pending.push_back(store_herd_record(records, std::move(r)));
        }
    }
    auto& s = world.resource_mut<CreatureStore>();
    const auto& w = world.resource<world::World>();
    if (s.unread.empty() || w.stamp_counter == s.seen_column_stamp) return;
    const std::uint64_t seen = s.seen_column_stamp;
    s.seen_column_stamp = w.stamp_counter;
    if (!s.folder) return;
    for (const auto& [key, stamp] : w.column_stamps) {
        if (stamp <= seen) continue;
        const auto cx = static_cast<std::int32_t>(static_cast<std::uint32_t>(key));
        const auto cz = static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32));
        // A herd's file is chosen by its home, and it may stand up to its home range from there:
        // the regions around the column's own are read too, so that it is there when met.
        for (std::int32_t dz = -1; dz <= 1; ++dz)
            for (std::int32_t dx = -1; dx <= 1; ++dx) {
                const life::FileRegion region{(cx >> 3) + dx, (cz >> 3) + dz};
                if (!s.unread.contains(region)) continue;
                if (std::any_of(s.reads.begin(), s.reads.end(), [&](const auto& r) { return r.first == region; })) continue;
                auto path = *s.folder / life::region_file_name(region);
                s.reads.emplace_back(region, world.resource_mut<engine::TaskPools>().io.spawn(
                                                 [path = std::move(path)] { return read_creature_region(path); }));
            }
    }
}

namespace {

// The writes of the jobs, on the I/O pool; for a world folder that is not in place each fails,
// with the reason, as a write to the disk would.
engine::Task<std::vector<WriteResult>> spawn_region_writes(engine::World& world, const std::filesystem::path& folder,
                                                           std::vector<WriteJob> jobs, bool durable) {
    auto& io = world.resource_mut<engine::TaskPools>().io;
    if (auto in_place = persistence::world_folder_in_place(world); !in_place) {
        std::vector<WriteResult> refused;
        for (const auto& job : jobs) refused.push_back(WriteResult{job.region, true, in_place.error().message, job.digest, 0});
        return io.spawn([refused = std::move(refused)]() mutable { return std::move(refused); });
    }
    // Into the opened folder, should it be moved while the writes run.
    return io.spawn([folder = persistence::held_path_of(world, folder), names = persistence::held_names_of(world),
                     jobs = std::move(jobs), durable]() mutable {
        std::vector<WriteResult> out;
        for (auto& job : jobs) {
            out.push_back(write_creature_region(folder, std::move(job), durable));
            out.back().error = persistence::named_by_path(std::move(out.back().error), names);
        }
        return out;
    });
}

}  // namespace

void creature_autosave(engine::World& world) {
    auto& store = world.resource_mut<CreatureStore>();
    const bool had_writes = !store.writes.empty();
    for (auto it = store.writes.begin(); it != store.writes.end();) {
        if (auto done = it->poll()) {
            auto results = std::move(*done);
            it = world.resource_mut<CreatureStore>().writes.erase(it);
            drain_write_results(world, std::move(results));
        } else {
            ++it;
        }
    }
    if (had_writes) note_stored_size(world.resource_mut<CreatureStore>());
    if (world.read<runtime::AutosaveNow>().empty()) return;
    auto& s = world.resource_mut<CreatureStore>();
    if (!s.folder || !has_level(world)) return;
    if (!s.writes.empty()) {
        engine::log::debug(PERSIST_LOG, "creature autosave skipped: the last writes still run");
        return;
    }
    const std::uint64_t now = record_now(world);
    auto jobs = queue_creature_region_writes(world, now);
    (void)update_level_creatures(world, now, !jobs.empty());
    if (jobs.empty()) return;
    const std::filesystem::path folder = *world.resource<CreatureStore>().folder;
    auto task = spawn_region_writes(world, folder, std::move(jobs), true);
    world.resource_mut<CreatureStore>().writes.push_back(std::move(task));
}

void creature_shutdown_save(engine::World& world) {
    if (world.read<runtime::ShutdownRequested>().empty()) return;
    auto& s = world.resource_mut<CreatureStore>();
    if (!s.folder || !has_level(world)) return;
    s.final_save_start = std::chrono::steady_clock::now();
    (void)drain_all(world, false);
    const std::uint64_t now = record_now(world);
    auto jobs = queue_creature_region_writes(world, now);
    // The stop's tick is kept even when no file changed: the herds stored until then were away
    // all that time, and the next run counts on from here.
    (void)update_level_creatures(world, now, true);
    const std::filesystem::path folder = *world.resource<CreatureStore>().folder;
    for (auto& job : jobs) {
        std::vector<WriteJob> one;
        one.push_back(std::move(job));
        auto task = spawn_region_writes(world, folder, std::move(one), false);
        world.resource_mut<CreatureStore>().writes.push_back(std::move(task));
    }
}

void creature_final_save(engine::World& world) {
    auto& s = world.resource_mut<CreatureStore>();
    if (!s.final_save_start) return;
    const auto start = *s.final_save_start;
    s.final_save_start.reset();
    const bool ok = drain_all(world, true);
    if (!ok) {
        if (auto* stats = world.get_resource_mut<persistence::WorldPersistStats>()) stats->saved = false;
        engine::log::error(PERSIST_LOG, "final save: creature regions unsaved");
        world.send(engine::AppExit::error(1));
    }
    auto& st = world.resource_mut<CreatureStore>();
    note_stored_size(st);
    st.final_save_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void tombstone_on_herd_removal(engine::World& world, engine::Entity herd) {
    const auto* h = world.get<Herd>(herd);
    if (h == nullptr || !world.resource<HerdBook>().tombstones.contains(h->id)) return;
    auto& records = world.resource_mut<HerdRecords>();
    if (auto it = records.records.find(h->id); it != records.records.end() && it->second.tombstone()) return;
    const auto hx = base::saturating_cast<std::int32_t>(std::round(double{h->home.x}));
    const auto hz = base::saturating_cast<std::int32_t>(std::round(double{h->home.z}));
    (void)store_herd_record(records, life::tombstone_record(h->id, h->kind, hx, hz, record_now(world)));
}

}  // namespace server::creatures
