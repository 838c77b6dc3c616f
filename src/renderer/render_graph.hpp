#pragma once
// Passes as named nodes run in an explicit order: each node may name nodes it
// must follow; otherwise nodes keep the order they were added in.
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace renderer {

template <typename Context>
class RenderGraph {
public:
    using Run = std::function<void(Context&)>;

    base::Status add(std::string name, Run run, std::vector<std::string> after = {}) {
        for (const Node& n : nodes_)
            if (n.name == name) return base::fail(base::ErrorKind::AlreadyExists, "render node " + name + " exists");
        nodes_.push_back({std::move(name), std::move(run), std::move(after)});
        order_.clear();
        return {};
    }

    // The stable topological order; fails on an unknown name or a cycle.
    base::Result<std::vector<std::string>> order() const {
        std::vector<std::string> out;
        std::vector<bool> done(nodes_.size(), false);
        for (const Node& n : nodes_)
            for (const std::string& a : n.after)
                if (find(a) == nodes_.size())
                    return base::fail(base::ErrorKind::NotFound, "render node " + n.name + " follows unknown " + a);
        while (out.size() < nodes_.size()) {
            bool progressed = false;
            for (std::size_t i = 0; i < nodes_.size(); ++i) {
                if (done[i]) continue;
                bool ready = true;
                for (const std::string& a : nodes_[i].after) ready = ready && done[find(a)];
                if (!ready) continue;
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
        std::vector<std::string> after;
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
