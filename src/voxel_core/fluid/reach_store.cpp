/*
 * Converts the river reach state between its live, stored and JSON forms, and rebuilds the network
 * when a level loads. Loading runs from level_reach_from_json, which marks bad entries unreadable,
 * to reach_network_build, which checks them against the world and fills the ReachState. Saving
 * goes the other way, through reach_save_snapshot and level_reach_to_json. Held links are read
 * before anything else on load, because owed amounts, edits and record tables are all judged
 * against them. Mass that a restored record loses to clamping or rejection is booked as retired in
 * the ledger. The last function handles release entries, which wait while a reach they touch is
 * still pending.
 */
#include "voxel_core/fluid/reach_store.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>

#include "base/json/writer.hpp"
#include "engine/log.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/schedule/drr.hpp"

namespace voxel_core::fluid {

namespace json = base::json;

namespace {

constexpr std::string_view TARGET = "level.json";
// Largest absolute value accepted on load for the anchor coordinates of a reach key, and for the
// top and bottom of a stored edit.
constexpr std::int64_t COORD_LIMIT = 65536;

// A decimal with an optional sign ('-' only when `negative_ok`), digits only, within [lo, hi].
std::optional<std::int64_t> parse_decimal(std::string_view s, bool negative_ok, std::int64_t lo, std::int64_t hi) {
    // The sign is taken off first and the digits are read as an unsigned magnitude, so that both
    // ends of the 64-bit range can be handled without signed overflow.
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || (negative_ok && s[0] == '-'))) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // A lone sign or an empty field ends up empty here and is refused, as is a second sign or a
    // space.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (err != std::errc{} || end != s.data() + s.size() || magnitude > (std::uint64_t{1} << 63)) return std::nullopt;
    // The unsigned subtraction lets a magnitude of 2^63 become the smallest 64-bit value. The same
    // magnitude without a minus sign has no signed counterpart and is refused on the next line.
    const std::int64_t v = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    if (!negative && magnitude == (std::uint64_t{1} << 63)) return std::nullopt;
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

// Running one step past the end pushes the last field too, so the field count is exact: "1,2,"
// gives three fields, the last one empty, and an empty string gives one. The key parsers rely on
// this to refuse missing or surplus parts.
std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ',') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::optional<std::pair<std::int32_t, std::int32_t>> parse_face_key(std::string_view s) {
    const auto f = split(s);
    if (f.size() != 2) return std::nullopt;
    const auto x = parse_decimal(f[0], true, I32_MIN, I32_MAX);
    const auto z = parse_decimal(f[1], true, I32_MIN, I32_MAX);
    if (!x || !z) return std::nullopt;
    return std::pair{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*z)};
}

// Reads what key_text writes, but also takes other spellings: "+1,0,2" and "01,0,2" both give the
// reach of "1,0,2". Different keys of the stored map can therefore name the same reach, which
// reach_network_build has to catch.
std::optional<ReachId> parse_record_key(std::string_view s) {
    const auto f = split(s);
    if (f.size() != 3) return std::nullopt;
    const auto x = parse_decimal(f[0], true, I32_MIN, I32_MAX);
    const auto z = parse_decimal(f[1], true, I32_MIN, I32_MAX);
    const auto p = parse_decimal(f[2], false, 0, 65535);
    if (!x || !z || !p) return std::nullopt;
    return ReachId{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*z), static_cast<std::uint16_t>(*p)};
}

std::string key_text(const ReachId& k) {
    return std::to_string(k.ax) + "," + std::to_string(k.az) + "," + std::to_string(k.piece);
}

std::string reach_id_text(const ReachId& k) {
    return "{a: [" + std::to_string(k.ax) + ", " + std::to_string(k.az) + "], piece: " + std::to_string(k.piece) + "}";
}

// A key names a piece of this world when the generator can give its downstream step.
bool reach_exists(const ReachRestoreHost& host, const ReachId& key) {
    return worldgen::reach_downstream(host.seed(), host.kind(), key).has_value();
}

// Widened to 64 bits before the absolute value, since the smallest 32-bit integer has no positive
// counterpart in 32 bits.
bool within_coords(const ReachId& key) {
    return std::abs(static_cast<std::int64_t>(key.ax)) <= COORD_LIMIT &&
           std::abs(static_cast<std::int64_t>(key.az)) <= COORD_LIMIT;
}

