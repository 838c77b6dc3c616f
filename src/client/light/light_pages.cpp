/*
 * Keeps the block light pages in step with the mirrored chunks. Each frame build_light_pages
 * gathers events, camera and connection state, and run_light_pages takes them through a fixed
 * order: rescan changed chunks, apply edits, reset if needed, recentre, collect finished floods,
 * dispatch new ones, then upload a limited number of pages. A chunk's version ties these steps
 * together: each change raises it from one shared counter, and a flood's result is used only if
 * the version it started with still holds. The counts in lit_near tell which chunks can have light
 * at all, so the rest are cleared without a flood.
 */
#include "client/light/light_pages.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/numeric.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/light/edit_light.hpp"
#include "client/visuals/scene.hpp"
#include "engine/tasks.hpp"
#include "game/client_net_plugin.hpp"
#include "game/mirror/remote.hpp"
#include "game/protocol/messages.hpp"
#include "voxel_core/chunk.hpp"

namespace client::light {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;
using Clock = std::chrono::steady_clock;

// Maps 0 to 26 onto the 3 x 3 x 3 block of chunks, x fastest, then y, then z: 0 is (-1, -1, -1),
// 13 the chunk itself and 14 is (1, 0, 0).
constexpr ChunkPos offset_of(int n) { return {n % 3 - 1, (n / 3) % 3 - 1, n / 9 - 1}; }
ChunkPos plus(ChunkPos a, ChunkPos d) { return {a.x + d.x, a.y + d.y, a.z + d.z}; }

// Borrowed pointers: the shared array must outlive the result. A missing neighbour stays null.
voxel_core::light::ChunkNeighbours26 raw(const std::array<SharedChunk, 26>& shared) {
    voxel_core::light::ChunkNeighbours26 out{};
    for (std::size_t i = 0; i < 26; ++i) out[i] = shared[i].get();
    return out;
}

// The rescan's calls into the page table and the neighbour counts.
class Hooks final : public voxel_core::light::LightPageHooks {
public:
    Hooks(BlockLight& light, LightWrites& writes) : light_(light), writes_(writes) {}
    void page_slot(ChunkPos pos) override {
        light_.pages.page_slot(pos, writes_);
        // Creates the state record if there is none; mark_light_dirty ignores a chunk without one.
        // The new version also makes any running flood of this chunk stale.
        light_.states[pos].version = ++light_.seq;
    }
    void mark_neighbour_pages(ChunkPos pos, bool gained) override { light_.mark_neighbour_pages(pos, gained); }

private:
    BlockLight& light_;
    LightWrites& writes_;
};

void relight_block_light(BlockLight& light, LightWrites& writes, ChunkPos pos, const voxel_core::Chunk& chunk) {
    Hooks hooks(light, writes);
    voxel_core::light::scan_chunk_lights(light.scan, hooks, pos, chunk);
}

// Rebuilds everything from the mirror. The counter seq is not set back, so versions keep rising
// across resets.
void reset_world(BlockLight& light, LightWrites& writes, const ClientWorld& mirror) {
    ++light.resets;
    light.pages.reset(writes);
    light.scan.entries.clear();
    light.states.clear();
    light.lit_near.clear();
    light.dirty.clear();
    // Abandons queued and running floods, whose results belong to the old world.
    light.jobs = light.jobs.fresh();
    // All chunks are scanned before any is marked, so lit_near is complete when the dirty list is
    // built from it.
    for (const auto& [pos, chunk] : mirror.chunks) relight_block_light(light, writes, pos, *chunk);
    std::vector<ChunkPos> lit;
    lit.reserve(light.lit_near.size());
    for (const auto& [pos, _] : light.lit_near) lit.push_back(pos);
    for (const ChunkPos& p : lit) light.mark_light_dirty(p);
}

// A chunk the held pages relit in place: the GPU page takes the cells written when it holds the
// chunk's sent page and no flood of it is running (that flood, its version now raised, is
// dropped); otherwise the held page goes whole, as a flood's would.
void take_edited_page(BlockLight& light, LightWrites& writes, const EditedPage& p, const HeldLight& held) {
    auto state = light.states.find(p.pos);
    if (state == light.states.end()) return;
    state->second.version = ++light.seq;
    light.camera_sample_check(p.pos);
    // The edit took away the last light nearby, so the page is cleared and its pending latency
    // stamps are dropped.
    if (!light.lit_near.contains(p.pos)) {
        state->second.dirty_since.reset();
        state->second.next_dirty_since.reset();
        light.pages.clear_page(p.pos, writes);
        return;
    }
    if (const auto page = light.pages.sent_page(p.pos); page && !light.jobs.in_flight().contains(p.pos)) {
        auto cells = std::make_shared<PageCells>();
        cells->runs = p.runs;
        cells->block = p.block;
        writes.writes.push_back({LightWrite::Cells, *page, 0, nullptr, std::move(cells)});
        return;
    }
    // Works on a copy, since installing gives the page away while the held light stays with the
    // editor.
    SharedPage page = take_spare_page();
    *page = held.block;
    light.pages.install_page(p.pos, std::move(page), writes);
}

bool should_reset(BlockLight& light, const LightFrameInput& in) {
    const std::uint8_t present = in.teleports ? 1 : 0;
    const std::uint8_t teleports = in.teleports.value_or(0);
    // 2 stands for no earlier frame; afterwards the field holds only 0 or 1. The first call
    // therefore just records its input.
    const bool first = light.last_present == 2;
    bool reset = false;
    if (!first) {
        // Counts only when both frames have a player state. Any difference will do, so a counter
        // wrapping from 255 to 0 is still a teleport.
        if (present == 1 && light.last_present == 1 && teleports != light.last_teleports) reset = true;
        // 255 means unknown and never triggers. A change to 0 does not reset either, but it is
        // remembered, so going from 2 to 0 and then to 1 resets on the second step.
        if (in.connection != 255 && light.last_connection != 255 && in.connection != light.last_connection &&
            in.connection != 0)
            reset = true;
    }
    light.last_present = present;
    light.last_teleports = teleports;
    light.last_connection = in.connection;
    return reset;
}

// Serves both the dirty vector and the job pool's deque. Chunks at equal distance come in no fixed
// order.
template <class Vec>
void sort_nearest(Vec& v, ChunkPos centre) {
    std::sort(v.begin(), v.end(),
              [&](const ChunkPos& a, const ChunkPos& b) { return chunk_distance2(a, centre) < chunk_distance2(b, centre); });
}

bool has_page_near(const BlockLight& light, ChunkPos c, int dx, int dy) {
    for (int dz = -1; dz <= 1; ++dz)
        if (light.pages.has_page({c.x + dx, c.y + dy, c.z + dz})) return true;
    return false;
}

// near_lit is worked out afresh on every call, while the sample is kept until the camera enters
// another block or a nearby light change marks it stale. Without a camera the old sample stays.
void camera_sample(BlockLight& light, const ClientWorld& mirror, const std::optional<glm::vec3>& camera) {
    if (!camera) {
        light.near_lit = false;
        return;
    }
    const voxel_core::BlockPos b = camera_block(*camera);
    const ChunkPos c = voxel_core::chunk_pos_of(b);
    light.near_lit = false;
    for (int dx = -1; dx <= 1 && !light.near_lit; ++dx)
        for (int dy = -1; dy <= 1 && !light.near_lit; ++dy) light.near_lit = has_page_near(light, c, dx, dy);
    if (!light.probe_stale && light.probe && *light.probe == b) return;
    light.probe = b;
    light.probe_stale = false;
    ++light.probe_count;
    // Floods whole chunks on the calling thread, which is why the check above skips it when
    // nothing changed.
    light.probe_light = sample_block_light(mirror, b, *light.probe_scratch);
}

}  // namespace

