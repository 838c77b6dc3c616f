#include "base/json/reader.hpp"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/writer.hpp"

namespace base::json {
namespace {

using nl = nlohmann::json;

// What the parser has pulled from the input so far, for positions of our own errors.
struct Tracker {
    const char* last = nullptr;  // last byte handed to the lexer
    bool at_eof = false;
};

// A pointer iterator that tells the tracker what the lexer reads.
class TrackingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* p, Tracker* t) : p_(p), t_(t) {}

    reference operator*() const {
        t_->last = p_;
        return *p_;
    }
    TrackingIterator& operator++() {
        ++p_;
        return *this;
    }
    TrackingIterator operator++(int) {
        auto old = *this;
        ++p_;
        return old;
    }
    friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
        if (a.p_ == b.p_ && a.t_ != nullptr) a.t_->at_eof = true;
        return a.p_ == b.p_;
    }

private:
    const char* p_ = nullptr;
    Tracker* t_ = nullptr;
};

struct Position {
    std::size_t line;
    std::size_t column;
};

Position position_of(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    Position p{1, 1};
    for (std::size_t i = 0; i < offset; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            ++p.line;
            p.column = 1;
        } else if ((b & 0xc0U) != 0x80U) {
            ++p.column;
        }
    }
    return p;
}

// nlohmann's messages repeat its own position prefix; keep only the reason.
std::string reason_of(const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    if (const auto col = what.find("column "); col != std::string_view::npos) {
        if (const auto colon = what.find(": ", col); colon != std::string_view::npos) {
            return std::string(what.substr(colon + 2));
        }
    }
    if (const auto bracket = what.find("] "); bracket != std::string_view::npos) {
        return std::string(what.substr(bracket + 2));
    }
    return std::string(what);
}

// Keys of one open object; a hash set only once the object is big enough to need it.
struct OpenObject {
    static constexpr std::size_t LINEAR_LIMIT = 16;
    std::unique_ptr<std::unordered_set<std::string>> keys;
};

class Builder {
public:
    Builder(std::string_view text, const Limits& limits, const Tracker& tracker)
        : text_(text), limits_(limits), tracker_(tracker) {}

    bool null() { return place(Value()) != nullptr; }
    bool boolean(bool b) { return place(Value(b)) != nullptr; }
    bool number_integer(nl::number_integer_t i) { return place(Value(static_cast<std::int64_t>(i))) != nullptr; }
    bool number_unsigned(nl::number_unsigned_t u) {
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
            return place(Value(static_cast<std::int64_t>(u))) != nullptr;
        }
        return place(Value(static_cast<std::uint64_t>(u))) != nullptr;
    }
    bool number_float(nl::number_float_t d, const nl::string_t& token) {
        // nlohmann falls back to a float for integers it cannot hold; that would lose digits.
        if (token.find_first_of(".eE") == std::string::npos) {
            return fail_at(number_start(token), ErrorKind::Corrupt, "integer out of range: " + token);
        }
        float f = 0.0F;
        const auto res = std::from_chars(token.data(), token.data() + token.size(), f);
        if (res.ec != std::errc()) {
            f = static_cast<float>(d);  // under- or overflow of f32 alone; as_f32 refuses the latter
        }
        return place(Value::parsed_float(d, f)) != nullptr;
    }
    bool string(nl::string_t& s) { return place(Value(std::move(s))) != nullptr; }
    bool binary(nl::binary_t& /*unused*/) {
        return fail_at(last_offset(), ErrorKind::Corrupt, "binary values are not JSON");
    }
    bool start_object(std::size_t /*unused*/) {
        if (!enter()) return false;
        Value* v = place(Value::object());
        if (v == nullptr) return false;
        stack_.push_back(v);
        objects_.emplace_back();
        return true;
    }
    bool key(nl::string_t& k) {
        Object& obj = *stack_.back()->as_object();
        OpenObject& open = objects_.back();
        bool duplicate = false;
        if (open.keys) {
            duplicate = !open.keys->insert(k).second;
        } else {
            for (const auto& m : obj) {
                if (m.first == k) {
                    duplicate = true;
                    break;
                }
            }
            if (!duplicate && obj.size() + 1 > OpenObject::LINEAR_LIMIT) {
                open.keys = std::make_unique<std::unordered_set<std::string>>();
                for (const auto& m : obj) open.keys->insert(m.first);
                open.keys->insert(k);
            }
        }
        if (duplicate) {
            // Written as a JSON string: the key's own line breaks and control characters stay
            // escapes, so a stored file cannot add lines to the log that reports it.
            return fail_at(key_start(), ErrorKind::Corrupt,
                           "duplicate key " + to_json_text(Value(std::move(k)), Style::compact()));
        }
        obj.emplace_back(std::move(k), Value());
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        objects_.pop_back();
        return true;
    }
    bool start_array(std::size_t /*unused*/) {
        if (!enter()) return false;
        Value* v = place(Value::array());
        if (v == nullptr) return false;
        stack_.push_back(v);
        objects_.emplace_back();
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        objects_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string& /*token*/, const nlohmann::detail::exception& ex) {
        // `position` counts bytes read, so the failing byte is the one before it.
        return fail_at(position > 0 ? position - 1 : 0, ErrorKind::Corrupt, reason_of(ex));
    }

    bool failed() const { return error_.has_value(); }
    ParseError take_error() { return std::move(*error_); }
    Value take_root() { return std::move(root_); }

