/*
 * Turns a shader file and its includes into one text, and remembers for each line of it which file
 * and line it came from. Loading runs a fresh Expander over the top file, which pulls in quoted
 * includes depth first through the loader's read function and puts the defines after the #version
 * line. The file list and line origins travel with the source, so that a driver log about the
 * expanded text can later be rewritten to name the real files. Failures come back as results that
 * carry the chain of includes.
 */
#include "renderer/shader_loader.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "base/text.hpp"
#include "platform/fd.hpp"

namespace renderer {
namespace {

// Counts the top shader too: at most 16 files can be open at once.
constexpr int MAX_INCLUDE_DEPTH = 16;
// 4 MiB for each file read from disk, not for the expanded text.
constexpr std::size_t MAX_SHADER_BYTES = std::size_t{4} << 20;

// Names are joined to the loader's root, and an absolute path would replace that root. The ".."
// test goes by whole path parts, so "a..b.glsl" passes and "lib/../x.glsl" does not.
bool safe_name(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    for (const auto& part : std::filesystem::path(name)) {
        if (part == "..") return false;
    }
    return true;
}

// The name is pasted into a #define line, where a space or line break would change its meaning.
// "USE_2D" passes, "2D" does not.
bool valid_identifier(std::string_view s) {
    if (s.empty() || (s.front() >= '0' && s.front() <= '9')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// State of one expansion. Origins hold indices into files, included makes a file appear once, and
// stack holds the files now open, outermost first.
struct Expander {
    const ShaderLoader::ReadFn& read;
    std::vector<std::string> files;
    std::vector<SourceLine> origins;
    std::set<std::string> included;
    std::vector<std::string> stack;

    // Text is added only through here, so origins stays in step with the lines of out.
    void emit(std::string& out, std::string_view line, std::size_t file, int line_no) {
        out += line;
        out += '\n';
        origins.push_back({static_cast<std::uint32_t>(file), static_cast<std::uint32_t>(line_no)});
    }

    base::Status include(const std::string& name, std::string& out, const std::vector<ShaderDefine>* defines) {
        if (!safe_name(name)) return base::fail(base::ErrorKind::InvalidArgument, "shader name not allowed: " + name);
        // Must come before the included test: an open file is also in included, so a cycle would
        // otherwise pass silently as a repeat.
        if (std::find(stack.begin(), stack.end(), name) != stack.end())
            return base::fail(base::ErrorKind::InvalidArgument, "shader include cycle at " + name);
        // A repeated include adds nothing and succeeds, as if each file had an include guard.
        if (included.contains(name)) return {};
        if (static_cast<int>(stack.size()) >= MAX_INCLUDE_DEPTH)
            return base::fail(base::ErrorKind::InvalidArgument, "shader includes nested too deep at " + name);
        auto text = read(name);
        if (!text) return std::unexpected(text.error());
        included.insert(name);
        stack.push_back(name);
        // Taken before the push, so the top shader is file 0 and the others are numbered in the
        // order they are first opened.
        const std::size_t file_no = files.size();
        files.push_back(name);

        std::string_view rest = *text;
        int line_no = 0;
        // Only the top shader gets defines; included files pass null and need no #version.
        bool first = defines != nullptr;
        while (!rest.empty()) {
            const std::size_t nl = rest.find('\n');
            const std::string_view line = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
            ++line_no;
            const std::string_view t = base::trim(line);
            if (first) {
                // GLSL wants #version ahead of other code, so the defines can only go after it. A
                // blank line or comment above it is refused.
                if (!t.starts_with("#version"))
                    return base::fail(base::ErrorKind::InvalidArgument, name + ": the first line must be #version");
                emit(out, line, file_no, line_no);
                for (const ShaderDefine& d : *defines) {
                    if (!valid_identifier(d.name))
                        return base::fail(base::ErrorKind::InvalidArgument, "bad shader define name: " + d.name);
                    // Generated lines borrow the #version line's origin, so later lines still map
                    // correctly.
                    emit(out, "#define " + d.name + (d.value.empty() ? "" : " " + d.value), file_no, line_no);
                }
                first = false;
                continue;
            }
            if (t.starts_with("#include")) {
                std::string_view arg = base::trim(t.substr(8));
                if (arg.size() < 2 || arg.front() != '"' || arg.back() != '"')
                    return base::fail(base::ErrorKind::InvalidArgument,
                                      name + ":" + std::to_string(line_no) + ": expected #include \"file\"");
                const std::string child(arg.substr(1, arg.size() - 2));
                // The child's lines take the place of the #include line. On failure each level
                // adds its own file and line, innermost first.
                if (auto s = include(child, out, nullptr); !s) {
                    return base::fail(s.error().kind, s.error().message + " (included from " + name + ":" +
                                                          std::to_string(line_no) + ")");
                }
                continue;
            }
            emit(out, line, file_no, line_no);
        }
        // Still set only if the top file had no text at all, as the loop then never ran.
        if (first) return base::fail(base::ErrorKind::InvalidArgument, name + ": empty shader");
        stack.pop_back();
        return {};
    }
};

}  // namespace

ShaderLoader::ShaderLoader(std::filesystem::path root)
    : read_([root = std::move(root)](const std::string& name) -> base::Result<std::string> {
          return platform::read_file(root / name, MAX_SHADER_BYTES);
      }) {}

base::Result<ShaderLoader::Expanded> ShaderLoader::expand(const std::string& name,
                                                          const std::vector<ShaderDefine>& defines) const {
    // A new Expander per call keeps one shader's included files from being skipped in the next.
    Expander e{read_, {}, {}, {}, {}};
    std::string out;
    if (auto s = e.include(name, out, &defines); !s) return std::unexpected(s.error());
    return Expanded{std::move(out), std::move(e.files), std::move(e.origins)};
}

base::Result<ShaderSource> ShaderLoader::load(const std::string& name, ShaderStage stage,
                                              const std::vector<ShaderDefine>& defines) const {
    auto expanded = expand(name, defines);
    if (!expanded) return std::unexpected(expanded.error());
    std::string label = name;
    // Gives "a.frag [b.glsl, c.glsl]" for a shader with two includes, and the bare name for one
    // without.
    for (std::size_t i = 1; i < expanded->files.size(); ++i) label += (i == 1 ? " [" : ", ") + expanded->files[i];
    if (expanded->files.size() > 1) label += "]";
    return ShaderSource{stage, std::move(label), std::move(expanded->text), std::move(expanded->files),
                        std::move(expanded->origins)};
}

std::string name_log_sources(const std::string& log, const ShaderSource& source) {
    std::string out;
    std::string_view rest = log;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        // "0:12(3): ..." : source string 0, line 12 of the expanded text.
        const std::size_t colon = line.find(':');
        const std::size_t paren = line.find('(');
        bool named = false;
        // Leaves one to six characters for the line number, so std::stoul below cannot overflow.
        if (colon != std::string_view::npos && paren != std::string_view::npos && colon > 0 && paren > colon + 1 &&
            paren - colon < 8) {
            const std::string_view src = line.substr(0, colon), num = line.substr(colon + 1, paren - colon - 1);
            const auto all_digits = [](std::string_view v) {
                return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
            };
            if (src == "0" && all_digits(num)) {
                const std::size_t at = std::stoul(std::string(num));
                if (at >= 1 && at <= source.origins.size() && source.origins[at - 1].file < source.files.size()) {
                    const SourceLine& o = source.origins[at - 1];
                    out += source.files[o.file] + ":" + std::to_string(o.line);
                    out += line.substr(paren);
                    named = true;
                }
            }
        }
        if (!named) out += line;
        // A last line without a line break stays without one.
        if (nl != std::string_view::npos) out += '\n';
    }
    return out;
}

// Answers every name with the same minimal text, whatever the stage, and touches no disk. It
// starts with #version, as the expander demands.
ShaderLoader empty_program_loader() {
    return ShaderLoader([](const std::string&) -> base::Result<std::string> {
        return std::string("#version 450 core\nvoid main() {}\n");
    });
}

// Goes by the last extension and by exact case: "sky.vert" is a vertex shader, "sky.vert.glsl" is
// an error.
base::Result<ShaderStage> stage_of(const std::string& name) {
    const std::string ext = std::filesystem::path(name).extension().string();
    if (ext == ".vert") return ShaderStage::Vertex;
    if (ext == ".frag") return ShaderStage::Fragment;
    if (ext == ".comp") return ShaderStage::Compute;
    return base::fail(base::ErrorKind::InvalidArgument, "unknown shader stage of " + name);
}

}  // namespace renderer