// The result shares ownership, so a flood can go on reading these chunks after the mirror has
// dropped them.
std::array<SharedChunk, 26> shared_neighbours(const ClientWorld& mirror, ChunkPos pos) {
    std::array<SharedChunk, 26> out;
    std::size_t i = 0;
    for (int n = 0; n < 27; ++n) {
        if (n == 13) continue;
        if (auto it = mirror.chunks.find(plus(pos, offset_of(n))); it != mirror.chunks.end()) out[i] = it->second;
        // Advances for missing chunks too, so each neighbour keeps a fixed slot: 12 stays 12 and,
        // with the centre skipped, 14 becomes 13.
        ++i;
    }
    return out;
}

// A result without a page means the chunk is dark. The unused page then stays in the context for
// the next job that runs with it.
LightJobResult run_light_page_job(ChunkPos, LightJob job, LightJobContext& context) {
    const auto start = Clock::now();
    SharedPage page = context.spare ? std::exchange(context.spare, nullptr) : take_spare_page();
    LightJobResult result;
    // The version from dispatch time, which the collector compares with the current one.
    result.version = job.version;
    const bool lit = voxel_core::light::flood_chunk_block_light(*job.chunk, raw(job.neighbours), context.flood,
                                                                std::span<std::uint16_t, PAGE_CELLS>(*page));
    if (lit) {
        result.page = std::move(page);
    } else {
        context.spare = std::move(page);
    }
    const auto took = Clock::now() - start;
    result.ms = static_cast<float>(std::chrono::duration<double>(took).count() * 1000.0);
    return result;
}