// A restored amount within +-2^40; `excess` gets what was cut off.
std::int64_t bounded(std::int64_t v, std::int64_t& excess) {
    // With the limit at 2^40, an amount of 2^40 + 5 returns 2^40 and adds 5 to the excess. An
    // amount below the lower limit adds a negative excess, so the result and the excess still sum
    // to the input.
    const std::int64_t b = std::clamp(v, -STORED_AMOUNT_LIMIT, STORED_AMOUNT_LIMIT);
    excess = sat_add(excess, sat_sub(v, b));
    return b;
}

// For the averages and flows of a record, which are not held mass: what is cut off is not booked
// anywhere.
std::int64_t bounded(std::int64_t v) { return std::clamp(v, -STORED_AMOUNT_LIMIT, STORED_AMOUNT_LIMIT); }

// The message goes both to the log and to the returned lines. The log takes the target as an
// argument, while the returned line needs it as a written prefix.
void warn(RestoreLines& lines, std::string text) {
    engine::log::warn(TARGET, "{}", text);
    lines.warnings.push_back(std::string(TARGET) + ": " + text);
}

void info(RestoreLines& lines, std::string text) {
    engine::log::info(TARGET, "{}", text);
    lines.infos.push_back(std::string(TARGET) + ": " + text);
}

std::string one_decimal(double v) { return fmt::format("{:.1f}", v); }

}  // namespace

bool stored_reach_section_eq(const LevelReachState& a, const LevelReachState& b) { return a == b; }
bool stored_faces_eq(const StoredFaces& a, const StoredFaces& b) { return a == b; }

// Removes the linked columns of one reach from `columns` and sums the profiles of those left.
// Returns nothing when no column was removed, which tells the caller to keep the stage table it
// already has.
std::optional<std::vector<std::int64_t>> reach_profile_unlinked(const std::set<ReachLink>& links, const ReachId& key,
                                                                std::vector<ReachColumn>& columns) {
    const std::size_t before = columns.size();
    std::erase_if(columns, [&](const ReachColumn& c) { return links.contains(ReachLink{key, c.x, c.z}); });
    if (columns.size() == before) return std::nullopt;
    // With no column left the table still gets two entries, so the level check in
    // reach_network_build can pass for levels -1 and 0.
    if (columns.empty()) return std::vector<std::int64_t>{0, 0};
    std::vector<std::int64_t> sum;
    for (const ReachColumn& c : columns) {
        // Profiles may differ in length, and a shorter one adds nothing past its end: {1, 2} and
        // {3, 4, 5} sum to {4, 6, 5}.
        if (sum.size() < c.profile.size()) sum.resize(c.profile.size(), 0);
        for (std::size_t j = 0; j < c.profile.size(); ++j) {
            // Added as unsigned so that an overflow wraps instead of being undefined behaviour.
            sum[j] = static_cast<std::int64_t>(static_cast<std::uint64_t>(sum[j]) + static_cast<std::uint64_t>(c.profile[j]));
        }
    }
    return sum;
}

// Replays the kept edits of one reach on its record in the network, so the record must already be
// inserted. The edits stay in the state, and a second call on the same record replays them again.
void reach_edits_apply(ReachState& state, const ReachId& key) {
    if (state.reach_edits.empty()) return;
    // Starts at the smallest possible column of the reach and stops at the first link of another
    // one. This depends on ReachLink sorting by key before x and z.
    for (auto it = state.reach_edits.lower_bound(ReachLink{key, INT32_MIN, INT32_MIN});
         it != state.reach_edits.end() && it->first.key == key; ++it) {
        for (const EditItem& item : it->second) {
            // The size of the count is the number of repeats and its sign the direction: a count
            // of -3 calls edit_column three times with `add` false.
            const std::int64_t times = std::abs(static_cast<std::int64_t>(item.count));
            for (std::int64_t n = 0; n < times; ++n) {
                static_cast<void>(state.net.edit_column(key, it->first.x, it->first.z, item.top, item.bottom, item.count > 0));
            }
        }
    }
}

