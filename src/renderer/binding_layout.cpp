/*
 * Turns requested binding numbers into points below the device's limit for their kind. Sorting the
 * requests first puts duplicates side by side and makes the layout independent of the order the
 * caller listed them in. Each kind then gets its own table of taken points, so a uniform and a
 * texture may share a point. The finished list feeds both the shader defines and the lookup by
 * number, which keeps shaders and bind calls in agreement.
 */
#include "renderer/binding_layout.hpp"

#include <algorithm>
#include <string>

namespace renderer {
namespace {

std::uint32_t limit_of(BindingKind kind, const DeviceLimits& limits) {
    switch (kind) {
        case BindingKind::Uniform: return limits.max_uniform_bindings;
        case BindingKind::Storage: return limits.max_storage_bindings;
        case BindingKind::Texture: return limits.max_texture_units;
    }
    return 0;
}

std::string_view kind_name(BindingKind kind) {
    switch (kind) {
        case BindingKind::Uniform: return "uniform";
        case BindingKind::Storage: return "storage";
        case BindingKind::Texture: return "texture";
    }
    return "binding";
}

}  // namespace

base::Result<std::vector<BindingAssignment>> assign_bindings(std::vector<BindingRequest> requests,
                                                             const DeviceLimits& limits) {
    std::sort(requests.begin(), requests.end(),
              [](const BindingRequest& a, const BindingRequest& b) { return a.number < b.number; });
    // Numbers must differ across kinds too: a uniform 5 and a texture 5 fail, since both would
    // become BINDING_5.
    for (std::size_t i = 1; i < requests.size(); ++i)
        if (requests[i].number == requests[i - 1].number)
            return base::fail(base::ErrorKind::InvalidArgument,
                              "binding " + std::to_string(requests[i].number) + " requested twice");
    std::vector<BindingAssignment> out;
    for (BindingKind kind : {BindingKind::Uniform, BindingKind::Storage, BindingKind::Texture}) {
        const std::uint32_t limit = limit_of(kind, limits);
        std::vector<bool> taken(limit, false);
        // With a limit of 15, uniform points 0 to 3 start out taken, so a request for uniform 2
        // moves to 4 or above. The min keeps the loop inside the table when the limit is below 4.
        const std::uint32_t reserved = kind == BindingKind::Uniform ? std::min(RESERVED_UNIFORM_POINTS, limit) : 0;
        for (std::uint32_t p = 0; p < reserved; ++p) taken[p] = true;
        std::vector<const BindingRequest*> moved;
        // First pass: numbers that fit keep themselves.
        for (const BindingRequest& r : requests) {
            if (r.kind != kind) continue;
            if (r.number < limit && !taken[r.number]) {
                taken[r.number] = true;
                out.push_back({r.number, kind, r.number});
            } else {
                moved.push_back(&r);
            }
        }
        // Runs only after the numbers that fit have their points, so a moved one cannot displace
        // them: uniforms 4, 110 and 117 with a limit of 15 get 4, 5 and 6.
        for (const BindingRequest* r : moved) {
            auto free = std::find(taken.begin(), taken.end(), false);
            if (free == taken.end())
                return base::fail(base::ErrorKind::OutOfRange, "no free " + std::string(kind_name(kind)) +
                                                                   " binding point for " + std::to_string(r->number) +
                                                                   " (limit " + std::to_string(limit) + ")");
            *free = true;
            out.push_back({r->number, kind, static_cast<std::uint32_t>(free - taken.begin())});
        }
    }
    // Until here the list is grouped by kind, with kept numbers before moved ones.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    return out;
}

std::vector<ShaderDefine> binding_defines(const std::vector<BindingAssignment>& assignments) {
    std::vector<ShaderDefine> out;
    for (const BindingAssignment& a : assignments)
        out.push_back({"BINDING_" + std::to_string(a.number), std::to_string(a.point)});
    return out;
}

std::optional<std::uint32_t> binding_point(const std::vector<BindingAssignment>& assignments, std::uint32_t number,
                                           BindingKind kind) {
    for (const BindingAssignment& a : assignments)
        if (a.number == number && a.kind == kind) return a.point;
    return std::nullopt;
}

}  // namespace renderer
