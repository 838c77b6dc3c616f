#pragma once
// What the pass executor measured, by path: "render/<pass>/elapsed_gpu", "…/elapsed_cpu" (both
// milliseconds) and "…/clipper_invocations", each sample stamped with the frame it belongs to.
// Frames are read back a few frames late, so the newest stamp trails the frame being drawn.
// One store is shared by the renderer that writes it and the code that reads it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace renderer {

struct DiagnosticSample {
    std::uint64_t frame_ns = 0;  // the frame's stamp: monotonic nanoseconds at its draw
    double value = 0.0;
};

// A span over passes the executor times as one: the sum of its member passes. With a parent it
// is published under the parent's path. A covering bracket stands for its passes, which are then
// not published on their own; any other bracket is an extra span beside them.
struct TimingBracket {
    std::string name;
    std::string parent;
    std::vector<std::string> passes;
    bool covers = true;
};

class Diagnostics {
public:
    static constexpr std::size_t KEPT = 8;  // samples kept per path, the newest last
    static constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

    // Appends a sample; a path's oldest samples make room once it holds KEPT.
    void publish(std::string_view path, std::uint64_t frame_ns, double value);
    template <typename F>
    void each(F&& fn) const {
        for (const auto& [path, samples] : paths_) fn(std::string_view(path), samples);
    }
    const std::vector<DiagnosticSample>* samples(std::string_view path) const;
    bool empty() const { return paths_.empty(); }

    // The draw items of the last frame drawn and the device's live bytes after it; NONE until
    // a frame has been drawn (or the device does not count its bytes).
    std::atomic<std::uint64_t> draw_items{NONE};
    std::atomic<std::uint64_t> allocated_bytes{NONE};

    // Whether the executor publishes its pass times (and counts clipper input) at all.
    bool record_passes = false;
    // Asked for once: the executor then fingerprints its pass order at the next frame.
    bool want_graph_hash = false;
    std::optional<std::pair<std::uint64_t, std::size_t>> graph_hash;  // FNV-1a 64, passes hashed

    std::vector<TimingBracket> brackets;

private:
    std::map<std::string, std::vector<DiagnosticSample>, std::less<>> paths_;
};

}  // namespace renderer
