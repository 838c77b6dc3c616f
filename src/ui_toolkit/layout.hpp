#pragma once
// Flex (one line, no wrap) and grid (column tracks auto, px and minmax(0, fr))
// layout over a plain tree. Deterministic, no GPU. Lengths are logical pixels.
//
// The tree keeps what it worked out between computes: a node marked dirty is
// laid out again with its ancestors, and every other node whose questions
// (the sizes it is given and, where it uses percentages, its parent's size)
// are the same as last time answers from what it remembered, its whole
// subtree untouched. The results equal a layout from scratch.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "ui_toolkit/style/style.hpp"

namespace ui_toolkit {

// Content size of a leaf (a text) for an optional available width.
struct Measured {
    glm::vec2 size{0.0f};
    float baseline = 0.0f;  // from the top of the content box
};
using MeasureFn = std::function<Measured(std::optional<float> available_width)>;

// An optional length in one float, NaN when absent, so that it travels in a
// register through the layout's many calls.
class MaybeLength {
public:
    constexpr MaybeLength() = default;
    constexpr MaybeLength(float v) : v_(v) {}
    constexpr MaybeLength(std::optional<float> v) : v_(v ? *v : NAN_LENGTH) {}
    constexpr explicit operator bool() const { return v_ == v_; }
    constexpr float operator*() const { return v_; }
    constexpr operator std::optional<float>() const { return *this ? std::optional<float>(v_) : std::nullopt; }
    friend constexpr bool operator==(MaybeLength a, MaybeLength b) { return a.v_ == b.v_ || (!a && !b); }

private:
    static constexpr float NAN_LENGTH = std::numeric_limits<float>::quiet_NaN();
    float v_ = NAN_LENGTH;
};

struct LayoutBox {
    glm::vec2 position{0.0f};  // top-left corner relative to the parent's border box
    glm::vec2 size{0.0f};
    Insets border, padding;
    glm::vec2 content_size{0.0f};
    float baseline = 0.0f;  // from the top of the border box
};

class LayoutTree {
public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

    std::uint32_t add(const Node* style, MeasureFn measure = {});
    void add_child(std::uint32_t parent, std::uint32_t child);
    void clear() { nodes_.clear(); }
    void reserve(std::size_t nodes) { nodes_.reserve(nodes); }
    std::size_t size() const { return nodes_.size(); }

    // The node's style or content changed: it and its ancestors are laid out
    // again at the next compute.
    void mark_dirty(std::uint32_t node);
    // The style's values are the ones the node was laid out with; only where they live moved.
    void set_style(std::uint32_t node, const Node* style) { nodes_[node].style = style; }
    // A new content measure: the node is dirty.
    void set_measure(std::uint32_t node, MeasureFn measure);

    // Lays out the subtree of root in a viewport of the given size.
    void compute(std::uint32_t root, glm::vec2 viewport);
    const LayoutBox& box(std::uint32_t node) const { return nodes_[node].box; }
    // How often the node's layout was worked out rather than remembered, since it was added.
    std::uint32_t runs(std::uint32_t node) const { return nodes_[node].runs; }
    // Counts the computes; a box of the node's subtree was written again after the compute
    // numbered `serial` exactly when changed_since says so.
    std::uint64_t serial() const { return serial_; }
    bool changed_since(std::uint32_t node, std::uint64_t serial) const { return nodes_[node].subtree_at > serial; }
    std::uint32_t parent(std::uint32_t node) const { return nodes_[node].parent; }

private:
    using Opt = MaybeLength;
    // The question a node was asked: the sizes it is given and its parent's inner size.
    struct Question {
        Opt w, h;
        glm::vec2 parent{0.0f};
    };
    struct Entry {
        const Node* style = nullptr;
        MeasureFn measure;
        std::vector<std::uint32_t> children;
        std::uint32_t parent = NONE;
        LayoutBox box;
        // Remembered measurements: a flex item is asked its basis, its cross
        // size and its baseline, then the same questions again, and after an
        // edit elsewhere all of them once more.
        struct Memo {
            bool valid = false;
            Question q;
            glm::vec2 size{0.0f};
            glm::vec2 content{0.0f};
            float baseline = 0.0f;
        };
        static constexpr std::uint8_t MEMOS = 4;
        Memo memo[MEMOS];
        std::uint8_t next_memo = 0;
        // The question of the last layout that placed the children; its box holds the answer.
        bool placed = false;
        Question placed_for;
        bool dirty = true;
        bool uses_percent = false;  // its answers depend on the parent's size
        Insets border, padding;     // resolved once where they do not
        std::uint32_t runs = 0;
        std::uint64_t subtree_at = 0;  // the compute that last wrote a box of its subtree
    };
    // The node's box, and its children's places, are written in this compute.
    void note_written(std::uint32_t node);
    bool same(const Entry& e, const Question& a, const Question& b) const;
    struct FlexItem {
        std::uint32_t node;
        float m_start, m_end, c_start, c_end;
        bool auto_m_start, auto_m_end, auto_c_start, auto_c_end;
        float basis, target, min_main, max_main, cross;
        bool frozen;
        AlignItems align;
        float baseline;
    };
    // The items of the flex containers being laid out, innermost last.
    std::vector<FlexItem> items_;
    struct Sized {
        glm::vec2 size;
        float baseline;
    };
    // A flex container's axes: main along its direction; the inner sizes the items resolve against.
    struct FlexAxes {
        bool row;
        Opt inner_w, inner_main, inner_cross;
        glm::vec2 parent;
    };
    // The stages of flex(): its in-flow children as items onto items_, their main sizes, their
    // cross sizes (giving the container's cross size and the deepest baseline), their places.
    void flex_items(const Entry& e, const FlexAxes& ax);
    void flex_main_sizes(std::span<FlexItem> items, float container_main, float used, float gaps) const;
    std::pair<float, float> flex_cross_sizes(std::span<FlexItem> items, const FlexAxes& ax);
    // Returns the first item's baseline; none without items.
    std::optional<float> flex_place(const Node& s, std::span<const FlexItem> items, const FlexAxes& ax,
                                    float container_main, float container_cross, float max_baseline, float gap,
                                    bool perform);
    // Size of the node's border box given optional known sizes; with perform set,
    // positions the children too.
    Sized layout(std::uint32_t n, Opt w, Opt h, glm::vec2 parent, bool perform);
    Sized flex(Entry& e, Opt inner_w, Opt inner_h, bool perform);
    Sized grid(Entry& e, Opt inner_w, Opt inner_h, bool perform);
    void place_absolute(Entry& e, glm::vec2 inner);

    std::vector<Entry> nodes_;
    glm::vec2 viewport_{0.0f};
    std::uint64_t serial_ = 0;
};

}  // namespace ui_toolkit