// Works in passes: links, face fluxes, owed amounts and edits, then record checks, one batch of
// tables, and the inserts. Bad entries are dropped with a warning and do not stop the load. The
// returned lines repeat what was logged.
RestoreLines reach_network_build(ReachState& state, ReachRestoreHost& host, LevelReachState stored) {
    RestoreLines lines;
    ReachNet& net = state.net;
    // Must come first: an owed entry needs a held link, an edit needs a column without one, and
    // linked columns are taken out of the record tables below.
    state.reach_links = host.held_links();
    {
        // Links of one reach lie next to each other in the sorted set, so remembering the last key
        // is enough to call materialise once per reach.
        std::optional<ReachId> last;
        for (const ReachLink& l : state.reach_links) {
            if (last && *last == l.key) continue;
            last = l.key;
            host.materialise(l.key);
        }
    }

    if (stored.river_faces) {
        const StoredFaces faces = std::move(*stored.river_faces);
        // Moving out of the optional leaves it engaged. Without the reset, a section that held
        // nothing but faces would not compare equal to an empty one below and would miss the early
        // return.
        stored.river_faces.reset();
        if (faces.v != 1) {
            warn(lines, fmt::format("river_faces v {} unknown; dropped", faces.v));
        } else {
            std::uint64_t malformed = 0;
            std::uint64_t kept = 0;
            for (const auto& [text, entries] : faces.t) {
                const auto key = parse_face_key(text);
                if (!key) {
                    // An unreadable tile key loses all its entries, so they all count; a key with
                    // an empty list still counts as one.
                    malformed += std::max<std::uint64_t>(1, entries.size());
                    continue;
                }
                for (const auto& e : entries) {
                    // An entry is a column from 0 to 1023, a side of 0 or 1, and a flux that fits
                    // 32 bits. The size is tested first because level_reach_from_json turns
                    // unreadable entries into empty lists. When a column and side repeat, the
                    // later flux replaces the earlier one.
                    if (e.size() != 3 || e[0] < 0 || e[0] > 1023 || e[1] < 0 || e[1] >= 2 || e[2] < I32_MIN || e[2] > I32_MAX) {
                        ++malformed;
                        continue;
                    }
                    state.river_faces[RiverFaceKey{key->first, key->second, static_cast<std::uint16_t>(e[0]),
                                                   static_cast<std::uint8_t>(e[1])}] = static_cast<std::int32_t>(e[2]);
                    ++kept;
                }
            }
            if (malformed > 0) warn(lines, fmt::format("{} river_faces entries malformed; dropped", malformed));
            info(lines, fmt::format("{} kept river face fluxes", kept));
        }
    }

    // With nothing but faces stored there is no ledger, record or table job to restore.
    if (stored_reach_section_eq(stored, LevelReachState{})) return lines;

    const auto started = std::chrono::steady_clock::now();
    state.river_net = stored.river_net && *stored.river_net > 0 ? *stored.river_net : 0;
    Ledger ledger = stored.reach_ledger.value_or(Ledger{});
    // Kept apart from the ledger copy while records are checked, since both record loops below can
    // add to it. It is written back once after the second.
    std::int64_t retired = ledger[L_RETIRED];

    // A stored record whose key and amounts have passed. Its level can't be judged until the stage
    // table is built, so it waits here between the two loops.
    struct Work {
        std::int64_t mass, delivered_avg, out, last_input;
        std::uint32_t quiet;
        std::int64_t level;
        bool pending;
        ReachId key;
        std::int64_t delay;
    };
    std::vector<Work> work;
    if (stored.reaches) {
        const StoredReaches& reaches = *stored.reaches;
        for (const StoredOwed& o : reaches.owed) {
            if (!o.readable || o.cx < I32_MIN || o.cx > I32_MAX || o.cz < I32_MIN || o.cz > I32_MAX) continue;
            if (!((o.byte >= 0 && o.byte <= 31) || o.byte == 255)) continue;
            if (o.amount < -STORED_AMOUNT_LIMIT || o.amount > STORED_AMOUNT_LIMIT) continue;
            const ReachLink link{o.key, static_cast<std::int32_t>(o.cx), static_cast<std::int32_t>(o.cz)};
            // An owed amount is tied to a link that is still held; without the link it is dropped.
            // Edits follow the opposite rule, so one column can't have both restored.
            if (!state.reach_links.contains(link) || !within_coords(o.key) || !reach_exists(host, o.key)) continue;
            state.reach_owed[link] = {static_cast<std::uint8_t>(o.byte), o.amount};
        }
        for (const StoredEdit& e : reaches.edits) {
            if (!e.readable || e.cx < I32_MIN || e.cx > I32_MAX || e.cz < I32_MIN || e.cz > I32_MAX) continue;
            // The limit of 1024 on the count also bounds how often reach_edits_apply repeats each
            // item. A count of zero would do nothing and is treated as malformed, and one bad item
            // drops the whole entry.
            const bool items_ok = std::all_of(e.items.begin(), e.items.end(), [](const auto& it) {
                return std::max(std::abs(it[0]), std::abs(it[1])) <= COORD_LIMIT && it[2] != 0 && std::abs(it[2]) <= 1024;
            });
            const ReachLink link{e.key, static_cast<std::int32_t>(e.cx), static_cast<std::int32_t>(e.cz)};
            if (!items_ok || state.reach_links.contains(link) || !within_coords(e.key) || !reach_exists(host, e.key)) continue;
            std::vector<EditItem> items;
            for (const auto& it : e.items) {
                items.push_back({static_cast<std::int32_t>(it[0]), static_cast<std::int32_t>(it[1]), static_cast<std::int32_t>(it[2])});
            }
            state.reach_edits[link] = std::move(items);
        }
        // Kept entries are counted by map size, so a second entry for the same link counts as
        // dropped: three owed entries of which two share a link leave two kept and one reported.
        const auto total = static_cast<std::int64_t>(reaches.owed.size() + reaches.edits.size());
        const auto kept = static_cast<std::int64_t>(state.reach_owed.size() + state.reach_edits.size());
        if (total - kept > 0) warn(lines, fmt::format("{} reach owed or edit entries malformed; dropped", total - kept));

        for (const auto& [text, rec] : reaches.r) {
            std::int64_t excess = 0;
            const std::int64_t mass = bounded(rec.mass, excess);
            // Booked before the key is checked, so a rejected record retires its full mass: for
            // 2^40 + 5, the 5 goes in here and the 2^40 in the branch below.
            retired = sat_add(retired, excess);
            const auto key = parse_record_key(text);
            if (!key || !within_coords(*key) || !reach_exists(host, *key)) {
                warn(lines, fmt::format("reach record {} is no piece of this world; dropped", text));
                retired = sat_add(retired, mass);
                continue;
            }
            const std::int64_t quiet = std::clamp<std::int64_t>(rec.quiet_ticks, 0, 4294967295);
            // An unreadable record gets the smallest 64-bit level, which fails both level checks
            // later, so it is dropped there and its mass retired.
            work.push_back({mass, bounded(rec.delivered_avg), bounded(rec.out), bounded(rec.last_input),
                            static_cast<std::uint32_t>(quiet), rec.readable ? rec.level : I64_MIN, rec.pending, *key,
                            rec.pending ? rec.delay : 0});
        }
    }

    // Pending records get their tables later through queued jobs; the ready ones need theirs now,
    // and all are asked for in one batch.
    std::vector<ReachId> ready_keys;
    for (const Work& w : work) {
        if (!w.pending) ready_keys.push_back(w.key);
    }
    std::map<ReachId, ReachTable> tables = ready_keys.empty() ? std::map<ReachId, ReachTable>{} : host.build_tables(ready_keys);
    state.load_tables = ready_keys.size();

    std::map<std::uint64_t, std::vector<ReachId>> delays;
    const ReachContext ctx{host.seed(), host.kind()};
    for (const Work& w : work) {
        ReachTable table;
        // The table is moved out and erased, so a second ready record for the same reach finds
        // none and is dropped.
        if (const auto it = tables.find(w.key); it != tables.end()) {
            table = std::move(it->second);
            tables.erase(it);
        }
        // Columns with a held link must not count in the reach's stage table as well, so the table
        // is summed again from the rest.
        if (auto sum = reach_profile_unlinked(state.reach_links, w.key, table.columns)) table.stage_table = std::move(sum);
        const std::int64_t len = table.stage_table ? static_cast<std::int64_t>(table.stage_table->size()) : 0;
        // The level is k - 1, and k must index the stage table: with 5 entries, levels -1 to 3 are
        // accepted, giving k from 0 to 4. A pending record has no table and must be at level 0.
        // The find call catches two key spellings of one reach.
        const bool level_ok = w.pending ? w.level == 0 : (table.stage_table && w.level >= -1 && w.level <= len - 2);
        if (!level_ok || net.find(w.key) != nullptr) {
            warn(lines, fmt::format("reach record {} is malformed; dropped", reach_id_text(w.key)));
            retired = sat_add(retired, w.mass);
            continue;
        }
        // Links, natural flows and other fields that aren't stored come from the generator; the
        // stored values are then laid over them.
        ReachRecord r = reach_record_generated(ctx, net, w.key, w.mass);
        // A ready record holds its water in `volume` and a pending one in `pending_mass`. held()
        // reads just one of them, so the mass has to move across.
        if (!w.pending) {
            r.ready = true;
            r.volume = w.mass;
            r.pending_mass = 0;
            r.stage_table = std::move(*table.stage_table);
            r.columns = std::move(table.columns);
        }
        r.k = static_cast<std::uint64_t>(w.level + 1);
        r.delivered_avg = w.delivered_avg;
        r.out = w.out;
        r.last_input = w.last_input;
        r.quiet_ticks = w.quiet;
        net.insert(w.key, std::move(r));
        if (!w.pending) {
            // Done after the insert because edit_column looks the record up by key. A pending
            // record has no columns to edit yet.
            reach_edits_apply(state, w.key);
        } else {
            // Grouped by delay so that each group is queued in one call. A negative delay wraps to
            // a huge unsigned value and so becomes 8, like any delay that is too long.
            delays[std::min<std::uint64_t>(static_cast<std::uint64_t>(w.delay), 8)].push_back(w.key);
        }
    }

    ledger[L_RETIRED] = retired;
    net.ledger = ledger;

    for (const auto& [d, keys] : delays) {
        // The start passed on lies 8 ticks before the due tick, and at 0 if that would be
        // negative. At tick 100 with a delay of 3, the job is due at 103 and its start is 95.
        const std::uint64_t due = sat_add(host.current_tick(), d);
        host.queue_table_jobs(keys, due >= 8 ? due - 8 : 0, due);
    }
    const std::size_t n = std::min(net.keys.size(), net.records.size());
    for (std::size_t i = 0; i < n; ++i) {
        // A k of 127 is level 126, which still fits the signed byte used when saving.
        fluid_check(net.records[i].k <= 127, "K < 127");
        // A k of 1 is the default stage and is not reported. A k of 0 is passed as 255, because k
        // - 1 wraps in the unsigned byte.
        if (net.records[i].k != 1) host.stage_set(net.keys[i], static_cast<std::uint8_t>(net.records[i].k - 1));
    }

    state.records_at_load = net.records.size();
    state.load_ms = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!net.records.empty()) {
        // At least one piece is assumed, so that a load with nothing but pending records doesn't
        // divide by zero.
        const double mean = host.piece_us_sum() / static_cast<double>(std::max<std::uint64_t>(1, host.pieces_built()));
        info(lines, fmt::format("{} reach records, {} tables built in {} ms (per piece mean {} µs, max {} µs; per batch max {} µs)",
                                net.records.size(), state.load_tables, one_decimal(state.load_ms), one_decimal(mean),
                                one_decimal(host.table_us_max()), one_decimal(host.batch_us_max())));
    }
    return lines;
}

