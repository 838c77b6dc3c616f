/*
 * Keeps a short sample history per path in a map; both methods look up a string_view without
 * building a string first.
 */
#include "renderer/diagnostics.hpp"

namespace renderer {

void Diagnostics::publish(std::string_view path, std::uint64_t frame_ns, double value) {
    auto it = paths_.find(path);
    if (it == paths_.end()) {
        it = paths_.emplace(std::string(path), std::vector<DiagnosticSample>{}).first;
        it->second.reserve(KEPT);
    }
    std::vector<DiagnosticSample>& kept = it->second;
    // Erasing the front moves the other seven down, so the samples stay ordered from oldest to
    // newest.
    if (kept.size() == KEPT) kept.erase(kept.begin());
    kept.push_back({frame_ns, value});
}

const std::vector<DiagnosticSample>* Diagnostics::samples(std::string_view path) const {
    const auto it = paths_.find(path);
    return it == paths_.end() ? nullptr : &it->second;
}

}  // namespace renderer
