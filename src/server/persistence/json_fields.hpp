#pragma once
// Strict reading of stored JSON records: exact keys, exact integer ranges, records given as an
// object or as an array of their fields, and bounded lists.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"

namespace server::persistence {

// Lists that grow with play stop here; one more entry is refused.
inline constexpr std::size_t MAX_LIST_ENTRIES = 1'048'576;

// Every failure is an invalid-data error.
inline std::unexpected<base::Error> data_error(std::string message) {
    return base::fail(base::ErrorKind::Corrupt, std::move(message));
}

std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
// "invalid type: <kind>, expected <what>"
std::string invalid_type(const base::json::Value& v, std::string_view expected);

// A record's fields in declaration order, each null when absent. An object may hold its fields in
// any order (unknown keys skipped, a repeat refused); an array holds them in order, at least
// `required` of them and never more than the record has.
base::Result<std::vector<const base::json::Value*>> record_fields(const base::json::Value& v,
                                                                   std::initializer_list<std::string_view> names,
                                                                   std::size_t required, std::string_view record);

base::Result<std::int64_t> read_i64(const base::json::Value& v, std::string_view field);
base::Result<std::uint64_t> read_u64(const base::json::Value& v, std::string_view field);
base::Result<double> read_f64(const base::json::Value& v, std::string_view field);
base::Result<float> read_f32(const base::json::Value& v, std::string_view field);
base::Result<bool> read_bool(const base::json::Value& v, std::string_view field);

template <typename T>
base::Result<T> read_int(const base::json::Value& v, std::string_view field) {
    if constexpr (std::is_signed_v<T>) {
        auto x = read_i64(v, field);
        if (!x) return std::unexpected(x.error());
        if (*x < std::numeric_limits<T>::min() || *x > std::numeric_limits<T>::max()) {
            return data_error("invalid value: integer `" + std::to_string(*x) + "` out of range for `" +
                              std::string(field) + "`");
        }
        return static_cast<T>(*x);
    } else {
        auto x = read_u64(v, field);
        if (!x) return std::unexpected(x.error());
        if (*x > std::numeric_limits<T>::max()) {
            return data_error("invalid value: integer `" + std::to_string(*x) + "` out of range for `" +
                              std::string(field) + "`");
        }
        return static_cast<T>(*x);
    }
}

// An array of exactly N signed 64-bit integers.
template <std::size_t N>
base::Result<std::array<std::int64_t, N>> read_i64_tuple(const base::json::Value& v, std::string_view field) {
    const auto* a = v.as_array();
    if (a == nullptr) return data_error(invalid_type(v, "an array of " + std::to_string(N) + " integers for `" +
                                                            std::string(field) + "`"));
    if (a->size() != N) {
        return data_error("invalid length " + std::to_string(a->size()) + ", expected " + std::to_string(N) +
                          " integers for `" + std::string(field) + "`");
    }
    std::array<std::int64_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto x = read_i64((*a)[i], field);
        if (!x) return std::unexpected(x.error());
        out[i] = *x;
    }
    return out;
}

// "<list> over 1048576 entries" once a list would take one entry past `cap`.
std::string over_entries(std::string_view list, std::size_t cap);

}  // namespace server::persistence