// Copies the live state into its stored form without changing it. Parts with nothing to store stay
// unset, so an untouched world compares equal to an empty section on the next load.
LevelReachState reach_save_snapshot(const ReachState& state, std::uint64_t current_tick,
                                    const std::map<ReachId, std::uint64_t>& queued_due) {
    LevelReachState out;
    StoredFaces faces;
    for (const auto& [k, flux] : state.river_faces) {
        faces.t[std::to_string(k.tile_x) + "," + std::to_string(k.tile_z)].push_back({k.column, k.side, flux});
    }
    if (!faces.t.empty()) out.river_faces = std::move(faces);

    const ReachNet& net = state.net;
    // The ledger runs since the world was created, so one nonzero total is enough to write the
    // section even when no record is left.
    const bool any_ledger = std::any_of(net.ledger.v.begin(), net.ledger.v.end(), [](std::int64_t v) { return v != 0; });
    if (state.reach_owed.empty() && state.reach_edits.empty() && net.records.empty() && !any_ledger) return out;

    StoredReaches reaches;
    const std::size_t n = std::min(net.keys.size(), net.records.size());
    for (std::size_t i = 0; i < n; ++i) {
        const ReachRecord& r = net.records[i];
        StoredRecord s;
        // The level byte is signed: a reach at stage 0 stores -1.
        s.level = static_cast<std::int8_t>(r.last_k());
        s.quiet_ticks = r.asleep ? std::min<std::uint32_t>(r.quiet_ticks, 255) : r.quiet_ticks;
        s.delivered_avg = r.delivered_avg;
        s.out = r.out;
        s.last_input = r.last_input;
        s.pending = !r.ready;
        s.mass = r.ready ? r.volume : r.pending_mass;
        if (s.pending) {
            const auto it = queued_due.find(net.keys[i]);
            // Stores the ticks left rather than the due tick: due at 103 and saved at 100 gives 3.
            // A due tick already past gives 0, where plain unsigned subtraction would wrap. A
            // pending record with no queued job gets the full 8.
            s.delay = it == queued_due.end() ? 8
                                             : static_cast<std::int64_t>(it->second > current_tick ? it->second - current_tick : 0);
        }
        reaches.r[key_text(net.keys[i])] = s;
    }
    for (const auto& [link, v] : state.reach_owed) reaches.owed.push_back({link.x, link.z, link.key, v.first, v.second, true});
    for (const auto& [link, items] : state.reach_edits) {
        StoredEdit e{link.x, link.z, link.key, {}, true};
        for (const EditItem& it : items) e.items.push_back({it.top, it.bottom, it.count});
        reaches.edits.push_back(std::move(e));
    }
    out.reaches = std::move(reaches);
    out.river_net = state.river_net;
    out.reach_ledger = net.ledger;
    return out;
}

