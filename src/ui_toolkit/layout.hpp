#pragma once
// Flex (one line, no wrap) and grid (column tracks auto, px and minmax(0, fr))
// layout over a plain tree. Deterministic, no GPU. Lengths are logical pixels.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "ui_toolkit/style.hpp"

namespace ui_toolkit {

// Content size of a leaf (a text) for an optional available width.
struct Measured {
    glm::vec2 size{0.0f};
    float baseline = 0.0f;  // from the top of the content box
};
using MeasureFn = std::function<Measured(std::optional<float> available_width)>;

struct LayoutBox {
    glm::vec2 position{0.0f};  // top-left corner relative to the parent's border box
    glm::vec2 size{0.0f};
    Insets border, padding;
    glm::vec2 content_size{0.0f};
    float baseline = 0.0f;  // from the top of the border box
};

class LayoutTree {
public:
    std::uint32_t add(const Node* style, MeasureFn measure = {});
    void add_child(std::uint32_t parent, std::uint32_t child) { nodes_[parent].children.push_back(child); }
    void clear() { nodes_.clear(); }
    std::size_t size() const { return nodes_.size(); }

    // Lays out the subtree of root in a viewport of the given size.
    void compute(std::uint32_t root, glm::vec2 viewport);
    const LayoutBox& box(std::uint32_t node) const { return nodes_[node].box; }

private:
    struct Entry {
        const Node* style = nullptr;
        MeasureFn measure;
        std::vector<std::uint32_t> children;
        LayoutBox box;
        // Two remembered measurements: a flex item is asked its basis and its
        // cross size, and then the same questions again.
        struct Memo {
            bool valid = false;
            std::optional<float> w, h;
            glm::vec2 size{0.0f};
            float baseline = 0.0f;
        };
        Memo memo[2];
        std::uint8_t next_memo = 0;
    };
    struct Sized {
        glm::vec2 size;
        float baseline;
    };
    // Size of the node's border box given optional known sizes; with perform set,
    // positions the children too.
    Sized layout(std::uint32_t n, std::optional<float> w, std::optional<float> h, glm::vec2 parent, bool perform);
    Sized flex(Entry& e, std::optional<float> inner_w, std::optional<float> inner_h, bool perform);
    Sized grid(Entry& e, std::optional<float> inner_w, std::optional<float> inner_h, bool perform);
    void place_absolute(Entry& e, glm::vec2 inner);

    std::vector<Entry> nodes_;
    glm::vec2 viewport_{0.0f};
};

}  // namespace ui_toolkit
