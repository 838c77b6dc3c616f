/*
 * Checks the params of developer methods and words the refusals. A handler passes its params
 * through require_params_object, then reads single members from the Params it gets back; a failed
 * check returns a BridgeError, with offending values quoted through compact_json. Params only
 * points into the caller's JSON value, which therefore has to outlive it. check_expect_block uses
 * the same steps to compare a request with the running identity.
 */
#include "game/devbridge/params.hpp"

#include <algorithm>
#include <vector>

#include "base/json/writer.hpp"

namespace game::devbridge {

namespace {

// Calls itself once for each level of nesting. It sorts pointers to the members, so the value
// itself keeps its order and no member is copied. Byte order puts "Z" before "a".
void write_sorted(base::json::Writer& w, const base::json::Value& v) {
    if (const auto* object = v.as_object()) {
        std::vector<const base::json::Member*> members;
        members.reserve(object->size());
        for (const auto& m : *object) members.push_back(&m);
        std::stable_sort(members.begin(), members.end(),
                         [](const base::json::Member* a, const base::json::Member* b) { return a->first < b->first; });
        w.begin_object();
        for (const auto* m : members) {
            w.key(m->first);
            write_sorted(w, m->second);
        }
        w.end_object();
        return;
    }
    if (const auto* array = v.as_array()) {
        w.begin_array();
        for (const auto& e : *array) write_sorted(w, e);
        w.end_array();
        return;
    }
    w.value(v);
}

// Lists the names in the order the caller gave them: {"op", "expect"} reads "op, expect".
std::string allowed_text(Allowed allowed) {
    if (allowed.size() == 0) return "no params";
    std::string out;
    for (std::string_view name : allowed) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

}  // namespace

base::json::Value error_json(const BridgeError& error) {
    base::json::Value e = base::json::Value::object();
    e.set("code", error.code);
    e.set("message", error.message);
    return e;
}

std::string compact_json(const base::json::Value& value) {
    base::json::Style style = base::json::Style::compact();
    style.point_zero = true;  // a float stays a float for the reader: 1.0 is not 1
    base::json::Writer w(style);
    write_sorted(w, value);
    return w.finish();
}

std::expected<Params, BridgeError> require_params_object(const base::json::Value& params, Allowed allowed) {
    // A Params without an object finds nothing, so a method's required params are still refused
    // when they are read.
    if (params.is_null()) return Params(nullptr);
    const auto* object = params.as_object();
    if (!object) {
        return refuse(INVALID_PARAMS, "params must be a JSON object, got " + compact_json(params) +
                                          "; this method takes " + allowed_text(allowed));
    }
    // The smallest unknown key is kept, not the first one met, so the message does not depend on
    // the order of sending: {"z": 1, "b": 2} names b. The pointer stays good because `params` is
    // not changed here.
    const std::string* stranger = nullptr;
    for (const auto& [key, value] : *object) {
        if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
        if (!stranger || key < *stranger) stranger = &key;
    }
    if (stranger) {
        return refuse(INVALID_PARAMS, "unknown param `" + *stranger + "`; this method takes " + allowed_text(allowed));
    }
    return Params(&params);
}

// A missing member, another type, an empty string and one over 128 bytes all get the same refusal.
// The size counts bytes, so 65 characters of two bytes each are too long.
std::expected<std::string, BridgeError> read_text_param(const Params& params, std::string_view name) {
    const auto* v = params.find(name);
    const std::string* s = v ? v->as_string() : nullptr;
    if (!s || s->empty() || s->size() > 128) {
        return refuse(INVALID_PARAMS, std::string(name) + ": 1..128 characters required");
    }
    return *s;
}

// An explicit null counts as present and is refused; only a missing member reads as none. `unit`
// is joined straight onto "number", so it has to bring its own leading space.
std::expected<std::optional<float>, BridgeError> read_param(const Params& params, std::string_view name,
                                                             std::string_view unit) {
    const auto* v = params.find(name);
    if (!v) return std::optional<float>{};
    if (v->is_number()) {
        // A number beyond single precision, such as 1e39, gives no value here and falls through to
        // the refusal.
        if (auto f = v->as_f32()) return std::optional<float>{*f};
    }
    return refuse(INVALID_PARAMS, "`" + std::string(name) + "` must be a finite number" + std::string(unit) + ", got " +
                                      compact_json(*v));
}

std::optional<std::uint64_t> json_u64(const base::json::Value* value) {
    // The integer test comes first so that a float such as 1.0 is refused, not converted.
    if (!value || !value->is_integer()) return std::nullopt;
    return value->as_u64();
}

// A request without the block reads as an empty one and fails at the version test, so all three
// members are required. Unknown members give INVALID_PARAMS, while a missing or different value
// gives REFUSED. `null_value` is a local of the whole function because `block` may point to it.
std::expected<void, BridgeError> check_expect_block(const BridgeIdentity& identity, const base::json::Value* expect) {
    const base::json::Value null_value;
    auto block = require_params_object(expect ? *expect : null_value, {"api_version", "run_id", "world_generation"});
    if (!block) return std::unexpected(block.error());
    const auto api = json_u64(block->find("api_version"));
    if (!api || *api != API_VERSION) return refuse(REFUSED, "unsupported_api_version");
    const auto* run = block->find("run_id");
    const std::string* run_text = run ? run->as_string() : nullptr;
    if (!run_text || *run_text != identity.run_id) return refuse(REFUSED, "session_changed: process identity differs");
    const auto generation = json_u64(block->find("world_generation"));
    if (!generation || *generation != identity.world_generation) {
        return refuse(REFUSED, "session_changed: world generation differs");
    }
    return {};
}

}  // namespace game::devbridge