LevelFluidState fluid_save_snapshot(const ReachState& state, const FluidBodies& bodies, std::uint64_t current_tick,
                                    const std::map<ReachId, std::uint64_t>& queued_due) {
    LevelFluidState out;
    out.reach = reach_save_snapshot(state, current_tick, queued_due);
    out.lakes = bodies.lakes;
    out.sea_base = bodies.sea_base;
    // The first two counters add and the third subtracts, with saturation at both steps: 5, 3 and
    // 2 give 6.
    out.lake_net = sat_sub(sat_add(bodies.lake_counters[0], bodies.lake_counters[1]), bodies.lake_counters[2]);
    return out;
}

namespace {

json::Value i64_array(std::initializer_list<std::int64_t> values) {
    json::Value a = json::Value::array();
    for (const std::int64_t v : values) a.push_back(json::Value(v));
    return a;
}

// All or nothing: one element that isn't a 64-bit integer refuses the list. An empty array is
// valid and gives an empty list.
std::optional<std::vector<std::int64_t>> ints_of(const json::Value& v) {
    const json::Array* a = v.as_array();
    if (a == nullptr) return std::nullopt;
    std::vector<std::int64_t> out;
    for (const json::Value& e : *a) {
        const auto i = e.as_i64();
        if (!i) return std::nullopt;
        out.push_back(*i);
    }
    return out;
}

// Where each field of a stored record sits in its JSON array.
struct RecordLayout {
    std::size_t size, mass, level, avg, quiet, delay, out, last;
};
// Lies beyond both layouts. A field placed here reads as 0 and is not written.
constexpr std::size_t NO_FIELD = 99;
constexpr RecordLayout READY_LAYOUT{6, 0, 1, 2, 3, NO_FIELD, 4, 5};
// A ready record is [mass, level, average, quiet, out, last]; a pending one is [null, level,
// average, quiet, mass, delay, out, last]. Reader and writer share these positions, so moving one
// changes how existing saves are read.
constexpr RecordLayout PENDING_LAYOUT{8, 4, 1, 2, 3, 5, 6, 7};

StoredRecord record_of(const json::Value& v) {
    StoredRecord r;
    const json::Array* a = v.as_array();
    // Both the length and the null in front are needed. An array of 8 without the null is read
    // with the ready layout and fails its length check.
    r.pending = a != nullptr && a->size() == PENDING_LAYOUT.size && (*a)[0].is_null();
    const RecordLayout& l = r.pending ? PENDING_LAYOUT : READY_LAYOUT;
    const auto at = [&](std::size_t i) -> std::optional<std::int64_t> {
        if (i == NO_FIELD) return 0;
        return a != nullptr && i < a->size() ? (*a)[i].as_i64() : std::nullopt;
    };
    const auto mass = at(l.mass), level = at(l.level), avg = at(l.avg), quiet = at(l.quiet), delay = at(l.delay),
               out = at(l.out), last = at(l.last);
    r.mass = mass.value_or(0);
    // The mass is kept even when another field is bad, so that reach_network_build can still
    // retire it when it drops the record.
    r.readable = a != nullptr && a->size() == l.size && mass && level && avg && quiet && delay && out && last;
    if (r.readable) {
        r.level = *level;
        r.delivered_avg = *avg;
        r.quiet_ticks = *quiet;
        r.delay = *delay;
        r.out = *out;
        r.last_input = *last;
    }
    return r;
}

json::Value record_json(const StoredRecord& rec) {
    const RecordLayout& l = rec.pending ? PENDING_LAYOUT : READY_LAYOUT;
    // Slot 0 of a pending record is left at its default value, which record_of must read back as
    // null to recognise the record.
    std::vector<json::Value> slots(l.size);
    slots[l.mass] = json::Value(rec.mass);
    slots[l.level] = json::Value(rec.level);
    slots[l.avg] = json::Value(rec.delivered_avg);
    slots[l.quiet] = json::Value(rec.quiet_ticks);
    if (l.delay != NO_FIELD) slots[l.delay] = json::Value(rec.delay);
    slots[l.out] = json::Value(rec.out);
    slots[l.last] = json::Value(rec.last_input);
    json::Value a = json::Value::array();
    for (json::Value& s : slots) a.push_back(std::move(s));
    return a;
}

}  // namespace