void BlockLight::mark_light_dirty(ChunkPos pos) {
    auto it = states.find(pos);
    if (it == states.end()) return;
    ChunkLightState& s = it->second;
    // Raised even when the chunk is already queued, so a flood that started before this change is
    // discarded.
    s.version = ++seq;
    if (!s.dirty_since) {
        // Keeps the earliest mark, so latency is measured from the first change not yet shown.
        s.dirty_since = run_start;
    } else if (!s.next_dirty_since && pages.has_unsent_page(pos)) {
        // A page already waiting for upload answers the first stamp; this later change gets its
        // own, which moves up once that page is sent.
        s.next_dirty_since = run_start;
    }
    // Keeps a chunk from entering the dirty list twice; the flag is cleared when the list moves to
    // the job queue.
    if (!s.queued) {
        s.queued = true;
        dirty.push_back(pos);
    }
}

void BlockLight::mark_neighbours_dirty(ChunkPos pos) {
    // With no light and no pages anywhere, the 27 lookups could find nothing.
    if (lit_near.empty() && pages.used_count() == 0) return;
    for (int n = 0; n < 27; ++n) {
        const ChunkPos p = plus(pos, offset_of(n));
        // Chunks that still own a page count too, even when their last light has gone, because
        // that page has to be cleared.
        if (lit_near.contains(p) || pages.has_page(p)) mark_light_dirty(p);
    }
}

// lit_near counts the lit chunks in the 27 around each chunk, itself included. With two lit
// neighbours the count is 2, and losing one leaves 1. An entry goes at zero, since other methods
// take its mere presence as light nearby.
void BlockLight::mark_neighbour_pages(ChunkPos pos, bool add) {
    for (int n = 0; n < 27; ++n) {
        const ChunkPos p = plus(pos, offset_of(n));
        if (add) {
            ++lit_near[p];
        } else if (auto it = lit_near.find(p); it != lit_near.end()) {
            if (--it->second == 0) lit_near.erase(it);
        }
    }
}

// Only sets a flag when the chunk lies within 16 blocks of the sampled block on each axis. The
// sample is taken once at the end of the frame, however many chunks changed.
void BlockLight::camera_sample_check(ChunkPos pos) {
    if (!probe) return;
    const auto in = [](std::int32_t v, std::int32_t b) {
        return v >= voxel_core::chunk_coord_of(b - 16) && v <= voxel_core::chunk_coord_of(b + 16);
    };
    if (in(pos.x, probe->x) && in(pos.y, probe->y) && in(pos.z, probe->z)) probe_stale = true;
}

