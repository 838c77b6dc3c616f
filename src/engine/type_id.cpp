/*
 * Hands out type indices 0, 1, 2 from one counter.
 */
#include "engine/type_id.hpp"

namespace engine::detail {

TypeIndex next_type_index() {
    static std::atomic<TypeIndex> next{0};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace engine::detail