LevelReachJson level_reach_to_json(const LevelReachState& state) {
    LevelReachJson j;
    j.river_net = state.river_net;
    if (state.reach_ledger) {
        // Written as a bare array in LedgerField order. The reader checks the length but can't
        // notice a changed order.
        json::Value a = json::Value::array();
        for (const std::int64_t v : state.reach_ledger->v) a.push_back(json::Value(v));
        j.reach_ledger = std::move(a);
    }
    if (state.river_faces) {
        json::Value t = json::Value::object();
        for (const auto& [key, entries] : state.river_faces->t) {
            json::Value list = json::Value::array();
            for (const auto& e : entries) {
                json::Value entry = json::Value::array();
                for (const std::int64_t v : e) entry.push_back(json::Value(v));
                list.push_back(std::move(entry));
            }
            t.set(key, std::move(list));
        }
        json::Value f = json::Value::object();
        f.set("v", json::Value(state.river_faces->v));
        f.set("t", std::move(t));
        j.river_faces = std::move(f);
    }
    if (state.reaches) {
        const StoredReaches& s = *state.reaches;
        json::Value r = json::Value::object();
        for (const auto& [key, rec] : s.r) r.set(key, record_json(rec));
        json::Value owed = json::Value::array();
        for (const StoredOwed& o : s.owed) {
            json::Value e = json::Value::array();
            e.push_back(json::Value(o.cx));
            e.push_back(json::Value(o.cz));
            e.push_back(worldgen::reach_id_to_json(o.key));
            e.push_back(json::Value(o.byte));
            e.push_back(json::Value(o.amount));
            owed.push_back(std::move(e));
        }
        json::Value edits = json::Value::array();
        // An edit is [x, z, reach id, [[top, bottom, count], ...]] and an owed entry is [x, z,
        // reach id, byte, amount]. The `readable` flag belongs to loading and is not written.
        for (const StoredEdit& ed : s.edits) {
            json::Value e = json::Value::array();
            e.push_back(json::Value(ed.cx));
            e.push_back(json::Value(ed.cz));
            e.push_back(worldgen::reach_id_to_json(ed.key));
            json::Value items = json::Value::array();
            for (const auto& it : ed.items) items.push_back(i64_array({it[0], it[1], it[2]}));
            e.push_back(std::move(items));
            edits.push_back(std::move(e));
        }
        json::Value obj = json::Value::object();
        obj.set("v", json::Value(s.v));
        obj.set("r", std::move(r));
        obj.set("owed", std::move(owed));
        obj.set("edits", std::move(edits));
        j.reaches = std::move(obj);
    }
    return j;
}