voxel_core::BlockPos camera_block(glm::vec3 t) {
    // Floor rather than truncation, so -0.5 falls in block -1 and not 0; coordinates beyond the
    // integer range are held at its ends.
    const auto f = [](float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); };
    return {f(t.x), f(t.y), f(t.z)};
}

// Takes the brightest level of each channel over the block and its six face neighbours, so a
// camera beside a light picks it up.
std::uint32_t sample_block_light(const ClientWorld& mirror, voxel_core::BlockPos b,
                                 voxel_core::light::LightFloodScratch& scratch) {
    static constexpr std::array<std::array<int, 3>, 7> CELLS{
        {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}}};
    // The pages' own flood of each chunk the seven cells fall in, so the sample equals the pages.
    std::vector<std::pair<ChunkPos, std::unique_ptr<LightPage>>> floods;
    std::array<unsigned, 4> best{};
    for (const auto& d : CELLS) {
        const voxel_core::BlockPos cell{b.x + d[0], b.y + d[1], b.z + d[2]};
        const ChunkPos c = voxel_core::chunk_pos_of(cell);
        auto flooded = std::find_if(floods.begin(), floods.end(), [&](const auto& f) { return f.first == c; });
        if (flooded == floods.end()) {
            std::unique_ptr<LightPage> page;
            if (auto it = mirror.chunks.find(c); it != mirror.chunks.end()) {
                page = std::make_unique<LightPage>();
                const auto nb = shared_neighbours(mirror, c);
                if (!voxel_core::light::flood_chunk_block_light(*it->second, raw(nb), scratch,
                                                                std::span<std::uint16_t, PAGE_CELLS>(*page)))
                    page.reset();
            }
            // A null page is recorded for a missing or dark chunk, so the other cells in that
            // chunk do not look it up or flood it again.
            floods.emplace_back(c, std::move(page));
            flooded = std::prev(floods.end());
        }
        if (!flooded->second) continue;
        const std::uint16_t v = (*flooded->second)[voxel_core::cell_index(voxel_core::local_pos_of(cell))];
        // A cell packs four 4-bit levels, lowest channel first: 0x00F3 gives 3 for channel 0 and
        // 15 for channel 1.
        for (unsigned ch = 0; ch < 4; ++ch) best[ch] = std::max(best[ch], (v >> (4 * ch)) & 15u);
    }
    // Widens each level to its own byte, so levels 3, 15, 0, 0 become 0x0F03.
    return best[0] | (best[1] << 8) | (best[2] << 16) | (best[3] << 24);
}

std::array<float, 3> block_light_color(float r, float g, float b, bool light_law) {
    std::array<float, 3> c{r, g, b};
    if (!light_law) {
        // Square law scaled to 12: level 15 gives 12 and 7.5 gives 3.
        for (float& v : c) v = 12.0f * (v / 15.0f) * (v / 15.0f);
        return c;
    }
    const float m = std::max(r, std::max(g, b));
    // Treats the strongest channel as a distance from the light: level 15 is distance 0 and a
    // factor of 12. The window w reaches 0 at distance 12, so a strongest level of 3 or less gives
    // black.
    const float d = 15.0f - m;
    const float q = d / 12.0f;
    const float w = std::clamp(1.0f - q * q * q * q, 0.0f, 1.0f);
    const float a = 12.0f * std::sqrt(0.5625f / (d * d + 0.5625f)) * w * w;
    for (float& v : c) {
        // Weaker channels fall off by their gap to the strongest. With levels 15 and 5, t is 1 and
        // 1/3, giving 12 and about 1.33. The clamp below brings a channel smoothly to 0 under
        // level 1.
        const float t = (v + 15.0f - m) / 15.0f;
        v = std::clamp(v, 0.0f, 1.0f) * a * t * t;
    }
    return c;
}

