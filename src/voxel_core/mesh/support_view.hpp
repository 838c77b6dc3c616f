#pragma once
// Drives support searches for the aimed block: decides when a new search is needed, hands out a
// prepared grid to run, and answers the aimed block from a finished search or from the overlay.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "voxel_core/chunk.hpp"
#include "voxel_core/mesh/support_search.hpp"

namespace voxel_core::mesh {

// The aimed block: position and block id.
struct SupportRequest {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint16_t block = 0;

    friend bool operator==(const SupportRequest&, const SupportRequest&) = default;
};

enum class SupportState : std::uint16_t { Anchored = 0, Counted = 1, Pending = 2 };

struct SupportAnswer {
    SupportState state = SupportState::Pending;
    std::uint16_t count = 0;
    std::uint32_t generation = 0;  // grows when a finished search answers the current request
};

// The displayed overlay's last grid, as the aimed-block search may read it.
struct SupportOverlayView {
    const SupportViewGrid* grid = nullptr;
    bool shown = false;
    std::uint32_t generation = 0;
};

// The grid builder and column-top requests the search leans on; they belong to the HUD and the
// client world.
class SupportGridSource {
public:
    virtual ~SupportGridSource() = default;
    // Copies the solid cells of the 32-block cube at `origin`, plus a one-block margin, into the grid.
    virtual void fill_occupancy(SupportViewGrid& grid, std::array<std::int32_t, 3> origin) = 0;
    // Whether the client holds column tops at all.
    virtual bool has_column_tops() const = 0;
    // Copies the known tops into the grid; false while a needed column's tops are missing.
    virtual bool fill_tops(SupportViewGrid& grid) = 0;
    // Requests the tops of chunk columns x0..x1, z0..z1 (inclusive).
    virtual void queue_column_tops(std::int32_t x0, std::int32_t x1, std::int32_t z0, std::int32_t z1) = 0;
};

// `Task` is the handle of a running search: `bool finished() const` and
// `std::pair<SupportViewGrid, SupportRequest> take()`.
template <class Task>
struct SupportViewRecord {
    std::optional<SupportRequest> current;
    bool wanted = false;
    SupportRequest wanted_request;
    SupportAnswer answer;
    bool region = false;
    std::array<std::int32_t, 3> region_target{};
    std::optional<SupportViewGrid> spare = SupportViewGrid{};
    std::optional<Task> task;
};

namespace detail {

inline void answer_from_grid(SupportAnswer& answer, const SupportViewGrid& g, const SupportRequest& at) {
    const std::int64_t dx = std::int64_t{at.x} - g.origin[0], dy = std::int64_t{at.y} - g.origin[1],
                       dz = std::int64_t{at.z} - g.origin[2];
    if (dx < 0 || dy < 0 || dz < 0 || dx >= g.size[0] || dy >= g.size[1] || dz >= g.size[2]) {
        answer.state = SupportState::Counted;
        answer.count = 0;
        return;
    }
    const std::uint32_t i = g.index(static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), static_cast<std::int32_t>(dz));
    if (g.is_anchored(i)) {
        answer.state = SupportState::Anchored;
        answer.count = 0;
        return;
    }
    answer.state = SupportState::Counted;
    answer.count = i < g.carried.size() ? g.carried[i] : std::uint16_t{0};
}

}  // namespace detail

// None, or a grid to complete and search, with the request it is for.
template <class Task>
std::optional<std::pair<SupportViewGrid, SupportRequest>> start_support_search(
    SupportViewRecord<Task>& rec, const std::optional<SupportRequest>& request, const SupportOverlayView& overlay,
    SupportGridSource& source) {
    if (!(request && rec.current && *request == *rec.current)) {
        if (!request && !rec.current) {
            return std::nullopt;
        }
        rec.current = request;
        rec.answer.state = SupportState::Pending;
        rec.wanted = request.has_value();
        if (!request) {
            return std::nullopt;
        }
        rec.wanted_request = *request;
    }
    const SupportRequest& cur = *rec.current;
    if (overlay.grid != nullptr && overlay.shown && overlay.generation != 0) {
        const SupportViewGrid& g = *overlay.grid;
        const std::int64_t off[3] = {std::int64_t{cur.x} - g.origin[0], std::int64_t{cur.y} - g.origin[1],
                                     std::int64_t{cur.z} - g.origin[2]};
        if (off[0] >= 1 && off[0] <= 62 && off[1] >= 1 && off[1] <= 62 && off[2] >= 1 && off[2] <= 62) {
            detail::answer_from_grid(rec.answer, g, cur);
            rec.wanted = false;
            return std::nullopt;
        }
    }
    if (rec.wanted && rec.spare) {
        const SupportRequest& w = rec.wanted_request;
        const std::array<std::int32_t, 3> target{w.x, w.y, w.z};
        if (!(rec.region && rec.region_target == target)) {
            rec.spare->origin = {w.x - 16, w.y - 16, w.z - 16};
            source.fill_occupancy(*rec.spare, rec.spare->origin);
            rec.region = true;
            rec.region_target = target;
        }
        if (source.has_column_tops()) {
            if (source.fill_tops(*rec.spare)) {
                rec.wanted = false;
                rec.region = false;
                std::pair<SupportViewGrid, SupportRequest> out{std::move(*rec.spare), w};
                rec.spare.reset();
                return out;
            }
            source.queue_column_tops(chunk_coord_of(w.x - 16), chunk_coord_of(w.x + 15), chunk_coord_of(w.z - 16),
                                     chunk_coord_of(w.z + 15));
        }
    }
    return std::nullopt;
}

// Collects a finished search: answers the current request when the keys match and keeps the grid.
template <class Task>
void poll_support_task(SupportViewRecord<Task>& rec) {
    if (!rec.task || !rec.task->finished()) {
        return;
    }
    auto [grid, key] = rec.task->take();
    rec.task.reset();
    if (rec.current && *rec.current == key) {
        detail::answer_from_grid(rec.answer, grid, key);
        rec.answer.generation += 1;
    }
    rec.spare = std::move(grid);
}

}  // namespace voxel_core::mesh