// A section of the wrong shape is dropped here with a line. Bad entries inside a good section are
// passed on, marked unreadable or left empty, so that reach_network_build can count and report
// them. A null section is treated like an absent one, without a warning.
LevelReachState level_reach_from_json(const LevelReachJson& j, std::vector<std::string>& lines) {
    LevelReachState s;
    s.river_net = j.river_net;
    const auto dropped = [&](const char* field) {
        engine::log::warn(TARGET, "{} malformed; dropped", field);
        lines.push_back(std::string(TARGET) + ": " + field + " malformed; dropped");
    };
    if (j.reach_ledger && !j.reach_ledger->is_null()) {
        const auto values = ints_of(*j.reach_ledger);
        // A ledger of any other length is dropped whole, since its values couldn't be matched to
        // fields.
        if (values && values->size() == LEDGER_FIELDS) {
            Ledger l;
            std::copy(values->begin(), values->end(), l.v.begin());
            s.reach_ledger = l;
        } else {
            dropped("reach_ledger");
        }
    }
    if (j.river_faces && !j.river_faces->is_null()) {
        const json::Value* v = j.river_faces->find("v");
        const json::Value* t = j.river_faces->find("t");
        const auto version = v != nullptr ? v->as_u64() : std::nullopt;
        if (!version || t == nullptr || !t->is_object()) {
            dropped("river_faces");
        } else {
            StoredFaces f;
            f.v = *version;
            for (const auto& [key, list] : *t->as_object()) {
                auto& entries = f.t[key];
                const json::Array* a = list.as_array();
                if (a == nullptr) {
                    // One empty entry stands for the unreadable list, so that it is counted as
                    // malformed later instead of vanishing.
                    entries.push_back({});
                    continue;
                }
                for (const json::Value& e : *a) entries.push_back(ints_of(e).value_or(std::vector<std::int64_t>{}));
            }
            s.river_faces = std::move(f);
        }
    }
    if (j.reaches && !j.reaches->is_null()) {
        const json::Value& o = *j.reaches;
        const json::Value* r = o.find("r");
        const json::Value* owed = o.find("owed");
        const json::Value* edits = o.find("edits");
        const auto version = o.find("v") != nullptr ? o.find("v")->as_u64() : std::nullopt;
        if (!o.is_object() || r == nullptr || !r->is_object()) {
            dropped("reaches");
        } else {
            StoredReaches sr;
            // Unlike the faces, this section is kept when its version is missing, with 0 in its
            // place.
            sr.v = version.value_or(0);
            for (const auto& [key, rec] : *r->as_object()) sr.r[key] = record_of(rec);
            if (owed != nullptr && owed->is_array()) {
                for (const json::Value& e : *owed->as_array()) {
                    StoredOwed so;
                    const json::Array* a = e.as_array();
                    if (a == nullptr || a->size() != 5) {
                        so.readable = false;
                    } else {
                        const auto cx = (*a)[0].as_i64(), cz = (*a)[1].as_i64(), b = (*a)[3].as_i64(), amount = (*a)[4].as_i64();
                        const auto key = worldgen::reach_id_from_json((*a)[2]);
                        so.readable = cx && cz && b && amount && key;
                        if (so.readable) so = {*cx, *cz, *key, *b, *amount, true};
                    }
                    // Pushed even when unreadable, because the number of dropped entries is worked
                    // out from the size of this list.
                    sr.owed.push_back(so);
                }
            }
            if (edits != nullptr && edits->is_array()) {
                for (const json::Value& e : *edits->as_array()) {
                    StoredEdit se;
                    const json::Array* a = e.as_array();
                    if (a == nullptr || a->size() != 4 || !(*a)[3].is_array()) {
                        se.readable = false;
                    } else {
                        const auto cx = (*a)[0].as_i64(), cz = (*a)[1].as_i64();
                        const auto key = worldgen::reach_id_from_json((*a)[2]);
                        se.readable = cx && cz && key;
                        if (se.readable) {
                            se.cx = *cx;
                            se.cz = *cz;
                            se.key = *key;
                        }
                        for (const json::Value& item : *(*a)[3].as_array()) {
                            const auto v = ints_of(item);
                            if (!v || v->size() != 3) {
                                // One bad item spoils the whole edit, as replaying just some of
                                // its items would give the column a different profile.
                                se.readable = false;
                                break;
                            }
                            se.items.push_back({(*v)[0], (*v)[1], (*v)[2]});
                        }
                    }
                    sr.edits.push_back(std::move(se));
                }
            }
            s.reaches = std::move(sr);
        }
    }
    return s;
}

