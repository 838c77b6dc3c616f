/*
 * Turns a survey result into JSON text in two stages: the builders make a tree of ReportValue,
 * then write_report_value walks the tree and appends to one string. Small helpers wrap numbers,
 * arrays and objects, and a default ReportValue stands for null. Objects are sorted maps, so the
 * order in which the builders name their fields has no effect on the text.
 */
#include "server/weather/survey/report.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace server::world_weather::survey {

namespace {

namespace wb = weather::survey::belts;

ReportValue num(double v) { return {v}; }
ReportValue arr(ReportArray a) { return {std::move(a)}; }
ReportValue obj(ReportObject o) { return {std::move(o)}; }
ReportValue pair(double a, double b) { return arr({num(a), num(b)}); }
ReportValue range(const wb::Range& r) { return pair(r.min, r.max); }
// Counts are written through double, which is exact up to 2^53.
double cnt(std::uint64_t v) { return static_cast<double>(v); }

void write_number(double v, std::string& out) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // From 1e15 on a double holds no fourth decimal; scaling it would only add error.
    double r = std::abs(v) < 1e15 ? std::round(v * 10000.0) / 10000.0 : v;
    // Negative zero also equals 0.0, so a value such as -0.00001, which rounds to -0, is written
    // as a plain 0.
    if (r == 0.0) r = 0.0;
    // The largest double takes 309 digits and a sign in fixed notation, and small values are
    // already rounded to four places, so every finite value fits and the result needs no error
    // check.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed);
    out.append(buf, res.ptr);
}

void write_string(const std::string& s, std::string& out) {
    out += '"';
    for (const char ch : s) {
        // Where char is signed, a byte from 0x80 up is negative and would pass for a control
        // character without this cast.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
        } else {
            out += ch;
        }
    }
    out += '"';
}

bool nested(const ReportValue& v) {
    return std::holds_alternative<ReportArray>(v.v) || std::holds_alternative<ReportObject>(v.v);
}

// The fields that belt rows and the global row have in common; both callers add their own keys to
// the returned map.
ReportObject shares_value(const wb::EventShares& s) {
    return {{"rain_share", num(s.rain_share)},
            {"events_per_day", num(s.events_per_day)},
            {"mean_event_min", num(s.mean_event_min)},
            {"showers_median_min", num(s.showers_median_min)},
            {"fronts_median_min", num(s.fronts_median_min)},
            {"storms_per_day", num(s.storms_per_day)}};
}

ReportValue belt_value(const wb::BeltRow& b) {
    ReportObject row = shares_value(b.shares);
    // A map's insert keeps an existing key, so a new name that repeats one from shares_value would
    // be dropped without notice.
    row.insert({{"t_level", num(b.t_level)}, {"m_level", num(b.m_level)}, {"cells", num(cnt(b.cells))}});
    return obj(std::move(row));
}

ReportValue global_value(const wb::GlobalRow& g) {
    ReportObject row = shares_value(g.shares);
    row.insert({{"area_cells", num(cnt(g.area_cells))},
                {"land_cells", num(cnt(g.land_cells))},
                {"showers", num(cnt(g.showers))},
                {"fronts", num(cnt(g.fronts))},
                {"rain_share_halves", pair(g.rain_share_halves[0], g.rain_share_halves[1])},
                {"moist_wet_share", num(g.moist_wet_share)},
                {"arid_share", num(g.arid_share)},
                {"moist_wet_cells", num(cnt(g.moist_wet_cells))},
                {"front_seen", num(g.front_seen)},
                {"shower_seen", num(g.shower_seen)},
                {"longest_spell_min", num(g.longest_spell_min)},
                {"ungated", num(cnt(g.ungated))},
                {"non_finite", num(cnt(g.non_finite))},
                {"evicted", num(cnt(g.evicted))},
                {"storms", obj({{"mature_top_y", range(g.mature_top_y)},
                                {"cg_per_min", range(g.cg_per_min)},
                                {"core_km", range(g.core_km)},
                                {"shower_top_y", num(g.shower_top_y)},
                                {"life_min", num(g.life_min)},
                                {"thunderstorms", num(cnt(g.thunderstorms))}})}});
    return obj(std::move(row));
}