void run_light_pages(BlockLight& light, LightWrites& writes, const ClientWorld& mirror,
                     std::span<const ChunkEvent> events, const LightFrameInput& input, const LightEditing* edits) {
    light.run_start = Clock::now();
    light.latency_ms.clear();
    // Read before the list is cleared, so a frame that only empties it still counts as a change.
    const bool had_writes = !writes.writes.empty();
    for (LightWrite& w : writes.writes)
        if (w.kind == LightWrite::Page) recycle_page(std::move(w.data));
    writes.writes.clear();

    for (const ChunkEvent& ev : events) {
        if (ev.kind == ChunkEventKind::Unloaded) {
            light.pages.remove_chunk(ev.pos, writes);
            if (auto it = light.scan.entries.find(ev.pos); it != light.scan.entries.end()) {
                const bool lit = it->second.emitter_count > 0;
                light.scan.entries.erase(it);
                light.states.erase(ev.pos);
                // Only a chunk that had emitters was counted in lit_near, so only such a chunk
                // gives its counts back.
                if (lit) light.mark_neighbour_pages(ev.pos, false);
            }
            // Runs after the counts drop; neighbours left without light are still found through
            // their pages.
            light.mark_neighbours_dirty(ev.pos);
        } else if (ev.kind != ChunkEventKind::WaterChanged) {
            light.changed.push_back(ev.pos);
        }
    }
    // Sorted so that unique removes all repeats: several events for one chunk cost one scan.
    std::sort(light.changed.begin(), light.changed.end());
    light.changed.erase(std::unique(light.changed.begin(), light.changed.end()), light.changed.end());
    for (const ChunkPos& p : light.changed) {
        auto it = mirror.chunks.find(p);
        // A chunk may have changed and unloaded in the same batch of events.
        if (it == mirror.chunks.end()) continue;
        relight_block_light(light, writes, p, *it->second);
        // A chunk in edits->taken is still rescanned, but queues no floods around it; the edited
        // pages are applied just below.
        if (edits == nullptr || !edits->taken.contains(p)) light.mark_neighbours_dirty(p);
    }
    light.changed.clear();
    // After the rescans, because take_edited_page decides by the updated lit_near counts.
    if (edits != nullptr)
        for (const EditedPage& p : edits->pages)
            if (const HeldLight* held = edits->light.held(p.pos)) take_edited_page(light, writes, p, *held);

    if (should_reset(light, input)) reset_world(light, writes, mirror);

    std::optional<ChunkPos> centre;
    if (input.camera) {
        const voxel_core::BlockPos b = camera_block(*input.camera);
        centre = voxel_core::chunk_pos_of(b);
    }
    light.readmitted.clear();
    const bool moved = light.pages.set_centre(centre, light.readmitted);
    for (const ChunkPos& p : light.readmitted) {
        if (auto it = light.states.find(p); it != light.states.end()) {
            // Old stamps are dropped so that time spent out of range does not count as latency;
            // the mark below starts a new one.
            it->second.dirty_since.reset();
            it->second.next_dirty_since.reset();
        }
        light.mark_light_dirty(p);
    }

    light.job_ms = 0.0f;
    // Collecting before dispatching frees task slots for this frame's floods.
    light.jobs.collect([&](ChunkPos pos, LightJobResult r) {
        light.job_ms += r.ms;
        light.camera_sample_check(pos);
        auto it = light.states.find(pos);
        // The chunk has gone or changed since the flood began, so its result is dropped.
        if (it == light.states.end() || it->second.version != r.version) return;
        ChunkLightState& s = it->second;
        if (r.page && light.lit_near.contains(pos)) {
            // The new page replaces one not yet uploaded, so a single upload answers both changes
            // and the older stamp is the one to keep.
            if (light.pages.has_unsent_page(pos)) s.next_dirty_since.reset();
            light.pages.install_page(pos, std::move(r.page), writes);
        } else {
            s.dirty_since.reset();
            s.next_dirty_since.reset();
            light.pages.clear_page(pos, writes);
        }
    });

    if (centre) sort_nearest(light.dirty, *centre);
    for (const ChunkPos& p : light.dirty) {
        if (auto it = light.states.find(p); it != light.states.end()) it->second.queued = false;
        light.jobs.enqueue(p);
    }
    light.dirty.clear();
    // The waiting queue is sorted again only when the centre moves; new entries otherwise join at
    // the back.
    if (centre && moved) sort_nearest(light.jobs.queue(), *centre);

    // Holds back new floods while many finished pages still wait for upload.
    if (light.pages.unsent_count() < UNSENT_DISPATCH_LIMIT) {
        light.jobs.dispatch([&](ChunkPos pos, bool in_flight) -> JobDecision<LightJob> {
            auto state = light.states.find(pos);
            auto chunk = mirror.chunks.find(pos);
            if (state == light.states.end() || chunk == mirror.chunks.end()) return JobDecision<LightJob>::drop();
            // At most one flood per chunk runs at a time; this one goes to the back of the queue
            // and is tried again later.
            if (in_flight) return JobDecision<LightJob>::defer();
            // No light can reach the chunk, so its page is cleared here without a job.
            if (!light.lit_near.contains(pos)) {
                state->second.dirty_since.reset();
                state->second.next_dirty_since.reset();
                light.camera_sample_check(pos);
                light.pages.clear_page(pos, writes);
                return JobDecision<LightJob>::settle();
            }
            return JobDecision<LightJob>::submit({chunk->second, shared_neighbours(mirror, pos), state->second.version});
        });
    }

    const auto now = Clock::now();
    // Spreads uploads over frames. A slot with no owner or state still uses up one of the turns.
    for (std::size_t n = 0; n < UPLOADS_PER_FRAME; ++n) {
        const auto slot = light.pages.pop_upload(writes);
        if (!slot) break;
        const auto& owner = light.pages.owner(*slot);
        if (!owner) continue;
        auto it = light.states.find(*owner);
        if (it == light.states.end()) continue;
        ChunkLightState& s = it->second;
        if (s.dirty_since)
            light.latency_ms.push_back(static_cast<float>(std::chrono::duration<double, std::milli>(now - *s.dirty_since).count()));
        // The sent page settles the first stamp, and a change made while it waited becomes the
        // current one.
        s.dirty_since = std::exchange(s.next_dirty_since, std::nullopt);
    }
    // Set here but not cleared, so whoever reads the writes has to lower it.
    if (had_writes || !writes.writes.empty()) writes.changed = true;
    camera_sample(light, mirror, input.camera);
}

