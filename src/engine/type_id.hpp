#pragma once
// Dense per-type indices, so worlds can keep resources, components and message
// queues in plain vectors instead of hash maps.
#include <atomic>
#include <cstdint>
#include <string_view>

// Outside every namespace: inside one, the compiler drops that namespace from
// the names it prints.
template <typename T>
constexpr std::string_view engine_signature_of() {
    return __PRETTY_FUNCTION__;
}

namespace engine {

using TypeIndex = std::uint32_t;

namespace detail {
TypeIndex next_type_index();
}  // namespace detail

// Assigned on first use; stable for the life of the process.
template <typename T>
TypeIndex type_index() {
    static const TypeIndex index = detail::next_type_index();
    return index;
}

// The qualified name of T as the compiler spells it, for error messages.
template <typename T>
constexpr std::string_view type_name() {
    const std::string_view p = engine_signature_of<T>();
    const std::string_view key = "T = ";
    const auto start = p.find(key) + key.size();
    const auto end = p.find_first_of(";]", start);
    return p.substr(start, end - start);
}

}  // namespace engine
