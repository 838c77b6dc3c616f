#pragma once
// Per-type component storage: a sparse set. Components of one type sit in one
// dense array (fast iteration); a paged sparse array maps an entity index to
// its dense slot (fast lookup). Removal swaps the last slot into the hole.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/entity.hpp"
#include "engine/type_id.hpp"

namespace engine {

class World;

// Called with the world and the entity whose component was added, inserted or removed.
using ComponentHook = std::function<void(World&, Entity)>;

class StorageBase {
public:
    static constexpr std::uint32_t NPOS = 0xFFFFFFFFu;

    explicit StorageBase(std::string_view name) : name_(name) {}
    virtual ~StorageBase() = default;
    StorageBase(const StorageBase&) = delete;
    StorageBase& operator=(const StorageBase&) = delete;

    std::string_view name() const { return name_; }
    std::size_t size() const { return entities_.size(); }
    std::span<const Entity> entities() const { return entities_; }

    // Dense slot of the entity with this index, or NPOS.
    std::uint32_t position(std::uint32_t index) const {
        const std::size_t page = index >> PAGE_BITS;
        if (page >= pages_.size() || !pages_[page]) return NPOS;
        return pages_[page][index & PAGE_MASK];
    }
    bool contains(std::uint32_t index) const { return position(index) != NPOS; }

    Tick added_tick(std::uint32_t pos) const { return added_[pos]; }
    Tick changed_tick(std::uint32_t pos) const { return changed_[pos]; }
    void mark_changed(std::uint32_t pos, Tick tick) { changed_[pos] = tick; }

    // Removes the component of the entity with this index; false when it has none.
    virtual bool erase(std::uint32_t index) = 0;

    // Removals with their tick, kept for about two updates so every system sees them.
    std::span<const std::pair<Entity, Tick>> removed() const { return removed_; }
    void note_removed(Entity e, Tick tick) { removed_.emplace_back(e, tick); }
    void prune_removed(Tick older_than);

    std::deque<ComponentHook> on_add;     // first time the entity gets the component
    std::deque<ComponentHook> on_insert;  // every insert, replacing or not
    std::deque<ComponentHook> on_remove;  // before removal, despawn included
    // Companions added with this component when the entity lacks them.
    std::deque<std::pair<TypeIndex, ComponentHook>> required;

protected:
    static constexpr std::uint32_t PAGE_BITS = 12;
    static constexpr std::uint32_t PAGE_MASK = (1u << PAGE_BITS) - 1;

    std::uint32_t push_slot(Entity e, Tick tick);
    // Moves the last slot into `pos` and drops the last; the caller moves its data the same way.
    void pop_slot(std::uint32_t pos);
    void set_position(std::uint32_t index, std::uint32_t pos);

    std::vector<Entity> entities_;
    std::vector<Tick> added_;
    std::vector<Tick> changed_;

private:
    std::string_view name_;
    std::vector<std::unique_ptr<std::uint32_t[]>> pages_;
    std::vector<std::pair<Entity, Tick>> removed_;
};

template <typename T>
class Storage final : public StorageBase {
public:
    using StorageBase::StorageBase;

    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }

    T* get(std::uint32_t index) {
        const std::uint32_t pos = position(index);
        return pos == NPOS ? nullptr : &data_[pos];
    }
    const T* get(std::uint32_t index) const {
        const std::uint32_t pos = position(index);
        return pos == NPOS ? nullptr : &data_[pos];
    }

    // Adds or replaces; returns true when the entity did not have one before.
    bool put(Entity e, T&& value, Tick tick) {
        const std::uint32_t pos = position(e.index);
        if (pos != NPOS) {
            data_[pos] = std::move(value);
            changed_[pos] = tick;
            return false;
        }
        data_.push_back(std::move(value));
        push_slot(e, tick);
        return true;
    }

    std::optional<T> take(std::uint32_t index) {
        const std::uint32_t pos = position(index);
        if (pos == NPOS) return std::nullopt;
        std::optional<T> out(std::move(data_[pos]));
        remove_at(pos);
        return out;
    }

    bool erase(std::uint32_t index) override {
        const std::uint32_t pos = position(index);
        if (pos == NPOS) return false;
        remove_at(pos);
        return true;
    }

private:
    void remove_at(std::uint32_t pos) {
        if (pos + 1 != data_.size()) data_[pos] = std::move(data_.back());
        data_.pop_back();
        pop_slot(pos);
    }

    std::vector<T> data_;
};

}  // namespace engine