void build_light_pages(engine::World& world) {
    const auto begun = std::chrono::steady_clock::now();
    // Copied out because run_light_pages takes a contiguous span.
    std::vector<ChunkEvent> events;
    for (const ChunkEvent& ev : world.read<ChunkEvent>()) events.push_back(ev);
    LightFrameInput input;
    world.query<const visuals::Transform>().with<visuals::ChunkViewer>().each([&](const visuals::Transform& t) {
        // The first viewer found is the camera; others are ignored.
        if (!input.camera) input.camera = t.translation;
    });
    world.query<const game::protocol::PlayerState>().with<game::mirror::OwnPlayer>().each(
        [&](const game::protocol::PlayerState& s) { input.teleports = s.teleports; });
    // Without a transport the connection keeps its initial value.
    if (const auto* net = world.get_resource<game::net::NetClient>(); net != nullptr && net->transport)
        input.connection = static_cast<std::uint8_t>(net->transport->state());
    run_light_pages(world.resource_mut<BlockLight>(), world.resource_mut<LightWrites>(),
                    world.resource<ClientWorld>(), events, input, world.get_resource<LightEditing>());
    // The block light's main-thread share of the frame: the frame trace's light span.
    if (auto* spans = world.get_resource_mut<spans::FrameSpans>()) spans->spans[spans::SPAN_LIGHT] = std::chrono::steady_clock::now() - begun;
}

}  // namespace client::light