// A role without a hit gives null. The walk is filled for state 1 alone, the state that carries a
// heading and an exit time, and is null otherwise.
ReportValue role_value(const std::optional<RoleHit>& hit) {
    if (!hit) return {};
    ReportValue walk;
    if (hit->state == 1) walk = obj({{"heading", num(hit->heading)}, {"exit_s", num(hit->exit_s)}});
    return obj({{"s", num(cnt(hit->s))}, {"x", num(hit->x)}, {"z", num(hit->z)}, {"walk", walk}});
}

}  // namespace

// Starts writing where the text ends, without leading spaces, so the caller must already have
// placed the key or the item's indent. The indent given is that of the line the value starts on;
// nested lines go two deeper.
void write_report_value(const ReportValue& value, std::string& out, std::size_t indent) {
    const std::string inner(indent + 2, ' ');
    const std::string outer(indent, ' ');
    if (std::holds_alternative<std::monostate>(value.v)) {
        out += "null";
    } else if (const bool* b = std::get_if<bool>(&value.v)) {
        out += *b ? "true" : "false";
    } else if (const double* d = std::get_if<double>(&value.v)) {
        write_number(*d, out);
    } else if (const std::string* s = std::get_if<std::string>(&value.v)) {
        write_string(*s, out);
    } else if (const ReportArray* a = std::get_if<ReportArray>(&value.v)) {
        // An array with no array or object inside stays on one line, as [1, 2]; a single nested
        // item puts every item on its own line. An empty array counts as flat and gives [].
        const bool flat = std::none_of(a->begin(), a->end(), nested);
        out += '[';
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (flat) {
                if (i) out += ", ";
            } else {
                if (i) out += ',';
                out += '\n';
                out += inner;
            }
            write_report_value((*a)[i], out, indent + 2);
        }
        if (!flat && !a->empty()) {
            out += '\n';
            out += outer;
        }
        out += ']';
    } else if (const ReportObject* o = std::get_if<ReportObject>(&value.v)) {
        out += '{';
        bool first = true;
        for (const auto& [key, v] : *o) {
            if (!first) out += ',';
            first = false;
            out += '\n';
            out += inner;
            write_string(key, out);
            out += ": ";
            write_report_value(v, out, indent + 2);
        }
        // Without this test an empty object would be split over two lines instead of closing as
        // {}.
        if (!o->empty()) {
            out += '\n';
            out += outer;
        }
        out += '}';
    }
}

ReportValue survey_report_value(const SurveyResult& r) {
    ReportArray belts;
    for (const auto& b : r.belts) belts.push_back(belt_value(b));
    ReportObject roles;
    // Names and hits are paired by index, so ROLE_NAMES must follow the order of the roles array.
    for (std::size_t i = 0; i < ROLE_COUNT; ++i) roles.emplace(std::string(ROLE_NAMES[i]), role_value(r.roles[i]));
    return obj({{"seed", num(r.params.seed)},
                {"centre", pair(r.params.centre_x, r.params.centre_z)},
                {"area_km", num(r.params.area_km)},
                {"hours", num(r.params.hours)},
                {"clock", obj({{"k0", num(r.params.k0)},
                               {"fraction", num(r.params.fraction)},
                               {"day_len_s", num(r.params.day_len_s)}})},
                {"belts", arr(std::move(belts))},
                {"global", global_value(r.global)},
                {"roles", obj(std::move(roles))}});
}

std::string survey_report_text(const SurveyResult& result) {
    std::string out;
    write_report_value(survey_report_value(result), out, 0);
    out += '\n';
    return out;
}

}  // namespace server::world_weather::survey
