/*
 * Holds the run-time side of a JSON tree: typed reads that convert only when the value fits, edits
 * that turn a null into a container, lookup by JSON pointer, and equality. The get_ functions at
 * the end are layered: each resolves its pointer through get, which calls at_pointer, then applies
 * the matching as_ accessor and turns an empty result into an error that starts with the pointer.
 * Lookups hand out pointers into the tree, not copies, so the tree must outlive them and not be
 * restructured while they are in use.
 */
#include "base/json/value.hpp"

#include <cassert>
#include <cmath>

namespace base::json {

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return "boolean";
        // Both storage forms of an integer share one name, so error messages don't reveal which
        // one a number landed in.
        case Kind::Int:
        case Kind::UInt: return "integer";
        case Kind::Float: return "float";
        case Kind::String: return "string";
        case Kind::Array: return "array";
        case Kind::Object: return "object";
    }
    return "unknown";
}

bool Value::is_f32() const {
    const auto* f = std::get_if<Float>(&v_);
    return f != nullptr && f->single;
}

std::optional<bool> Value::as_bool() const {
    if (const auto* b = std::get_if<bool>(&v_)) return *b;
    return std::nullopt;
}

// Works on the number, not its storage form: an unsigned 5 gives 5, while an unsigned 2^63 gives
// nothing.
std::optional<std::int64_t> Value::as_i64() const {
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
        if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(*u);
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
    if (const auto* i = std::get_if<std::int64_t>(&v_)) {
        // Without this check -1 would wrap to 2^64 - 1.
        if (*i >= 0) return static_cast<std::uint64_t>(*i);
    }
    return std::nullopt;
}

// Integers above 2^53 in magnitude may be rounded: 9007199254740993 comes back as
// 9007199254740992.
std::optional<double> Value::as_f64() const {
    if (const auto* f = std::get_if<Float>(&v_)) return f->d;
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
    return std::nullopt;
}

std::optional<float> Value::as_f32() const {
    float f = 0.0F;
    if (const auto* fl = std::get_if<Float>(&v_)) {
        // The reader parses this f32 from the number's own text; narrowing d instead would round
        // twice and could land on a neighbouring float.
        f = fl->f;
    } else if (const auto* i = std::get_if<std::int64_t>(&v_)) {
        f = static_cast<float>(*i);
    } else if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
        f = static_cast<float>(*u);
    } else {
        return std::nullopt;
    }
    // A literal such as 1e39 is finite as a double but overflows f32, so it is refused here.
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

// Scans linearly and returns the first match. A value that is not an object gives nullptr, just
// like a missing key.
const Value* Value::find(std::string_view key) const {
    const auto* obj = as_object();
    if (obj == nullptr) return nullptr;
    for (const auto& [k, v] : *obj) {
        if (k == key) return &v;
    }
    return nullptr;
}

Value* Value::find(std::string_view key) {
    // The cast only drops the const added for the call, as this overload runs on a non-const
    // value.
    return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

// The value must be null or an object. An existing key keeps its place and has its value replaced,
// so keys stay unique; a new key goes to the end. The returned reference can dangle once another
// member is added.
Value& Value::set(std::string key, Value value) {
    if (is_null()) v_ = json::Object{};
    auto* obj = as_object();
    assert(obj != nullptr && "set() on a value that is not an object");
    for (auto& [k, v] : *obj) {
        if (k == key) {
            v = std::move(value);
            return v;
        }
    }
    obj->emplace_back(std::move(key), std::move(value));
    return obj->back().second;
}

Value& Value::push_back(Value value) {
    if (is_null()) v_ = json::Array{};
    auto* arr = as_array();
    assert(arr != nullptr && "push_back() on a value that is not an array");
    arr->push_back(std::move(value));
    return arr->back();
}

// Strings and other scalars count as 0, as do empty containers.
std::size_t Value::size() const {
    if (const auto* a = as_array()) return a->size();
    if (const auto* o = as_object()) return o->size();
    return 0;
}

namespace {

// An array index token: "0" or digits without a leading zero.
std::optional<std::size_t> parse_index(std::string_view token) {
    // Nineteen digits reach at most 9999999999999999999, below 2^64, so the sum cannot wrap in a
    // 64-bit size_t. "0" passes; "01" and an empty token do not.
    if (token.empty() || token.size() > 19 || (token.size() > 1 && token[0] == '0')) return std::nullopt;
    std::size_t n = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
}

// Undoes "~1" -> "/" and "~0" -> "~"; any other "~" makes the pointer malformed.
std::optional<std::string> unescape_token(std::string_view token) {
    std::string out;
    out.reserve(token.size());
    // One pass from left to right, so "~01" becomes "~1" and not "/": the "~" just produced is
    // never looked at again.
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '~') {
            out.push_back(token[i]);
            continue;
        }
        if (i + 1 >= token.size()) return std::nullopt;
        if (token[i + 1] == '0') {
            out.push_back('~');
        } else if (token[i + 1] == '1') {
            out.push_back('/');
        } else {
            return std::nullopt;
        }
        ++i;
    }
    return out;
}

}  // namespace

