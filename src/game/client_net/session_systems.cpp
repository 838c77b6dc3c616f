// The smaller receivers and senders of the session, the resets on leaving the connected state
// and the fixed-tick chain of input and acknowledgements.
#include <algorithm>
#include <cmath>

#include "engine/commands.hpp"
#include "engine/log.hpp"
#include "engine/query.hpp"
#include "engine/time.hpp"
#include "game/client_net/config.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/client_net/systems.hpp"
#include "game/mirror/column_tops.hpp"
#include "game/mirror/far_fires.hpp"
#include "game/mirror/lod_store.hpp"
#include "game/mirror/object_mirror.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/weather_view.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/creature.hpp"
#include "game/protocol/debris.hpp"
#include "game/protocol/far_fires.hpp"
#include "game/protocol/fx.hpp"
#include "game/protocol/lod.hpp"
#include "game/protocol/player_movement.hpp"
#include "game/protocol/players.hpp"
#include "game/protocol/weather.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/client.hpp"
#include "life/creature_table.hpp"

namespace game::client_net {
namespace {

namespace wm = protocol::world_msg;
using mirror::ClientNetStats;
using protocol::PlayerId;
using protocol::PlayerState;

constexpr std::string_view LOG = "game::client_net";

// Seconds as a double, the form in which the server clock and the far fire list take their times.
double real_seconds(const engine::World& w) { return std::chrono::duration<double>(frame_time(w)).count(); }

// The server state of the one entity marked as the own player; none when there is none or
// more than one.
const PlayerState* own_player_state(engine::World& w) {
    const PlayerState* found = nullptr;
    int count = 0;
    w.query<const PlayerState>().with<mirror::OwnPlayer>().each([&](const PlayerState& s) {
        found = &s;
        ++count;
    });
    return count == 1 ? found : nullptr;
}

// The own player's server position, else the welcome's spawn.
std::optional<protocol::Vec3> reference_point(engine::World& w) {
    if (const PlayerState* s = own_player_state(w)) return s->pos;
    if (const auto* welcome = w.get_resource<mirror::ServerWelcome>()) return welcome->spawn;
    return std::nullopt;
}

// Whether one of the recorded frames the server may have applied (those up to `last_input` still
// in the ring) carries exactly this facing.
bool sent_facing(const InputHistory& history, std::uint32_t last_input, float yaw, float pitch) {
    // Frames newer than last_input cannot have shaped the server's state, and numbers above
    // history.seq were not recorded, so the search starts at the lower of the two. With nothing
    // recorded newest is 0, oldest is 1 and the loop does not run.
    const std::uint32_t newest = std::min(last_input, history.seq);
    const std::uint32_t oldest = newest > INPUT_RING - 1 ? newest - static_cast<std::uint32_t>(INPUT_RING - 1) : 1u;
    for (std::uint32_t k = newest; k >= oldest && k != 0; --k) {
        const InputFrame& f = history.frame(k);
        // The number must match because the slot may hold a later frame: with history.seq = 200
        // and k = 50, slot 50 holds frame 178. The angles are compared exactly, so only an
        // unaltered echo of a sent facing counts.
        if (f.seq == k && f.yaw == yaw && f.pitch == pitch) return true;
    }
    return false;
}

}  // namespace

// Waits for the welcome, since the own id is known only from there. The two filters skip entities
// that already carry a mark, so a player is sorted once as own or remote and keeps that role.
void tag_replicated_players(engine::World& w) {
    const auto* welcome = w.get_resource<mirror::ServerWelcome>();
    if (welcome == nullptr) return;
    auto commands = w.commands();
    w.query<const PlayerId>().without<mirror::OwnPlayer>().without<mirror::RemoteBuffer>().each(
        [&](engine::Entity e, const PlayerId& id) {
            if (id.value == welcome->player_id) {
                commands.entity(e).insert(mirror::OwnPlayer{});
            } else {
                commands.entity(e).insert(mirror::RemoteBuffer{});
            }
        });
}

// Appends a snapshot only when the state differs from the last one buffered, so the times in the
// buffer mark changes and not frames. A turn without a step is buffered but not counted in
// remote_moves, and neither is the first snapshot of a player. At REMOTE_SNAPSHOTS entries the
// oldest makes room.
void buffer_remote_states(engine::World& w) {
    auto& stats = w.resource_mut<ClientNetStats>();
    const auto now = frame_time(w);
    w.query<const PlayerState, mirror::RemoteBuffer>().each([&](const PlayerState& s, mirror::RemoteBuffer& buffer) {
        if (!buffer.snapshots.empty()) {
            const PlayerState& last = buffer.snapshots.back().state;
            if (last == s) return;
            if (last.pos.x != s.pos.x || last.pos.y != s.pos.y || last.pos.z != s.pos.z) ++stats.remote_moves;
        }
        if (buffer.snapshots.size() >= mirror::REMOTE_SNAPSHOTS) buffer.snapshots.pop_front();
        buffer.snapshots.push_back(mirror::RemoteSnapshot{now, s});
    });
}

// Gathers the latest server tick seen this frame from two sources, the replication update tick and
// the newest entries of changed debris pose histories, and feeds it to the clock once. The clock
// advances even in a frame that brought no tick.
void WatchDebris::operator()(engine::World& w) {
    auto& stats = w.resource_mut<ClientNetStats>();
    auto& clock = w.resource_mut<mirror::ServerClock>();
    std::optional<std::uint32_t> latest;
    const auto consider = [&](std::uint32_t tick) {
        if (!latest || mirror::tick_later(tick, *latest)) latest = tick;
    };
    w.query<const protocol::debris::DebrisShape>().added<protocol::debris::DebrisShape>().each(
        [&](const protocol::debris::DebrisShape&) { ++stats.debris_shapes; });
    const auto* data = w.get_resource<replication::ClientReplicationData>();
    const std::optional<std::uint32_t> update_tick = data ? data->last_update_tick : std::nullopt;
    // An update tick is offered once, when it changes. Offering the same one again each frame
    // would pair an old tick with an ever later local time.
    if (update_tick != seen_update_tick_) {
        seen_update_tick_ = update_tick;
        if (update_tick) consider(*update_tick);
    }
    w.query<const protocol::debris::DebrisPose, const protocol::debris::DebrisPoseHistory>()
        .changed<protocol::debris::DebrisPose>()
        .each([&](const protocol::debris::DebrisPose&, const protocol::debris::DebrisPoseHistory& h) {
            ++stats.debris_poses;
            // The newest entry of the history is its last one; an empty history offers no tick.
            if (h.size() > 0) consider(h[h.size() - 1].tick);
        });
    const double now = real_seconds(w);
    if (latest) clock.observe(*latest, now);
    clock.advance(now);
}

// Checks creatures whose pose or act changed this frame, removes those with impossible data and
// takes the latest server tick from the rest. Unlike WatchDebris, it leaves the clock alone when
// no tick was found.
void watch_creatures(engine::World& w) {
    auto& stats = w.resource_mut<ClientNetStats>();
    auto& clock = w.resource_mut<mirror::ServerClock>();
    auto commands = w.commands();
    std::optional<std::uint32_t> latest;
    using namespace protocol::creature;
    w.query<const CreatureKind, const CreaturePose>().each([&](engine::Entity e, const CreatureKind& kind,
                                                               const CreaturePose& pose) {
        // CreatureAct is optional, so its presence is tested before its change flag.
        const bool moved = w.is_changed<CreaturePose>(e) || (w.has<CreatureAct>(e) && w.is_changed<CreatureAct>(e));
        if (!moved) return;
        // x and z in 1/32 m from -16384 m, y in 1/32 m from -64 m.
        const double x = static_cast<double>(pose.bits & 0xFFFFF) / 32.0 - 16384.0;
        // Twenty bits reach from -16384 to just under 16384, wider than the 15000 accepted below,
        // so the range check can fail. The raw value 524288 is 0 m.
        const double z = static_cast<double>((pose.bits >> 20) & 0xFFFFF) / 32.0 - 16384.0;
        // Fourteen bits reach almost 448 m. The raw value 8192 gives 8192 / 32 - 64 = 192, the
        // highest accepted, while the lower end cannot fall under -64 and needs no test.
        const double y = static_cast<double>((pose.bits >> 40) & 0x3FFF) / 32.0 - 64.0;
        const life::Species* species = life::species_at(kind.species);
        // The null test must stay first, since the variant check reads through species.
        const bool valid = species != nullptr && kind.variant < species->models.size() && std::abs(x) <= 15000.0 &&
                           std::abs(z) <= 15000.0 && y <= 192.0;
        if (!valid) {
            // The despawn is queued because the query is still walking the entities. Returning
            // here also keeps the tick of a rejected creature away from the clock.
            commands.despawn(e);
            ++stats.creatures_rejected;
            return;
        }
        if (w.is_added<CreatureKind>(e)) ++stats.creatures_new;
        if (const auto* h = w.get<CreaturePoseHistory>(e); h != nullptr && h->size() > 0) {
            const std::uint32_t tick = (*h)[h->size() - 1].tick;
            if (!latest || mirror::tick_later(tick, *latest)) latest = tick;
        }
    });
    if (latest) {
        const double now = real_seconds(w);
        clock.observe(*latest, now);
        clock.advance(now);
    }
}

// Keeps the newest CHAT_LINES lines, dropping the oldest before adding. The text is cleaned on the
// way in, so readers of the log get the display form.
void receive_chat(engine::World& w) {
    auto& stats = w.resource_mut<ClientNetStats>();
    auto& log = w.resource_mut<mirror::ChatLog>();
    for (const protocol::chat::ChatMsg& m : w.read<protocol::chat::ChatMsg>()) {
        ++stats.chat_msgs;
        if (log.lines.size() >= mirror::CHAT_LINES) log.lines.pop_front();
        log.lines.push_back(mirror::ChatLine{mirror::clean_chat_text(m.text), frame_time(w), m.from});
    }
}

// Makes a single attempt, once the own player is predicted. The flag is set even when there is no
// token, so an AdminToken inserted after that moment is not sent by this system.
void PresentAdminToken::operator()(engine::World& w) {
    if (sent_ || !w.has_resource<PredictedPlayer>()) return;
    sent_ = true;
    if (const auto* token = w.get_resource<mirror::AdminToken>()) w.send(protocol::AdminAuth{token->token});
}

// Messages are applied in order, so the last one decides, and a refusal also takes back an earlier
// grant.
void apply_admin_status(engine::World& w) {
    for (const protocol::AdminStatus& m : w.read<protocol::AdminStatus>()) {
        w.resource_mut<mirror::AdminSession>().granted = m.granted;
        if (m.granted) {
            engine::log::info(LOG, "admin session granted");
        } else {
            engine::log::warn(LOG, "the server refused the admin token");
        }
    }
}

// Offers the chosen name once, on the first run that finds a welcome. ChosenName must exist by
// then: the flag is set before the lookup, so a later choice is not sent from here.
void SendPlayerName::operator()(engine::World& w) {
    if (offered_ || !w.has_resource<mirror::ServerWelcome>()) return;
    offered_ = true;
    const auto* chosen = w.get_resource<mirror::ChosenName>();
    if (chosen == nullptr) return;
    if (mirror::player_name_sendable(chosen->name)) {
        w.send(protocol::players::PlayerName{chosen->name});
    } else {
        engine::log::warn(LOG, "name {} is not 1-16 ASCII letters, digits, _ or -; the server names this player",
                          chosen->name);
    }
}

// A list replaces the names as a whole, so of several in one frame only the last matters. Without
// a list the function returns before taking the names mutably, which keeps them from counting as
// changed.
void receive_player_list(engine::World& w) {
    const auto lists = w.read<protocol::players::PlayerList>();
    if (lists.empty()) return;
    auto& names = w.resource_mut<mirror::PlayerNames>();
    names.players.clear();
    // Names are shown like chat lines, so they follow the same display rule.
    for (const auto& p : lists[lists.size() - 1].players) {
        names.players.push_back(mirror::PlayerNameEntry{p.id, mirror::clean_chat_text(p.name)});
    }
}

// Welcomes are handled before pings, so the reset for a new session cannot wipe pings that arrived
// in the same frame.
void receive_pings(engine::World& w) {
    for (const wm::WorldMsg& m : w.read<wm::WorldMsg>()) {
        const auto* welcome = std::get_if<wm::Welcome>(&m.msg);
        if (welcome == nullptr) continue;
        // Works on a copy because the message is shared with other readers; the texts are
        // sanitized before the copy becomes a resource.
        status::ServerStatus info = welcome->status;
        status::sanitize_status_texts(info);
        w.commands().insert_resource(mirror::ServerInfo{std::move(info)});
        w.resource_mut<mirror::PlayerPingTable>() = {};
    }
    for (const auto& m : w.read<protocol::players::PlayerPings>()) {
        auto& table = w.resource_mut<mirror::PlayerPingTable>();
        // Each message carries the table as a whole, so players it does not mention lose their
        // entry.
        table.pings.clear();
        for (const auto& p : m.pings) table.pings.push_back(mirror::PingEntry{p.id, p.ping});
        table.received = std::chrono::steady_clock::now();
    }
}

// Turns effect batches into local FxEvent messages. Entries of the first list pass on their kind
// alone; those of the second are also limited to kinds 0 and 1 and to a distance from the own
// player. The last field of FxEvent tells the two lists apart for readers.
void receive_fx(engine::World& w) {
    auto& stats = w.resource_mut<ClientNetStats>();
    const PlayerState* own = own_player_state(w);
    const auto* rc = w.get_resource<replication::ReplicationClient>();
    const double rtt_s = rc != nullptr ? std::max(rc->stats.rtt_ms / 1000.0, 0.0) : 0.0;
    // A round trip of 200 ms gives 1600 + 545 * 0.2 = 1709. Without a replication client, or with
    // a negative figure, the reach stays at 1600.
    const double reach = 1600.0 + 545.0 * rtt_s;
    std::vector<mirror::FxEvent> out;
    for (const protocol::fx::FxBatch& batch : w.read<protocol::fx::FxBatch>()) {
        // The batch arrives already decoded, so it is encoded again just to learn its size for the
        // statistics.
        protocol::Bytes encoded;
        protocol::Writer writer(encoded);
        protocol::Codec<protocol::fx::FxBatch>::put(writer, batch);
        stats.fx_bytes += encoded.size();
        for (const auto& e : batch.first) {
            if (e.kind > 6) {
                ++stats.fx_unknown;
                continue;
            }
            out.push_back(mirror::FxEvent{e.pos, e.b, e.a, e.kind, false});
            ++stats.fx_events;
        }
        for (const auto& e : batch.second) {
            if (e.kind > 6) {
                ++stats.fx_unknown;
                continue;
            }
            // Kinds 2 to 6 are known but not taken from this list, hence a counter apart from the
            // unknown ones.
            if (e.kind >= 2) {
                ++stats.fx_ignored;
                continue;
            }
            // With no own player there is nothing to measure from, and the whole second list
            // counts as culled.
            bool culled = own == nullptr;
            if (own != nullptr) {
                const double dx = e.pos.x + 0.5 - own->pos.x;
                const double dy = e.pos.y + 0.5 - own->pos.y;
                const double dz = e.pos.z + 0.5 - own->pos.z;
                // Written as a negated comparison so that a NaN distance is culled too. The 0.5
                // added on each axis measures from the middle of the unit cell at e.pos.
                culled = !(std::sqrt(dx * dx + dy * dy + dz * dz) <= reach);
            }
            if (culled) {
                ++stats.fx_culled;
                continue;
            }
            out.push_back(mirror::FxEvent{e.pos, e.b, e.a, e.kind, true});
            ++stats.fx_events;
        }
    }
    for (const auto& e : out) w.send(e);
}

void apply_lod_msg(engine::World& w) {
    // The far meshes and the relief re-plan from the store whenever it counts as changed, so a
    // frame without far-terrain messages leaves it untouched.
    const auto messages = w.read<protocol::lod::LodMsg>();
    if (messages.empty()) return;
    auto& stats = w.resource_mut<ClientNetStats>();
    auto& store = w.resource_mut<mirror::LodStore>();
    for (const protocol::lod::LodMsg& m : messages) {
        ++stats.lod_msgs;
        const auto* tile = std::get_if<protocol::lod::Tile>(&m.msg);
        // Bytes are counted before the store decides, so lod_bytes includes rejected tiles while
        // lod_tiles counts the applied ones.
        if (tile != nullptr) stats.lod_bytes += tile->data.size();
        auto applied = store.apply(m);
        if (applied) {
            if (tile != nullptr) ++stats.lod_tiles;
            continue;
        }
        ++stats.lod_rejected;
        // Whatever is not a tile is read as a Key, and std::get throws on a mismatch, so a further
        // kind of message needs its own branch here.
        const mirror::TileKey key = tile != nullptr ? mirror::TileKey{tile->level, tile->tx, tile->tz}
                                                    : mirror::TileKey{std::get<protocol::lod::Key>(m.msg).level,
                                                                      std::get<protocol::lod::Key>(m.msg).tx,
                                                                      std::get<protocol::lod::Key>(m.msg).tz};
        // The key is printed only for a level that passes the check; otherwise the log shows None.
        const std::string shown =
            protocol::lod::lod_level_accepted(key.level) ? "Some(" + mirror::tile_key_debug(key) + ")" : "None";
        engine::log::warn(LOG, "LOD message {} rejected: {}", shown, voxel_core::lod::lod_tile_error_debug(applied.error()));
    }
}

// Keeps the tops in step with the mirrored columns. A welcome empties both the heights and the
// pending requests, and since messages are taken in order, replies that follow it in the same
// frame still count.
void apply_column_tops(engine::World& w) {
    auto& tops = w.resource_mut<mirror::ColumnTops>();
    const auto& world = w.resource<mirror::ClientWorld>();
    for (const wm::WorldMsg& m : w.read<wm::WorldMsg>()) {
        if (std::holds_alternative<wm::Welcome>(m.msg)) {
            tops.tops.clear();
            tops.pending.clear();
        } else if (const auto* reply = std::get_if<wm::Tops>(&m.msg)) {
            auto heights = voxel_core::tops::decode_column_tops(reply->tops);
            if (!heights) {
                ++tops.failures;
                engine::log::debug(LOG, "tops of column [{}, {}]: {}", reply->column.x, reply->column.z,
                                   voxel_core::tops::tops_error_name(heights.error()));
            } else if (world.has_column(reply->column.x, reply->column.z)) {
                tops.insert(reply->column.x, reply->column.z, *heights);
            } else {
                // The column may have left the mirror while its reply was under way, so the
                // heights are dropped instead of stored.
                tops.remove(reply->column.x, reply->column.z);
            }
        }
    }
    for (const mirror::ChunkEvent& e : w.read<mirror::ChunkEvent>()) {
        // An unload concerns one chunk, so the tops go only when the column has no chunk left. The
        // world is asked as it is now, which keeps the tops of a column that was loaded again in
        // the meantime.
        if (e.kind == mirror::ChunkEventKind::Unloaded && !world.has_column(e.pos.x, e.pos.z)) tops.remove(e.pos.x, e.pos.z);
    }
}

void request_column_tops(engine::World& w) {
    if (!w.has_resource<mirror::ServerWelcome>()) return;
    auto& tops = w.resource_mut<mirror::ColumnTops>();
    if (tops.pending.empty()) return;
    const auto& world = w.resource<mirror::ClientWorld>();
    // The test passed in lets the store see which columns are still mirrored. An empty result
    // sends no message.
    auto columns = tops.take_due(frame_time(w), [&](std::int32_t x, std::int32_t z) { return world.has_column(x, z); });
    if (!columns.empty()) w.send(protocol::TopsRequest{std::move(columns)});
}

// Each accepted message replaces the whole list, so one with no usable fire empties it. An
// oversized message is refused whole, counts as one rejection and leaves the list as it was.
void apply_far_fires(engine::World& w) {
    auto& stats = w.resource_mut<ClientNetStats>();
    const double now = real_seconds(w);
    std::vector<protocol::far_fires::FarFire> accepted;
    for (const protocol::far_fires::FarFires& m : w.read<protocol::far_fires::FarFires>()) {
        ++stats.far_fire_msgs;
        if (m.fires.size() > mirror::FAR_FIRES_MAX) {
            ++stats.far_fires_rejected;
            continue;
        }
        accepted.clear();
        for (const auto& f : m.fires) {
            // The first fire with a tag wins. Acceptable fires tagged 5, 5 and 9 leave 5 and 9 and
            // count one rejection. The scan is quadratic, but the size check above bounds it.
            const bool repeated = std::any_of(accepted.begin(), accepted.end(), [&](const auto& a) { return a.tag == f.tag; });
            if (!mirror::far_fire_acceptable(f) || repeated) {
                ++stats.far_fires_rejected;
                continue;
            }
            accepted.push_back(f);
        }
        w.resource_mut<mirror::FarFireList>().replace(accepted, now);
    }
    // Taken mutably only when a record ends or goes: its readers redo their work on a change.
    if (const auto* list = w.get_resource<mirror::FarFireList>(); list != nullptr && list->expiring(now))
        (void)w.resource_mut<mirror::FarFireList>().expire(now);
}

void update_weather_view(engine::World& w) {
    auto& stats = w.resource_mut<ClientNetStats>();
    auto& view = w.resource_mut<mirror::WeatherView>();
    // The origin moves before this frame's messages are applied, so they meet the current one.
    // Without a reference point it stays where it was.
    if (const auto at = reference_point(w)) {
        (void)view.set_origin(mirror::weather_tile_of(at->x), mirror::weather_tile_of(at->z));
    }
    for (const auto& m : w.read<protocol::weather::WeatherMsg>()) {
        ++stats.weather_msgs;
        if (const auto* tiles = std::get_if<protocol::weather::ByteLists>(&m.msg)) {
            // Tiles are dropped one by one and apply_tiles returns how many, whereas a refused
            // storm list counts as a single drop.
            stats.weather_dropped += view.apply_tiles(*tiles);
        } else if (const auto* list = std::get_if<protocol::weather::Arrays>(&m.msg); list && !view.apply_storms(*list)) {
            ++stats.weather_dropped;
        }
    }
}

// Passes on strikes close enough to the reference point and counts the others as dropped. With no
// reference point they are all dropped.
void receive_strikes(engine::World& w) {
    auto& stats = w.resource_mut<ClientNetStats>();
    const auto reference = reference_point(w);
    std::vector<mirror::StrikeSeen> seen;
    for (const protocol::weather::Strike& m : w.read<protocol::weather::Strike>()) {
        const mirror::StrikeSeen s = mirror::strike_of(m);
        // STRIKE_NO_HEIGHT marks a strike without a height and must pass; other heights have to
        // lie from -64 to 191.
        const bool height_ok = s.y == mirror::STRIKE_NO_HEIGHT || (s.y >= -64 && s.y <= 191);
        bool kept = false;
        if (reference && height_ok) {
            // The range is horizontal, so height plays no part in it.
            const double dx = static_cast<double>(s.x) - reference->x;
            const double dz = static_cast<double>(s.z) - reference->z;
            kept = std::sqrt(dx * dx + dz * dz) <= mirror::STRIKE_RANGE_M;
        }
        if (kept) {
            seen.push_back(s);
        } else {
            ++stats.weather_dropped;
        }
    }
    for (const auto& s : seen) w.send(s);
}

void clear_far_fires(engine::World& w) { w.resource_mut<mirror::FarFireList>() = {}; }

void reset_weather_view(engine::World& w) { w.resource_mut<mirror::WeatherView>() = {}; }

// The estimate itself stays (the next server is most likely the same run); only which ticks
// count as late starts again.
void forget_server_ticks(engine::World& w) { w.resource_mut<mirror::ServerClock>().new_connection(); }

void reset_object_mirrors(engine::World& w) {
    w.resource_mut<objects::WorldObjects>() = {};
    w.resource_mut<mirror::ObjectResidency>() = {};
    w.resource_mut<mirror::ObjectFeedback>() = {};
}

// Rebuilds the own player from the newest server state plus the inputs the server had not applied,
// then either starts the prediction afresh or counts the difference as a correction. It does
// nothing unless exactly one entity is marked as own, and once a prediction exists it acts only on
// a changed state.
void ReconcileOwnPlayer::operator()(engine::World& w) {
    const PlayerState* server = nullptr;
    engine::Entity own_entity = engine::Entity::none();
    int count = 0;
    w.query<const PlayerState>().with<mirror::OwnPlayer>().each([&](engine::Entity e, const PlayerState& s) {
        server = &s;
        own_entity = e;
        ++count;
    });
    if (count != 1) return;
    auto* predicted = w.get_resource_mut<PredictedPlayer>();
    if (predicted != nullptr && !w.is_changed<PlayerState>(own_entity)) return;

    const auto& history = w.resource<InputHistory>();
    const std::uint32_t n = history.seq;
    MoveState rebuilt = protocol::move_state_of(*server);
    // The statistics pointer stays null, since these frames were counted when first predicted and
    // a replay would count their swim, boat and push ticks again.
    const StepContext ctx{&w.resource<mirror::ClientWorld>(), w.get_resource<objects::WorldObjects>(), nullptr,
                          w.get_resource<mirror::WeatherView>()};
    // With last_input = 100 and n = 105, frames 101 to 105 are replayed. If the server has caught
    // up, its state is taken as it stands.
    if (server->last_input < n) apply_frames(rebuilt, history, replay_start(server->last_input, n), n, ctx);

    // The counter is compared only after a first state was seen, so joining with a teleport count
    // above 0 is not taken for a jump.
    const bool jumped = seen_ && server->teleports != last_teleports_;
    seen_ = true;
    last_teleports_ = server->teleports;
    if (predicted == nullptr || jumped) {
        // A teleport may turn the player: the view takes the server's facing, or the next
        // input frames would carry the old one and turn the player straight back. A facing this
        // client sent itself is only the server keeping the player's own: the view, which may
        // have turned on since, stays.
        if (jumped && !sent_facing(history, server->last_input, server->yaw, server->pitch)) {
            if (auto* source = w.get_resource_mut<InputSource>();
                source != nullptr && std::isfinite(server->yaw) && std::isfinite(server->pitch)) {
                // Wrapped and clamped as frame_of does it, so the view starts within the limits of
                // the next frames.
                source->yaw = wrap_yaw(server->yaw);
                source->pitch = std::clamp(server->pitch, -PITCH_LIMIT, PITCH_LIMIT);
            }
        }
        // Both states get the same value and the offset goes to zero, so a jump shows at once and
        // is neither blended nor counted as a correction.
        w.commands().insert_resource(PredictedPlayer{n, rebuilt, rebuilt});
        w.resource_mut<CorrectionOffset>() = {};
        return;
    }
    const Correction c = count_correction(predicted->current, rebuilt, w.resource_mut<ClientNetStats>(),
                                          w.resource_mut<CorrectionOffset>());
    if (c.counted) engine::log::debug(LOG, "correction of {} m after input {}", c.error_m, server->last_input);
    // previous is left alone here, because predict_own_player overwrites it from current later in
    // the same tick.
    predicted->current = rebuilt;
    predicted->seq = n;
}

// Records at most one frame per tick, and none for a spectator, before the first prediction or
// while chunks in reach are missing. Then history.seq stays put, so prediction does not move and
// no new batch goes out.
void record_input(engine::World& w) {
    if (w.resource<ClientNetConfig>().spectator) return;
    const auto* predicted = w.get_resource<PredictedPlayer>();
    if (predicted == nullptr) return;
    const auto& source = w.resource<InputSource>();
    const auto& p = predicted->current.pos;
    if (!chunks_loaded_around(w.resource<mirror::ClientWorld>(), protocol::Vec3{p.x, p.y, p.z}, source)) return;
    auto& history = w.resource_mut<InputHistory>();
    // The number is used up only if a frame results; a non-finite angle therefore leaves no gap in
    // the sequence.
    if (auto frame = frame_of(source, history.seq + 1)) history.push(*frame);
}

void predict_own_player(engine::World& w) {
    auto* predicted = w.get_resource_mut<PredictedPlayer>();
    if (predicted == nullptr) return;
    // Done even when no new frame exists: previous and current are then equal and a player without
    // input stands still between ticks.
    predicted->previous = predicted->current;
    const auto& history = w.resource<InputHistory>();
    const std::uint32_t n = history.seq;
    const StepContext ctx{&w.resource<mirror::ClientWorld>(), w.get_resource<objects::WorldObjects>(),
                          &w.resource_mut<ClientNetStats>(), w.get_resource<mirror::WeatherView>()};
    // After reconciling, seq already equals the newest frame before recording, so as a rule this
    // applies just the one frame added this tick.
    if (predicted->seq < n) apply_frames(predicted->current, history, replay_start(predicted->seq, n), n, ctx);
    predicted->seq = n;
}

void SendInputBatch::operator()(engine::World& w) {
    const auto& history = w.resource<InputHistory>();
    if (history.seq == last_sent_) return;
    // Set before the loss test, so a dropped batch is not sent again. Its frames return in the
    // following ones: frame 7 travels in the batches ending at 7, 8, 9 and 10, and so survives
    // three losses in a row.
    last_sent_ = history.seq;
    if (w.resource_mut<NetSim>().drop_next()) return;
    w.send(protocol::InputBatch{batch_frames(history)});
}

// Reports the two running counts as soon as either changes, and repeats unchanged ones after 500
// ms, so a lost acknowledgement is made good. Nothing is sent before the welcome.
void SendChunkAck::operator()(engine::World& w) {
    if (!w.has_resource<mirror::ServerWelcome>()) return;
    const auto& stats = w.resource<ClientNetStats>();
    const auto values = std::pair(stats.chunks_received, stats.lod_msgs);
    const auto now = w.resource<engine::Time>().elapsed;
    if (last_ && *last_ == values && now - at_ < std::chrono::milliseconds(500)) return;
    last_ = values;
    at_ = now;
    w.send(protocol::ChunkAck{values.first, values.second});
}

}  // namespace game::client_net
