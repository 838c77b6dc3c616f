#pragma once
// A JSON document that keeps what stored files need: member order, integers apart from floats,
// the full i64 and u64 range, and whether a float is meant as f32.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace base::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;  // in document order; keys are unique

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

std::string_view kind_name(Kind kind);

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <std::signed_integral T>
        requires(!std::same_as<T, char>)
    Value(T i) : v_(static_cast<std::int64_t>(i)) {}
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T u) : v_(static_cast<std::uint64_t>(u)) {}
    Value(double d) : v_(Float{d, static_cast<float>(d), false}) {}
    // Written back with f32 precision ("0.1", not "0.10000000149011612").
    Value(float f) : v_(Float{static_cast<double>(f), f, true}) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(json::Array a) : v_(std::move(a)) {}
    Value(json::Object o) : v_(std::move(o)) {}

    static Value array() { return Value(json::Array{}); }
    static Value object() { return Value(json::Object{}); }
    // A float read from text: `d` is its nearest double, `f` its nearest float.
    static Value parsed_float(double d, float f) {
        Value v;
        v.v_ = Float{d, f, false};
        return v;
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
    bool is_float() const { return kind() == Kind::Float; }
    bool is_number() const { return is_integer() || is_float(); }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }
    // True for a float built from a `float`, which the writer prints with f32 precision.
    bool is_f32() const;

    std::optional<bool> as_bool() const;
    // Integers only: a float such as 3.0 is not an integer. Empty when out of the type's range.
    std::optional<std::int64_t> as_i64() const;
    std::optional<std::uint64_t> as_u64() const;
    // Any number; an integer converts to the nearest value.
    std::optional<double> as_f64() const;
    // Any number whose nearest float is finite; read from text, rounded once from the text.
    std::optional<float> as_f32() const;

    const std::string* as_string() const { return std::get_if<std::string>(&v_); }
    const json::Array* as_array() const { return std::get_if<json::Array>(&v_); }
    json::Array* as_array() { return std::get_if<json::Array>(&v_); }
    const json::Object* as_object() const { return std::get_if<json::Object>(&v_); }
    json::Object* as_object() { return std::get_if<json::Object>(&v_); }

    // Member lookup; null when this is not an object or has no such key.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Sets a member of an object: replaces in place when the key exists, else appends.
    // A null value becomes an empty object first.
    Value& set(std::string key, Value value);
    // Appends to an array; a null value becomes an empty array first.
    Value& push_back(Value value);
    // Elements of an array or members of an object, else 0.
    std::size_t size() const;

    // RFC 6901 pointer ("" is the whole document, "/a/0/b~1c"); null when nothing is there.
    const Value* at_pointer(std::string_view pointer) const;

    // Integers compare by value whatever their signedness; an integer never equals a float;
    // floats compare as doubles.
    friend bool operator==(const Value& a, const Value& b);

private:
    struct Float {
        double d;
        float f;
        bool single;
    };
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, Float, std::string, json::Array,
                 json::Object>
        v_;
};

// Pointer reads with the reason in the error: NotFound for a missing value, Corrupt for a value
// of the wrong type, OutOfRange for a number that does not fit.
Result<const Value*> get(const Value& doc, std::string_view pointer);
Result<bool> get_bool(const Value& doc, std::string_view pointer);
Result<std::int64_t> get_i64(const Value& doc, std::string_view pointer);
Result<std::uint64_t> get_u64(const Value& doc, std::string_view pointer);
Result<double> get_f64(const Value& doc, std::string_view pointer);
Result<float> get_f32(const Value& doc, std::string_view pointer);
Result<std::string> get_string(const Value& doc, std::string_view pointer);
Result<const Array*> get_array(const Value& doc, std::string_view pointer);
Result<const Object*> get_object(const Value& doc, std::string_view pointer);

// Any integer type, range-checked.
template <std::integral T>
    requires(!std::same_as<T, bool>)
Result<T> get_int(const Value& doc, std::string_view pointer) {
    if constexpr (std::is_signed_v<T>) {
        auto v = get_i64(doc, pointer);
        if (!v) return std::unexpected(v.error());
        if (*v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) {
            return fail(ErrorKind::OutOfRange, std::string(pointer) + ": " + std::to_string(*v) +
                                                   " is out of range");
        }
        return static_cast<T>(*v);
    } else {
        auto v = get_u64(doc, pointer);
        if (!v) return std::unexpected(v.error());
        if (*v > std::numeric_limits<T>::max()) {
            return fail(ErrorKind::OutOfRange, std::string(pointer) + ": " + std::to_string(*v) +
                                                   " is out of range");
        }
        return static_cast<T>(*v);
    }
}

}  // namespace base::json