// Walks one token per turn. For "/a/1" on {"a":[5,7]}, "a" leads to the array and "1" to 7. An
// empty pointer names this value itself; a scalar with tokens still to go gives nullptr.
const Value* Value::at_pointer(std::string_view pointer) const {
    const Value* cur = this;
    if (pointer.empty()) return cur;
    if (pointer[0] != '/') return nullptr;
    std::size_t pos = 1;
    while (true) {
        const std::size_t slash = pointer.find('/', pos);
        // Split before unescaping, so a "/" written as "~1" inside a key does not end the token.
        const std::string_view raw =
            pointer.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (const auto* arr = cur->as_array()) {
            const auto idx = parse_index(raw);
            if (!idx || *idx >= arr->size()) return nullptr;
            cur = &(*arr)[*idx];
        } else if (cur->is_object()) {
            const auto key = unescape_token(raw);
            if (!key) return nullptr;
            cur = cur->find(*key);
            if (cur == nullptr) return nullptr;
        } else {
            return nullptr;
        }
        // Tested after the step, so the last token is also resolved, even an empty one as in
        // "/a/".
        if (slash == std::string_view::npos) return cur;
        pos = slash + 1;
    }
}

bool operator==(const Value& a, const Value& b) {
    // Integers compare by number across both storage forms, so a signed 5 equals an unsigned 5. An
    // integer and a float never match: 3 differs from 3.0.
    if (a.is_integer() && b.is_integer()) {
        if (a.kind() == Kind::Int && b.kind() == Kind::Int) {
            return std::get<std::int64_t>(a.v_) == std::get<std::int64_t>(b.v_);
        }
        // A negative value never equals an unsigned one.
        const auto au = a.as_u64();
        const auto bu = b.as_u64();
        return au && bu && *au == *bu;
    }
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        // Only the double counts; the f32 and the single flag are ignored.
        case Kind::Float: return std::get<Value::Float>(a.v_).d == std::get<Value::Float>(b.v_).d;
        case Kind::Bool: return std::get<bool>(a.v_) == std::get<bool>(b.v_);
        case Kind::String: return std::get<std::string>(a.v_) == std::get<std::string>(b.v_);
        case Kind::Array: return std::get<json::Array>(a.v_) == std::get<json::Array>(b.v_);
        // Members compare in order, so the same keys in another order make objects unequal.
        case Kind::Object: return std::get<json::Object>(a.v_) == std::get<json::Object>(b.v_);
        // Only null gets here, integers having been settled above.
        default: return true;
    }
}

Result<const Value*> get(const Value& doc, std::string_view pointer) {
    const Value* v = doc.at_pointer(pointer);
    if (v == nullptr) {
        return fail(ErrorKind::NotFound, std::string(pointer) + ": no such value");
    }
    return v;
}

namespace {

std::unexpected<Error> wrong_type(std::string_view pointer, std::string_view want, const Value& got) {
    return fail(ErrorKind::Corrupt, std::string(pointer) + ": expected " + std::string(want) + ", found " +
                                        std::string(kind_name(got.kind())));
}

}  // namespace

Result<bool> get_bool(const Value& doc, std::string_view pointer) {
    auto v = get(doc, pointer);
    if (!v) return std::unexpected(v.error());
    if (auto b = (*v)->as_bool()) return *b;
    return wrong_type(pointer, "boolean", **v);
}

Result<std::int64_t> get_i64(const Value& doc, std::string_view pointer) {
    auto v = get(doc, pointer);
    if (!v) return std::unexpected(v.error());
    // Checking the type first leaves range as the only reason for the conversion to fail: 3.0 is
    // Corrupt, an unsigned 2^63 is OutOfRange.
    if (!(*v)->is_integer()) return wrong_type(pointer, "integer", **v);
    if (auto i = (*v)->as_i64()) return *i;
    return fail(ErrorKind::OutOfRange, std::string(pointer) + ": integer out of range");
}

Result<std::uint64_t> get_u64(const Value& doc, std::string_view pointer) {
    auto v = get(doc, pointer);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_integer()) return wrong_type(pointer, "integer", **v);
    if (auto u = (*v)->as_u64()) return *u;
    return fail(ErrorKind::OutOfRange, std::string(pointer) + ": integer out of range");
}

Result<double> get_f64(const Value& doc, std::string_view pointer) {
    auto v = get(doc, pointer);
    if (!v) return std::unexpected(v.error());
    // Every number converts to a double, so an empty result can only mean a wrong type and no
    // range error is needed.
    if (auto d = (*v)->as_f64()) return *d;
    return wrong_type(pointer, "number", **v);
}

Result<float> get_f32(const Value& doc, std::string_view pointer) {
    auto v = get(doc, pointer);
    if (!v) return std::unexpected(v.error());
    // as_f32 returns nothing both for a non-number and for an overflow; this test tells the two
    // apart.
    if (!(*v)->is_number()) return wrong_type(pointer, "number", **v);
    if (auto f = (*v)->as_f32()) return *f;
    return fail(ErrorKind::OutOfRange, std::string(pointer) + ": number out of f32 range");
}

Result<std::string> get_string(const Value& doc, std::string_view pointer) {
    auto v = get(doc, pointer);
    if (!v) return std::unexpected(v.error());
    // Copies the text, so unlike the array and object getters the result does not depend on doc
    // staying alive.
    if (const auto* s = (*v)->as_string()) return *s;
    return wrong_type(pointer, "string", **v);
}

// On success the pointer is never null and refers to storage inside doc.
Result<const Array*> get_array(const Value& doc, std::string_view pointer) {
    auto v = get(doc, pointer);
    if (!v) return std::unexpected(v.error());
    if (const auto* a = (*v)->as_array()) return a;
    return wrong_type(pointer, "array", **v);
}

Result<const Object*> get_object(const Value& doc, std::string_view pointer) {
    auto v = get(doc, pointer);
    if (!v) return std::unexpected(v.error());
    if (const auto* o = (*v)->as_object()) return o;
    return wrong_type(pointer, "object", **v);
}

}  // namespace base::json