private:
    bool enter() {
        if (stack_.size() >= limits_.max_depth) {
            return fail_at(last_offset(), ErrorKind::OutOfRange,
                           "nesting deeper than " + std::to_string(limits_.max_depth));
        }
        return true;
    }

    // Parents do not grow while a child is open, so the pointers on the stack stay valid.
    Value* place(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Value* top = stack_.back();
        if (auto* arr = top->as_array()) {
            arr->push_back(std::move(v));
            return &arr->back();
        }
        Value& slot = top->as_object()->back().second;
        slot = std::move(v);
        return &slot;
    }

    std::size_t last_offset() const {
        if (tracker_.at_eof || tracker_.last == nullptr) return text_.size();
        return static_cast<std::size_t>(tracker_.last - text_.data());
    }

    // The lexer stops on a key's closing quote; inside the key a quote only appears escaped, so the
    // opening quote is the nearest one before it with an even run of backslashes in front.
    std::size_t key_start() const {
        std::size_t close = last_offset();
        if (close >= text_.size()) return close;
        for (std::size_t p = close; p-- > 0;) {
            if (text_[p] != '"') continue;
            std::size_t backslashes = 0;
            while (backslashes < p && text_[p - 1 - backslashes] == '\\') ++backslashes;
            if (backslashes % 2 == 0) return p;
        }
        return close;
    }

    // The lexer has read one byte past a number unless the input ended there.
    std::size_t number_start(const std::string& token) const {
        const std::size_t end = last_offset();
        return end >= token.size() ? end - token.size() : 0;
    }

    bool fail_at(std::size_t offset, ErrorKind kind, std::string reason) {
        if (error_) return false;
        const Position p = position_of(text_, offset);
        error_ = ParseError{Error{kind, "line " + std::to_string(p.line) + ", column " + std::to_string(p.column) +
                                            ": " + reason},
                            p.line, p.column};
        return false;
    }

    std::string_view text_;
    const Limits& limits_;
    const Tracker& tracker_;
    Value root_;
    std::vector<Value*> stack_;
    std::vector<OpenObject> objects_;  // one per open container, so depth indexes both
    std::optional<ParseError> error_;
};

}  // namespace

std::expected<Value, ParseError> parse_with_position(std::string_view text, const Limits& limits) {
    if (text.size() > limits.max_bytes) {
        return std::unexpected(ParseError{Error{ErrorKind::OutOfRange, "document of " + std::to_string(text.size()) +
                                                                           " bytes is over the limit of " +
                                                                           std::to_string(limits.max_bytes)},
                                          0, 0});
    }
    Tracker tracker;
    Builder builder(text, limits, tracker);
    try {
        TrackingIterator first(text.data(), &tracker);
        TrackingIterator last(text.data() + text.size(), &tracker);
        const bool ok = nl::sax_parse(first, last, &builder, nl::input_format_t::json, /*strict=*/true,
                                      /*ignore_comments=*/false);
        if (builder.failed()) return std::unexpected(builder.take_error());
        if (!ok) {
            return std::unexpected(ParseError{Error{ErrorKind::Corrupt, "malformed JSON"}, 0, 0});
        }
    } catch (const std::exception& ex) {
        return std::unexpected(ParseError{Error{ErrorKind::Internal, std::string("JSON reader: ") + ex.what()}, 0, 0});
    }
    return builder.take_root();
}

Result<Value> parse(std::string_view text, const Limits& limits) {
    auto r = parse_with_position(text, limits);
    if (!r) return std::unexpected(std::move(r.error().error));
    return std::move(*r);
}

Result<Value> read_json_file(const std::filesystem::path& path, const Limits& limits) {
    const std::string name = path.string();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec) && !ec) {
            return fail(ErrorKind::NotFound, name + ": no such file");
        }
        return fail(ErrorKind::Io, name + ": cannot open");
    }
    // Read in chunks up to one past the limit, so a file that grows while read is still bounded.
    std::string text;
    std::vector<char> chunk(std::size_t{1} << 16);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        if (text.size() > limits.max_bytes) {
            return fail(ErrorKind::OutOfRange,
                        name + ": file is over the limit of " + std::to_string(limits.max_bytes) + " bytes");
        }
    }
    if (in.bad()) {
        return fail(ErrorKind::Io, name + ": read failed");
    }
    auto doc = parse(text, limits);
    if (!doc) {
        return fail(doc.error().kind, name + ": " + doc.error().message);
    }
    return doc;
}

}  // namespace base::json
