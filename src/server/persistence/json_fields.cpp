/*
 * Turns parsed JSON values into checked numbers, booleans and record slots, and words the errors
 * for those that do not fit. A caller passes a record to record_fields, gets one pointer per
 * declared name, and hands each present pointer to a typed reader along with the field name for
 * the message. The text builders at the top are shared by those readers and by the level code, so
 * wording stays the same across both. No state is kept between calls.
 */
#include "server/persistence/json_fields.hpp"

namespace server::persistence {

namespace json = base::json;

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string duplicate_field(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

std::string invalid_type(const json::Value& v, std::string_view expected) {
    std::string got;
    switch (v.kind()) {
        case json::Kind::Null: got = "null"; break;
        // as_bool returns an optional; the kind is already known to be Bool here, so the fallback
        // only satisfies the type.
        case json::Kind::Bool: got = v.as_bool().value_or(false) ? "boolean `true`" : "boolean `false`"; break;
        case json::Kind::Int:
        case json::Kind::UInt: got = "integer"; break;
        case json::Kind::Float: got = "floating point"; break;
        case json::Kind::String: got = "string"; break;
        case json::Kind::Array: got = "sequence"; break;
        case json::Kind::Object: got = "map"; break;
    }
    return "invalid type: " + got + ", expected " + std::string(expected);
}

std::string over_entries(std::string_view list, std::size_t cap) {
    return std::string(list) + " over " + std::to_string(cap) + " entries";
}

// The slots point into `v`, so `v` must outlive the returned vector. `required` is enforced for
// the array form only: an object lacking a needed field still succeeds with a null slot, and the
// caller has to test for it.
base::Result<std::vector<const json::Value*>> record_fields(const json::Value& v,
                                                             std::initializer_list<std::string_view> names,
                                                             std::size_t required, std::string_view record) {
    std::vector<const json::Value*> slots(names.size(), nullptr);
    if (const auto* obj = v.as_object()) {
        for (const auto& [key, value] : *obj) {
            std::size_t i = 0;
            for (const auto name : names) {
                if (name == key) break;
                ++i;
            }
            // The search ran past the last name, so the key is unknown. Skipping it also keeps
            // slots[i] in bounds.
            if (i == names.size()) continue;
            if (slots[i] != nullptr) return data_error(duplicate_field(key));
            slots[i] = &value;
        }
        return slots;
    }
    if (const auto* arr = v.as_array()) {
        if (arr->size() < required || arr->size() > names.size()) {
            // With 3 required out of 4 names, an array of 5 reads "invalid length 5, expected 3 to
            // 4 elements"; when all are required, a single number is shown.
            return data_error("invalid length " + std::to_string(arr->size()) + ", expected " +
                              (required == names.size() ? std::to_string(required)
                                                        : std::to_string(required) + " to " +
                                                              std::to_string(names.size())) +
                              " elements for " + std::string(record));
        }
        // A shorter array leaves the trailing slots null, so optional fields must come last in
        // `names`.
        for (std::size_t i = 0; i < arr->size(); ++i) slots[i] = &(*arr)[i];
        return slots;
    }
    return data_error(invalid_type(v, std::string(record)));
}

base::Result<std::int64_t> read_i64(const json::Value& v, std::string_view field) {
    if (!v.is_integer()) return data_error(invalid_type(v, "i64 for `" + std::string(field) + "`"));
    auto x = v.as_i64();
    if (!x) {
        // An integer that does not fit i64 here lies above its maximum, so the unsigned view can
        // print it: 9223372036854775808 appears in full.
        return data_error("invalid value: integer `" + std::to_string(v.as_u64().value_or(0)) +
                          "` out of range for `" + std::string(field) + "`");
    }
    return *x;
}

base::Result<std::uint64_t> read_u64(const json::Value& v, std::string_view field) {
    if (!v.is_integer()) return data_error(invalid_type(v, "an unsigned integer for `" + std::string(field) + "`"));
    auto x = v.as_u64();
    if (!x) {
        // The mirror case: the integer is negative, so the signed view supplies the digits, as in
        // `-5`.
        return data_error("invalid value: integer `" + std::to_string(v.as_i64().value_or(0)) +
                          "`, expected an unsigned integer for `" + std::string(field) + "`");
    }
    return *x;
}

base::Result<double> read_f64(const json::Value& v, std::string_view field) {
    auto x = v.is_number() ? v.as_f64() : std::nullopt;
    if (!x) return data_error(invalid_type(v, "f64 for `" + std::string(field) + "`"));
    return *x;
}

base::Result<float> read_f32(const json::Value& v, std::string_view field) {
    if (!v.is_number()) return data_error(invalid_type(v, "f32 for `" + std::string(field) + "`"));
    auto x = v.as_f32();
    // Kept apart from the type error, so a number too large for a float is not reported as the
    // wrong kind.
    if (!x) return data_error("invalid value: number out of range for f32 `" + std::string(field) + "`");
    return *x;
}

base::Result<bool> read_bool(const json::Value& v, std::string_view field) {
    auto x = v.as_bool();
    if (!x) return data_error(invalid_type(v, "a boolean for `" + std::string(field) + "`"));
    return *x;
}

}  // namespace server::persistence