// Returns true, with nothing done, while a reach with columns in the chunk is still pending.
// Otherwise it opens the chunk if needed, hands over every cell of the entry and returns false.
bool reach_chunk_release(FluidWorld& fluid, const FluidWorldChunks& world, const ReachNet& net, ReachReleaseHost& host,
                         const ReleaseEntry& entry) {
    const ChunkPos c = entry.key;
    if (host.chunk_open_state(c) == 0) {
        for (const ReachId& key : reach_columns_collect(world, std::span<const ChunkPos>(&c, 1))) {
            const ReachRecord* r = net.find(key);
            // A reach without a record doesn't hold the entry back; a pending one does, since its
            // stage table and columns are not installed yet. All reaches are checked before the
            // chunk is opened.
            if (r != nullptr && !r->ready) return true;
        }
        host.open_or_defer_chunk(c);
    }
    for (const BlockPos cell : entry.cells) {
        // Looked up after the open call above, which may have changed whether the chunk is there.
        // A cell wakes the loaded chunk, joins the chunk's pending list once, or becomes a spill
        // request when there is neither.
        if (fluid.find_chunk(c) != nullptr) {
            if (host.is_generated_chunk(c)) host.add_own_column_request(cell);
            fluid.wake_around(cell);
        } else if (std::vector<BlockPos>* pending = host.reach_pending_cells(c)) {
            if (std::find(pending->begin(), pending->end(), cell) == pending->end()) pending->push_back(cell);
        } else {
            host.add_spill_request(c, cell);
        }
    }
    return false;
}

}  // namespace voxel_core::fluid
