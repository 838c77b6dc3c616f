/*
 * Measures GPU and CPU time per render node and publishes the totals a few frames later, so that
 * reading results need not stall the GPU. begin_frame opens a frame, and begin and end bracket
 * each node in it with timestamps or, when settling, with directly returned times. collect retires
 * frames from the oldest onward once their results have arrived, passes them to publish_frame and
 * releases their queries. Spans do not nest: end closes the latest span of the newest frame, so
 * each begin needs its end before the next begin.
 */
#include "renderer/gpu_timer.hpp"

#include <algorithm>

namespace renderer {

namespace {
// Once more than this many frames are queued, collect discards the oldest even if its results are
// still missing, which bounds the number of live queries.
constexpr std::size_t MAX_FRAMES_IN_FLIGHT = 4;

struct Sum {
    // A view into a name owned by the measurements or brackets, so a Sum must not outlive them.
    std::string_view name;
    std::uint64_t gpu_ns = 0, cpu_ns = 0, primitives = 0;
    bool counted = false;  // some member measured its primitives
};

void add_to(Sum& s, const NodeMeasurement& m) {
    s.gpu_ns += m.gpu_ns;
    s.cpu_ns += m.cpu_ns;
    // A missing count differs from a count of zero: a measured zero still sets counted and is
    // published.
    if (m.primitives) {
        s.primitives += *m.primitives;
        s.counted = true;
    }
}

double ms(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }

void publish_sum(Diagnostics& d, std::uint64_t stamp, const std::string& path, const Sum& s, bool top_level) {
    d.publish("render/" + path + "/elapsed_gpu", stamp, ms(s.gpu_ns));
    d.publish("render/" + path + "/elapsed_cpu", stamp, ms(s.cpu_ns));
    // Only top-level spans carry their clipper count, so a sum over them counts each primitive once.
    if (top_level && s.counted)
        d.publish("render/" + path + "/clipper_invocations", stamp, static_cast<double>(s.primitives));
}

// Builds the path by walking up the parents: c under b under a becomes "a/b/c". A parent name that
// matches no bracket ends the walk, leaving the path built so far.
std::string bracket_path(const std::vector<TimingBracket>& brackets, const TimingBracket& b) {
    std::string path = b.name;
    const TimingBracket* at = &b;
    // The step limit ends the walk even if parents form a loop, as when two brackets name each
    // other.
    for (std::size_t depth = 0; !at->parent.empty() && depth < brackets.size(); ++depth) {
        const auto parent = std::find_if(brackets.begin(), brackets.end(),
                                         [&](const TimingBracket& p) { return p.name == at->parent; });
        if (parent == brackets.end()) break;
        path = parent->name + "/" + path;
        at = &*parent;
    }
    return path;
}

}  // namespace

void publish_frame(Diagnostics& d, std::uint64_t stamp, const std::vector<NodeMeasurement>& nodes) {
    // A node drawn for several cameras is one pass of the frame.
    std::vector<Sum> per_node;
    // Sums by node name in first-seen order: a node taking 3 ms for one camera and 2 ms for
    // another is reported as 5 ms.
    for (const NodeMeasurement& m : nodes) {
        auto it = std::find_if(per_node.begin(), per_node.end(), [&](const Sum& s) { return s.name == m.node; });
        if (it == per_node.end()) it = per_node.insert(per_node.end(), Sum{m.node});
        add_to(*it, m);
    }
    for (const TimingBracket& b : d.brackets) {
        Sum sum{b.name};
        // A bracket none of whose passes ran publishes nothing, rather than a misleading zero.
        bool ran = false;
        for (const NodeMeasurement& m : nodes) {
            // Only passes listed in the bracket itself count; those of its child brackets are not
            // added automatically.
            if (std::find(b.passes.begin(), b.passes.end(), m.node) == b.passes.end()) continue;
            add_to(sum, m);
            ran = true;
        }
        if (ran) publish_sum(d, stamp, bracket_path(d.brackets, b), sum, b.parent.empty());
    }
    for (const Sum& s : per_node) {
        // A node loses its own entry only when a bracket marked as covering lists it. Listed in a
        // non-covering bracket, it appears both there and under its own name.
        const bool covered = std::any_of(d.brackets.begin(), d.brackets.end(), [&](const TimingBracket& b) {
            return b.covers && std::find(b.passes.begin(), b.passes.end(), s.name) != b.passes.end();
        });
        if (!covered) publish_sum(d, stamp, std::string(s.name), s, true);
    }
}

void GpuTimer::release_stamps(Device& device, const Span& s) {
    if (s.begin == 0) return;  // settled: no queries
    device.release_timestamp(s.begin);
    device.release_timestamp(s.end);
}

// The stamp comes from the steady clock, so it orders frames but is not a calendar time.
void GpuTimer::begin_frame() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    frames_.push_back({static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()), {}});
}

