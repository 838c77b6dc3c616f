#pragma once
// Passes as named nodes run in an explicit order: stages run in turn, and
// within them each node may name nodes it must follow or precede; otherwise
// nodes keep the order they were added in. A plain name must be in the graph;
// an `_if_present` name orders against a node that a switched-off feature may
// leave out, and binds only when that node is there.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace renderer {

enum class Stage : std::uint8_t { Prepass, Main, EarlyPost, Post };

inline const char* stage_name(Stage s) {
    switch (s) {
        case Stage::Prepass: return "Prepass";
        case Stage::Main: return "Main";
        case Stage::EarlyPost: return "EarlyPost";
        case Stage::Post: return "Post";
    }
    return "Main";
}

struct NodeOrder {
    Stage stage = Stage::Main;
    std::vector<std::string> after;
    std::vector<std::string> before;
    std::vector<std::string> after_if_present;
    std::vector<std::string> before_if_present;
};

template <typename Context>
class RenderGraph {
public:
    using Run = std::function<void(Context&)>;
    // Whether a node runs for this context; a node that does not run leaves no span.
    using Active = std::function<bool(Context&)>;

    base::Status add(std::string name, Run run, std::vector<std::string> after = {}) {
        return add(std::move(name), std::move(run), NodeOrder{Stage::Main, std::move(after), {}});
    }

    base::Status add(std::string name, Run run, NodeOrder order, Active active = {}) {
        for (const Node& n : nodes_)
            if (n.name == name) return base::fail(base::ErrorKind::AlreadyExists, "render node " + name + " exists");
        nodes_.push_back({std::move(name), std::move(run), std::move(order), std::move(active)});
        order_.clear();
        return {};
    }

    bool contains(const std::string& name) const { return find(name) < nodes_.size(); }
    std::optional<Stage> stage_of(const std::string& name) const {
        const std::size_t i = find(name);
        return i < nodes_.size() ? std::optional<Stage>(nodes_[i].order.stage) : std::nullopt;
    }

    // The stable topological order; fails on an unknown name, or on a cycle
    // (an edge against the stage order is one).
    base::Result<std::vector<std::string>> order() const {
        std::vector<std::string> out;
        std::vector<bool> done(nodes_.size(), false);
        for (const Node& n : nodes_) {
            for (const std::string& a : n.order.after)
                if (find(a) == nodes_.size())
                    return base::fail(base::ErrorKind::NotFound, "render node " + n.name + " follows unknown " + a);
            for (const std::string& b : n.order.before)
                if (find(b) == nodes_.size())
                    return base::fail(base::ErrorKind::NotFound, "render node " + n.name + " precedes unknown " + b);
        }
        auto ready = [&](std::size_t i) {
            const Node& n = nodes_[i];
            for (const std::string& a : n.order.after)
                if (!done[find(a)]) return false;
            for (const std::string& a : n.order.after_if_present)
                if (const std::size_t j = find(a); j < nodes_.size() && j != i && !done[j]) return false;
            for (std::size_t j = 0; j < nodes_.size(); ++j) {
                if (done[j] || j == i) continue;
                if (nodes_[j].order.stage < n.order.stage) return false;
                for (const std::string& b : nodes_[j].order.before)
                    if (b == n.name) return false;
                for (const std::string& b : nodes_[j].order.before_if_present)
                    if (b == n.name) return false;
            }
            return true;
        };
        while (out.size() < nodes_.size()) {
            bool progressed = false;
            for (std::size_t i = 0; i < nodes_.size(); ++i) {
                if (done[i] || !ready(i)) continue;
                done[i] = true;
                out.push_back(nodes_[i].name);
                progressed = true;
                break;  // restart so earlier-added nodes go first
            }
            if (!progressed) return base::fail(base::ErrorKind::InvalidArgument, "render graph has a cycle");
        }
        return out;
    }

    base::Status run(Context& ctx, const std::function<void(const std::string&, bool begin)>& around = {}) {
        if (order_.empty() && !nodes_.empty()) {
            auto o = order();
            if (!o) return std::unexpected(o.error());
            for (const std::string& name : *o) order_.push_back(find(name));
        }
        for (std::size_t i : order_) {
            if (nodes_[i].active && !nodes_[i].active(ctx)) continue;
            if (around) around(nodes_[i].name, true);
            nodes_[i].run(ctx);
            if (around) around(nodes_[i].name, false);
        }
        return {};
    }

private:
    struct Node {
        std::string name;
        Run run;
        NodeOrder order;
        Active active;
    };
    std::size_t find(const std::string& name) const {
        for (std::size_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].name == name) return i;
        return nodes_.size();
    }
    std::vector<Node> nodes_;
    std::vector<std::size_t> order_;
};

}  // namespace renderer