void GpuTimer::begin(Device& device, const std::string& node, bool primitives) {
    if (frames_.empty()) begin_frame();
    Span s{node};
    // In the settled case begin stays 0. That zero is the mark by which end, collect and
    // release_stamps recognise a span without timestamp queries.
    if (settling(device)) s.settled_begin = device.settle();
    else s.begin = device.write_timestamp();
    // Read after the opening settle or timestamp, so that step is not counted as the node's CPU
    // time; the closing one is.
    s.cpu_begin = std::chrono::steady_clock::now();
    if (primitives) s.primitives = device.begin_primitive_query();
    frames_.back().spans.push_back(std::move(s));
}

void GpuTimer::end(Device& device) {
    if (frames_.empty() || frames_.back().spans.empty()) return;
    Span& s = frames_.back().spans.back();
    device.end_primitive_query(s.primitives);
    // Follows the choice made in begin instead of asking settling again, so a change of mode
    // during a span cannot mix the two kinds of time.
    if (s.begin == 0) s.settled_end = device.settle();
    else s.end = device.write_timestamp();
    s.cpu_end = std::chrono::steady_clock::now();
}

void GpuTimer::collect(Device& device, Diagnostics* diagnostics) {
    while (!frames_.empty()) {
        // The newest frame is still being recorded.
        if (frames_.size() == 1) break;
        Frame& oldest = frames_.front();
        // True from the fifth queued frame on.
        const bool force = frames_.size() > MAX_FRAMES_IN_FLIGHT;
        GpuTimings t;
        std::vector<NodeMeasurement> measured;
        bool ready = true;
        for (const Span& s : oldest.spans) {
            auto a = s.begin != 0 ? device.timestamp_result(s.begin) : s.settled_begin;
            auto b = s.begin != 0 ? device.timestamp_result(s.end) : s.settled_end;
            std::optional<std::uint64_t> primitives;
            if (s.primitives != 0) {
                primitives = device.primitive_query_result(s.primitives);
                if (!primitives) ready = false;
            }
            // One missing result holds back the whole frame, so partial totals are never
            // published.
            if (!a || !b || !ready) {
                ready = false;
                break;
            }
            // An end before its begin counts as 0, since unsigned subtraction would wrap to a huge
            // time.
            const std::uint64_t gpu = *b >= *a ? *b - *a : 0;
            t.emplace_back(s.node, gpu);
            const auto cpu = std::chrono::duration_cast<std::chrono::nanoseconds>(s.cpu_end - s.cpu_begin).count();
            measured.push_back({s.node, gpu, cpu > 0 ? static_cast<std::uint64_t>(cpu) : 0, primitives});
        }
        // Stopping at the first unfinished frame keeps publication in frame order, even if a later
        // frame is already complete.
        if (!ready && !force) break;
        // A frame forced out unfinished is dropped silently, and latest_ keeps the timings of the
        // last complete one.
        if (ready) {
            if (diagnostics) publish_frame(*diagnostics, oldest.stamp_ns, measured);
            latest_ = std::move(t);
        }
        // Queries are released on both paths, whether the frame was published or dropped.
        for (const Span& s : oldest.spans) {
            release_stamps(device, s);
            device.release_primitive_query(s.primitives);
        }
        frames_.pop_front();
    }
}

// Gives back the queries of every queued frame, including the newest, without reading or
// publishing their results.
void GpuTimer::release(Device& device) {
    for (auto& f : frames_)
        for (const Span& s : f.spans) {
            release_stamps(device, s);
            device.release_primitive_query(s.primitives);
        }
    frames_.clear();
}

}  // namespace renderer
