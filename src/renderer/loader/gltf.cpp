#include "renderer/loader/gltf.hpp"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "renderer/image/png.hpp"
#include "renderer/skinning/skinning.hpp"

namespace renderer::loader {
namespace {

using base::ErrorKind;

// Refuses every file a document names: a model is one self-contained file.
bool no_file(const std::string&, void*) { return false; }
std::string same_path(const std::string& p, void*) { return p; }
bool no_read(std::vector<unsigned char>*, std::string* err, const std::string& path, void*) {
    if (err) *err += "external file refused: " + path + "\n";
    return false;
}
bool no_write(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err) *err += "writing refused\n";
    return false;
}

bool decode_png_into(tinygltf::Image* image, std::span<const std::uint8_t> bytes, std::string* err) {
    auto decoded = image::decode_png(bytes);
    if (!decoded) {
        if (err) *err += "image '" + image->name + "': " + decoded.error().message + "\n";
        return false;
    }
    image->width = static_cast<int>(decoded->width);
    image->height = static_cast<int>(decoded->height);
    image->component = 4;
    image->bits = 8;
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    image->image = std::move(decoded->pixels);
    return true;
}

// What the reading of one document may make in all, its images' pixels, its meshes' vertices and
// indices, its clips' keys and its skins' matrices together: far more than any model of the game.
// The sizes are taken from the file before anything is made, so a few kilobytes that claim more
// (an accessor without data, read as zeros, under a thousand primitives; one small picture that
// inflates large, named by a hundred images) are refused instead of taking the memory.
constexpr std::uint64_t MAX_DOCUMENT_MADE_BYTES = std::uint64_t{1} << 30;
constexpr std::string_view MADE_TOO_MUCH = "the file makes more than the 1 GiB a model may hold";

struct Budget {
    std::uint64_t left = MAX_DOCUMENT_MADE_BYTES;
    bool take(std::uint64_t bytes) {
        if (bytes > left) return false;
        left -= bytes;
        return true;
    }
};

// The pixel bytes a PNG's header claims (0 for what is no PNG, which its decoding refuses).
std::uint64_t png_bytes(std::span<const std::uint8_t> b) {
    constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() < 24 || std::memcmp(b.data(), SIGNATURE, 8) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return 0;
    const auto be32 = [&](std::size_t at) {
        return std::uint64_t{b[at]} << 24 | std::uint64_t{b[at + 1]} << 16 | std::uint64_t{b[at + 2]} << 8 | b[at + 3];
    };
    const std::uint64_t w = std::min<std::uint64_t>(be32(16), image::MAX_PNG_SIDE + 1);
    const std::uint64_t h = std::min<std::uint64_t>(be32(20), image::MAX_PNG_SIDE + 1);
    return w * h * 4;
}

// The reader hands this the bytes of an image's buffer view without checking the view against
// its buffer, so such images are left for `decode_view_images`, once the whole file is read.
// An image of a data URI comes in the reader's own decoded copy.
bool decode_image(tinygltf::Image* image, const int, std::string* err, std::string*, int, int, const unsigned char* bytes,
                  int size, void* budget) {
    if (image->bufferView >= 0) return true;
    const std::span<const std::uint8_t> png(bytes, static_cast<std::size_t>(std::max(size, 0)));
    if (!static_cast<Budget*>(budget)->take(png_bytes(png))) {
        if (err) *err += std::string(MADE_TOO_MUCH) + "\n";
        return false;
    }
    return decode_png_into(image, png, err);
}

// Decodes the images held in buffer views from slices checked against their buffers, once the
// pixels all of them claim fit in what is left.
base::Status decode_view_images(tinygltf::Model& m, Budget& budget) {
    std::vector<std::span<const std::uint8_t>> pngs(m.images.size());
    for (std::size_t i = 0; i < m.images.size(); ++i) {
        const tinygltf::Image& img = m.images[i];
        if (img.bufferView < 0) continue;
        const tinygltf::BufferView& v = m.bufferViews.at(static_cast<std::size_t>(img.bufferView));
        const std::vector<unsigned char>& data = m.buffers.at(static_cast<std::size_t>(v.buffer)).data;
        if (v.byteOffset > data.size() || v.byteLength > data.size() - v.byteOffset)
            return base::fail(ErrorKind::Corrupt, "image '" + img.name + "' reads past its buffer");
        pngs[i] = std::span<const std::uint8_t>(data.data() + v.byteOffset, v.byteLength);
        if (!budget.take(png_bytes(pngs[i]))) return base::fail(ErrorKind::OutOfRange, std::string(MADE_TOO_MUCH));
    }
    for (std::size_t i = 0; i < m.images.size(); ++i) {
        if (m.images[i].bufferView < 0) continue;
        std::string err;
        if (!decode_png_into(&m.images[i], pngs[i], &err)) {
            while (!err.empty() && err.back() == '\n') err.pop_back();
            return base::fail(ErrorKind::Corrupt, err);
        }
    }
    return {};
}

// More values than any model of the game holds (256 MiB of floats): a corrupt count must not
// make the reader reserve gigabytes, least of all for an accessor without data, read as zeros.
constexpr std::size_t MAX_ACCESSOR_VALUES = std::size_t{1} << 26;

// An accessor's elements as floats, `components` a element; normalised integers are mapped to
// 0..1 and plain ones kept as their values.
base::Result<std::vector<float>> read_floats(const tinygltf::Model& m, int index, int components) {
    if (index < 0 || static_cast<std::size_t>(index) >= m.accessors.size())
        return base::fail(ErrorKind::Corrupt, "accessor " + std::to_string(index) + " missing");
    const tinygltf::Accessor& a = m.accessors[static_cast<std::size_t>(index)];
    if (tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type)) != components)
        return base::fail(ErrorKind::Corrupt, "accessor " + std::to_string(index) + " has the wrong type");
    if (a.sparse.isSparse) return base::fail(ErrorKind::Unsupported, "sparse accessors are not read");
    if (a.count > MAX_ACCESSOR_VALUES / static_cast<std::size_t>(components))
        return base::fail(ErrorKind::Corrupt, "accessor " + std::to_string(index) + " holds too many values");
    std::vector<float> out(a.count * static_cast<std::size_t>(components), 0.0f);
    if (a.bufferView < 0) return out;
    const auto past = [&] { return base::fail(ErrorKind::Corrupt, "accessor " + std::to_string(index) + " reads past its buffer"); };
    if (static_cast<std::size_t>(a.bufferView) >= m.bufferViews.size()) return past();
    const tinygltf::BufferView& v = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
    if (v.buffer < 0 || static_cast<std::size_t>(v.buffer) >= m.buffers.size()) return past();
    const tinygltf::Buffer& b = m.buffers[static_cast<std::size_t>(v.buffer)];
    const int csize = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType));
    if (csize <= 0) return base::fail(ErrorKind::Corrupt, "accessor " + std::to_string(index) + " component type");
    const std::size_t elem = static_cast<std::size_t>(csize) * static_cast<std::size_t>(components);
    const std::size_t stride = v.byteStride != 0 ? v.byteStride : elem;
    const std::size_t start = v.byteOffset + a.byteOffset;
    // In this order no sum or product can wrap: the view lies in the buffer, the accessor in the view.
    if (a.count > 0 && (v.byteOffset > b.data.size() || v.byteLength > b.data.size() - v.byteOffset ||
                        a.byteOffset > v.byteLength || elem > v.byteLength - a.byteOffset ||
                        a.count - 1 > (v.byteLength - a.byteOffset - elem) / stride))
        return past();
    for (std::size_t i = 0; i < a.count; ++i) {
        const unsigned char* p = b.data.data() + start + i * stride;
        for (int c = 0; c < components; ++c) {
            const unsigned char* q = p + static_cast<std::size_t>(c) * static_cast<std::size_t>(csize);
            float f = 0.0f;
            switch (a.componentType) {
                case TINYGLTF_COMPONENT_TYPE_FLOAT: std::memcpy(&f, q, 4); break;
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: f = a.normalized ? *q / 255.0f : *q; break;
                case TINYGLTF_COMPONENT_TYPE_BYTE: {
                    const auto s = static_cast<std::int8_t>(*q);
                    f = a.normalized ? std::max(s / 127.0f, -1.0f) : s;
                    break;
                }
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                    std::uint16_t u;
                    std::memcpy(&u, q, 2);
                    f = a.normalized ? u / 65535.0f : u;
                    break;
                }
                case TINYGLTF_COMPONENT_TYPE_SHORT: {
                    std::int16_t s;
                    std::memcpy(&s, q, 2);
                    f = a.normalized ? std::max(s / 32767.0f, -1.0f) : s;
                    break;
                }
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
                    std::uint32_t u;
                    std::memcpy(&u, q, 4);
                    f = static_cast<float>(u);
                    break;
                }
                default: return base::fail(ErrorKind::Unsupported, "accessor component type");
            }
            out[i * static_cast<std::size_t>(components) + static_cast<std::size_t>(c)] = f;
        }
    }
    return out;
}

base::Result<std::vector<std::uint32_t>> read_indices(const tinygltf::Model& m, int index, std::size_t vertices) {
    auto f = read_floats(m, index, 1);
    if (!f) return std::unexpected(f.error());
    std::vector<std::uint32_t> out;
    out.reserve(f->size());
    for (const float v : *f) {
        if (!(v >= 0.0f && v < static_cast<float>(vertices))) {
            const std::string shown = std::isfinite(v) && std::fabs(v) < 9e18f ? std::to_string(static_cast<long long>(v)) : "out of range";
            return base::fail(ErrorKind::Corrupt, "index " + shown + " past the vertices");
        }
        out.push_back(static_cast<std::uint32_t>(v));
    }
    return out;
}

SamplerDesc sampler_of(const tinygltf::Sampler& s) {
    SamplerDesc d;
    const auto filter = [](int f) { return f == TINYGLTF_TEXTURE_FILTER_NEAREST || f == TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST ||
                                           f == TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR
                                               ? Filter::Nearest
                                               : Filter::Linear; };
    d.mag = filter(s.magFilter);
    d.min = filter(s.minFilter);
    d.mip = s.minFilter == TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST || s.minFilter == TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST
                ? Filter::Nearest
                : Filter::Linear;
    d.wrap = s.wrapS == TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE ? Wrap::ClampToEdge
             : s.wrapS == TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT ? Wrap::MirroredRepeat
                                                                 : Wrap::Repeat;
    return d;
}

// A node's matrix as translation, rotation and scale. Taken apart here by its columns: a general
// decomposition gives up on a determinant near zero, as a model in millimetres has (0.001 cubed)
// or a part scaled to nothing, and left such a node at the origin at full size.
hierarchy::Transform transform_of(const glm::mat4& m) {
    hierarchy::Transform t;
    t.translation = glm::vec3(m[3]);
    glm::vec3 axis[3] = {glm::vec3(m[0]), glm::vec3(m[1]), glm::vec3(m[2])};
    for (int i = 0; i < 3; ++i) t.scale[i] = glm::length(axis[i]);
    // A mirrored matrix keeps a turn and flips its x scale.
    if (glm::dot(glm::cross(axis[0], axis[1]), axis[2]) < 0.0f) t.scale.x = -t.scale.x;
    // The turn from the axes that have a length; one scaled to nothing is made from the others.
    bool used[3];
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        used[i] = std::isfinite(t.scale[i]) && t.scale[i] != 0.0f;
        if (used[i]) {
            axis[i] /= t.scale[i];
            ++count;
        }
    }
    if (count == 1) {
        const int i = used[0] ? 0 : used[1] ? 1 : 2;
        const glm::vec3 other = std::fabs(axis[i].x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
        axis[(i + 1) % 3] = glm::normalize(glm::cross(other, axis[i]));
        used[(i + 1) % 3] = true;
        count = 2;
    }
    if (count == 2) {
        const int i = !used[0] ? 0 : !used[1] ? 1 : 2;
        axis[i] = glm::normalize(glm::cross(axis[(i + 1) % 3], axis[(i + 2) % 3]));
        count = 3;
    }
    if (count == 3) {
        const glm::quat q = glm::quat_cast(glm::mat3(axis[0], axis[1], axis[2]));
        const float len = glm::length(q);
        if (std::isfinite(len) && len > 0.0f) t.rotation = q / len;
    }
    return t;
}

hierarchy::Transform transform_of(const tinygltf::Node& n) {
    hierarchy::Transform t;
    if (n.matrix.size() == 16) {
        glm::mat4 m;
        for (int i = 0; i < 16; ++i) glm::value_ptr(m)[i] = static_cast<float>(n.matrix[static_cast<std::size_t>(i)]);
        return transform_of(m);
    }
    if (n.translation.size() == 3) t.translation = {n.translation[0], n.translation[1], n.translation[2]};
    if (n.rotation.size() == 4)
        t.rotation = glm::normalize(glm::quat(static_cast<float>(n.rotation[3]), static_cast<float>(n.rotation[0]),
                                              static_cast<float>(n.rotation[1]), static_cast<float>(n.rotation[2])));
    if (n.scale.size() == 3) t.scale = {n.scale[0], n.scale[1], n.scale[2]};
    return t;
}

// A slot's image; none for a slot without a texture or a texture without a source (one an
// extension would give). A texture or source that is not there is a damaged file.
base::Result<std::optional<std::uint32_t>> image_of(const tinygltf::Model& m, int texture) {
    if (texture < 0) return std::nullopt;
    if (static_cast<std::size_t>(texture) >= m.textures.size())
        return base::fail(ErrorKind::Corrupt, "texture " + std::to_string(texture) + " is not there");
    const int source = m.textures[static_cast<std::size_t>(texture)].source;
    if (source < 0) return std::nullopt;
    if (static_cast<std::size_t>(source) >= m.images.size())
        return base::fail(ErrorKind::Corrupt, "texture " + std::to_string(texture) + ": image " + std::to_string(source) + " is not there");
    return static_cast<std::uint32_t>(source);
}

base::Result<PrimitiveData> read_primitive(const tinygltf::Model& m, const tinygltf::Primitive& p) {
    if (p.mode != TINYGLTF_MODE_TRIANGLES) return base::fail(ErrorKind::Unsupported, "only triangle lists are read");
    const auto attr = [&](const char* name) { const auto it = p.attributes.find(name); return it == p.attributes.end() ? -1 : it->second; };
    if (attr("POSITION") < 0) return base::fail(ErrorKind::Corrupt, "a primitive without positions");
    auto pos = read_floats(m, attr("POSITION"), 3);
    if (!pos) return std::unexpected(pos.error());
    const std::size_t n = pos->size() / 3;
    std::vector<float> nrm(n * 3, 0.0f), uv(n * 2, 0.0f), joints, weights;
    for (std::size_t i = 0; i < n; ++i) nrm[i * 3 + 1] = 1.0f;
    const auto read_into = [&](const char* name, int comps, std::vector<float>& into) -> base::Status {
        if (attr(name) < 0) return {};
        // Checked before the read: an attribute without data claiming millions of values would
        // otherwise be made, uncounted, only to be refused.
        const auto index = static_cast<std::size_t>(attr(name));
        if (index < m.accessors.size() && m.accessors[index].count != n)
            return base::fail(ErrorKind::Corrupt, std::string(name) + " does not match the positions");
        auto r = read_floats(m, attr(name), comps);
        if (!r) return std::unexpected(r.error());
        if (r->size() != n * static_cast<std::size_t>(comps))
            return base::fail(ErrorKind::Corrupt, std::string(name) + " does not match the positions");
        into = std::move(*r);
        return {};
    };
    if (auto s = read_into("NORMAL", 3, nrm); !s) return std::unexpected(s.error());
    if (auto s = read_into("TEXCOORD_0", 2, uv); !s) return std::unexpected(s.error());
    const bool skinned = attr("JOINTS_0") >= 0 && attr("WEIGHTS_0") >= 0;
    if (skinned) {
        if (auto s = read_into("JOINTS_0", 4, joints); !s) return std::unexpected(s.error());
        if (auto s = read_into("WEIGHTS_0", 4, weights); !s) return std::unexpected(s.error());
        // The shader indexes the joint buffer with these: none may point past it.
        for (const float j : joints)
            if (!(j >= 0.0f && j < static_cast<float>(skinning::MAX_JOINTS)))
                return base::fail(ErrorKind::Corrupt, "a joint index past the 64 a skin may have");
    }
    // The shader blends a vertex's joint matrices by its weights as they stand, so they must sum
    // to 1: a sum off it scales the world position the lighting and shadows take by the sum, far
    // from the origin by whole blocks. A sum of 0 would put the vertex nowhere.
    std::uint32_t joints_used = 0;
    for (std::size_t i = 0; i < weights.size(); i += 4) {
        float* w = weights.data() + i;
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            if (!(w[k] >= 0.0f && std::isfinite(w[k]))) return base::fail(ErrorKind::Corrupt, "a joint weight below 0 or not a number");
            sum += w[k];
        }
        if (!(sum > 0.0f && std::isfinite(sum))) return base::fail(ErrorKind::Corrupt, "a vertex that no joint carries");
        for (int k = 0; k < 4; ++k) {
            if (sum != 1.0f) w[k] /= sum;
            if (w[k] != 0.0f) joints_used = std::max(joints_used, static_cast<std::uint32_t>(joints[i + static_cast<std::size_t>(k)]) + 1);
        }
    }
    PrimitiveData out;
    out.skinned = skinned;
    out.joints_used = joints_used;
    if (p.material >= 0 && static_cast<std::size_t>(p.material) >= m.materials.size())
        return base::fail(ErrorKind::Corrupt, "material " + std::to_string(p.material) + " is not there");
    if (p.material >= 0) out.material = static_cast<std::uint32_t>(p.material);
    const std::uint32_t floats = skinned ? 16 : 8;
    out.mesh.layout.stride = floats * 4;
    out.mesh.layout.attributes = {{0, VertexFormat::Float3, 0}, {1, VertexFormat::Float3, 12}, {2, VertexFormat::Float2, 24}};
    if (skinned) {
        out.mesh.layout.attributes.push_back({skinning::JOINTS_LOCATION, VertexFormat::Float4, 32});
        out.mesh.layout.attributes.push_back({skinning::WEIGHTS_LOCATION, VertexFormat::Float4, 48});
    }
    // Interleaved straight into the vertex bytes: a copy beside them would hold the mesh twice.
    out.mesh.vertices.resize(n * floats * 4);
    out.min = glm::vec3(n ? 1e30f : 0.0f);
    out.max = glm::vec3(n ? -1e30f : 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* d = out.mesh.vertices.data() + i * floats * 4;
        std::memcpy(d, pos->data() + i * 3, 12);
        std::memcpy(d + 12, nrm.data() + i * 3, 12);
        std::memcpy(d + 24, uv.data() + i * 2, 8);
        if (skinned) {
            std::memcpy(d + 32, joints.data() + i * 4, 16);
            std::memcpy(d + 48, weights.data() + i * 4, 16);
        }
        const glm::vec3 q((*pos)[i * 3], (*pos)[i * 3 + 1], (*pos)[i * 3 + 2]);
        out.min = glm::min(out.min, q);
        out.max = glm::max(out.max, q);
    }
    if (p.indices >= 0) {
        auto idx = read_indices(m, p.indices, n);
        if (!idx) return std::unexpected(idx.error());
        out.mesh.indices = std::move(*idx);
    }
    return out;
}

base::Result<animation::Clip> read_clip(const tinygltf::Model& m, const tinygltf::Animation& a) {
    animation::Clip clip;
    clip.name = a.name;
    for (const tinygltf::AnimationChannel& ch : a.channels) {
        if (ch.sampler < 0 || static_cast<std::size_t>(ch.sampler) >= a.samplers.size())
            return base::fail(ErrorKind::Corrupt, "clip '" + a.name + "': a channel without its sampler");
        if (ch.target_node < 0 || static_cast<std::size_t>(ch.target_node) >= m.nodes.size())
            return base::fail(ErrorKind::Corrupt, "clip '" + a.name + "': a channel moves no node");
        animation::Curve c;
        c.node = static_cast<std::uint32_t>(ch.target_node);
        int comps = 3;
        if (ch.target_path == "translation") c.property = animation::Property::Translation;
        else if (ch.target_path == "rotation") { c.property = animation::Property::Rotation; comps = 4; }
        else if (ch.target_path == "scale") c.property = animation::Property::Scale;
        else continue;  // morph weights: no morph targets are drawn
        const tinygltf::AnimationSampler& s = a.samplers[static_cast<std::size_t>(ch.sampler)];
        c.interpolation = s.interpolation == "STEP"          ? animation::Interpolation::Step
                          : s.interpolation == "CUBICSPLINE" ? animation::Interpolation::CubicSpline
                                                             : animation::Interpolation::Linear;
        auto times = read_floats(m, s.input, 1);
        if (!times) return std::unexpected(times.error());
        auto values = read_floats(m, s.output, comps);
        if (!values) return std::unexpected(values.error());
        c.times = std::move(*times);
        c.values.reserve(values->size() / static_cast<std::size_t>(comps));
        for (std::size_t i = 0; i + static_cast<std::size_t>(comps) <= values->size(); i += static_cast<std::size_t>(comps)) {
            const float* x = values->data() + i;
            c.values.emplace_back(x[0], x[1], x[2], comps == 4 ? x[3] : 0.0f);
        }
        // A spherical step takes its arc from the keys' dot product, which only unit keys give:
        // from a key of another length it turned at the wrong pace (45 degrees came out 61 or 29
        // halfway between keys of length 1 and 2 or 1/2). A cubic spline's keys stay as they are,
        // beside tangents made for them.
        if (c.property == animation::Property::Rotation && c.interpolation != animation::Interpolation::CubicSpline)
            for (glm::vec4& q : c.values) {
                const float len = glm::length(q);
                q = len > 0.0f && std::isfinite(len) ? q / len : glm::vec4(0, 0, 0, 1);
            }
        if (!animation::well_formed(c))
            return base::fail(ErrorKind::Corrupt, "clip '" + a.name + "': keys and values do not fit together");
        clip.duration = std::max(clip.duration, c.times.back());
        clip.curves.push_back(std::move(c));
    }
    return clip;
}

// The reader's JSON parser goes one call deeper for each array or object it enters, so a file of
// a megabyte of brackets ran it out of stack. Far deeper than a model's JSON goes (some six levels).
constexpr std::size_t MAX_JSON_DEPTH = 256;

// Whether the JSON chunk of a binary nests its arrays and objects deeper than that (false for
// what is no binary: the reader refuses it).
bool json_too_deep(std::span<const std::uint8_t> glb) {
    if (glb.size() < 20 || std::memcmp(glb.data(), "glTF", 4) != 0) return false;
    const std::size_t length = std::size_t{glb[12]} | std::size_t{glb[13]} << 8 | std::size_t{glb[14]} << 16 | std::size_t{glb[15]} << 24;
    const std::span<const std::uint8_t> json = glb.subspan(20, std::min(length, glb.size() - 20));
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (const std::uint8_t c : json) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The bytes the meshes, skins and clips would be made into, from their accessors' counts, with
// the floats their reading holds beside what it makes (a vertex's attributes as read, an index
// before it is checked, a matrix or key before it is taken): counted so, no moment of the
// reading holds more than the budget, where a file within it took twice as much again. An
// accessor that names nothing or holds too many values adds nothing: its reading refuses it.
std::uint64_t made_bytes(const tinygltf::Model& m) {
    const auto count = [&](int index, int components) -> std::uint64_t {
        if (index < 0 || static_cast<std::size_t>(index) >= m.accessors.size()) return 0;
        const std::size_t n = m.accessors[static_cast<std::size_t>(index)].count;
        return n > MAX_ACCESSOR_VALUES / static_cast<std::size_t>(components) ? 0 : n;
    };
    std::uint64_t bytes = 0;
    for (const tinygltf::Mesh& mesh : m.meshes)
        for (const tinygltf::Primitive& p : mesh.primitives) {
            const auto attr = [&](const char* name) { const auto it = p.attributes.find(name); return it == p.attributes.end() ? -1 : it->second; };
            const bool skinned = attr("JOINTS_0") >= 0 && attr("WEIGHTS_0") >= 0;
            bytes += count(attr("POSITION"), 3) * (skinned ? 128 : 64) + count(p.indices, 1) * 8;
        }
    for (const tinygltf::Skin& s : m.skins) bytes += count(s.inverseBindMatrices, 16) * 128;
    for (const tinygltf::Animation& a : m.animations)
        for (const tinygltf::AnimationChannel& ch : a.channels) {
            if (ch.sampler < 0 || static_cast<std::size_t>(ch.sampler) >= a.samplers.size()) continue;
            const tinygltf::AnimationSampler& s = a.samplers[static_cast<std::size_t>(ch.sampler)];
            bytes += count(s.input, 1) * 4 + count(s.output, 1) * 32;
        }
    return bytes;
}

}  // namespace

std::shared_ptr<const animation::Clip> Document::animation(std::string_view name) const {
    for (const auto& a : animations)
        if (a && a->name == name) return a;
    return nullptr;
}

base::Result<std::shared_ptr<Document>> parse_glb(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > 0xFFFFFFFFu) return base::fail(ErrorKind::OutOfRange, "file too large");
    if (json_too_deep(bytes))
        return base::fail(ErrorKind::Corrupt, "the file's JSON nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    tinygltf::TinyGLTF reader;
    Budget budget;
    reader.SetImageLoader(decode_image, &budget);
    reader.SetFsCallbacks({no_file, same_path, no_read, no_write, nullptr});
    tinygltf::Model m;
    std::string err, warn;
    if (!reader.LoadBinaryFromMemory(&m, &err, &warn, bytes.data(), static_cast<unsigned int>(bytes.size()))) {
        while (!err.empty() && err.back() == '\n') err.pop_back();
        return base::fail(ErrorKind::Corrupt, err.empty() ? "not a glTF binary" : err);
    }
    // A file that needs what is not read here would be drawn wrong or not at all.
    for (const std::string& e : m.extensionsRequired)
        if (e != "KHR_mesh_quantization") return base::fail(ErrorKind::Unsupported, "the file needs " + e + ", which is not read");
    if (auto images = decode_view_images(m, budget); !images) return std::unexpected(std::move(images.error()));
    if (!budget.take(made_bytes(m))) return base::fail(ErrorKind::OutOfRange, std::string(MADE_TOO_MUCH));
    auto doc = std::make_shared<Document>();
    // Images: colour slots are sampled as sRGB.
    for (tinygltf::Image& img : m.images) {
        ImageData d;
        d.name = img.name;
        d.width = static_cast<std::uint32_t>(std::max(img.width, 0));
        d.height = static_cast<std::uint32_t>(std::max(img.height, 0));
        d.data = std::move(img.image);
        // Each image becomes a texture, which the device cannot make without a texel.
        if (d.width == 0 || d.height == 0) return base::fail(ErrorKind::Corrupt, "image '" + img.name + "' holds no picture");
        if (d.data.size() != std::size_t{d.width} * d.height * 4)
            return base::fail(ErrorKind::Corrupt, "image '" + img.name + "' is not RGBA8");
        doc->images.push_back(std::move(d));
    }
    for (const tinygltf::Texture& t : m.textures) {
        if (t.source < 0 || static_cast<std::size_t>(t.source) >= doc->images.size()) continue;
        ImageData& d = doc->images[static_cast<std::size_t>(t.source)];
        if (!d.sampler && t.sampler >= 0 && static_cast<std::size_t>(t.sampler) < m.samplers.size())
            d.sampler = sampler_of(m.samplers[static_cast<std::size_t>(t.sampler)]);
    }
    for (const tinygltf::Material& mt : m.materials) {
        MaterialData d;
        d.name = mt.name;
        const auto& pbr = mt.pbrMetallicRoughness;
        if (pbr.baseColorFactor.size() == 4)
            d.base_color = {pbr.baseColorFactor[0], pbr.baseColorFactor[1], pbr.baseColorFactor[2], pbr.baseColorFactor[3]};
        d.metallic = static_cast<float>(pbr.metallicFactor);
        d.roughness = static_cast<float>(pbr.roughnessFactor);
        if (mt.emissiveFactor.size() == 3) d.emissive = {mt.emissiveFactor[0], mt.emissiveFactor[1], mt.emissiveFactor[2]};
        d.alpha = mt.alphaMode == "MASK" ? MaterialData::Alpha::Mask : mt.alphaMode == "BLEND" ? MaterialData::Alpha::Blend : MaterialData::Alpha::Opaque;
        d.alpha_cutoff = static_cast<float>(mt.alphaCutoff);
        d.double_sided = mt.doubleSided;
        for (const auto& [slot, texture] : {std::pair{&d.base_color_image, pbr.baseColorTexture.index},
                                            std::pair{&d.metallic_roughness_image, pbr.metallicRoughnessTexture.index},
                                            std::pair{&d.normal_image, mt.normalTexture.index},
                                            std::pair{&d.occlusion_image, mt.occlusionTexture.index},
                                            std::pair{&d.emissive_image, mt.emissiveTexture.index}}) {
            auto image = image_of(m, texture);
            if (!image) return base::fail(image.error().kind, "material '" + mt.name + "': " + image.error().message);
            *slot = *image;
        }
        for (const auto& slot : {d.base_color_image, d.emissive_image})
            if (slot) doc->images[*slot].srgb = true;
        doc->materials.push_back(std::move(d));
    }
    for (const tinygltf::Mesh& mesh : m.meshes) {
        MeshDataSet set;
        set.name = mesh.name;
        for (const tinygltf::Primitive& p : mesh.primitives) {
            auto prim = read_primitive(m, p);
            if (!prim) return base::fail(prim.error().kind, "mesh '" + mesh.name + "': " + prim.error().message);
            set.primitives.push_back(std::move(*prim));
        }
        doc->meshes.push_back(std::move(set));
    }
    for (const tinygltf::Node& n : m.nodes) {
        NodeData d;
        d.name = n.name;
        d.transform = transform_of(n);
        for (const int c : n.children) {
            if (c < 0 || static_cast<std::size_t>(c) >= m.nodes.size()) return base::fail(ErrorKind::Corrupt, "node '" + n.name + "': a child out of range");
            d.children.push_back(static_cast<std::uint32_t>(c));
        }
        if (n.mesh >= 0 && static_cast<std::size_t>(n.mesh) >= m.meshes.size()) return base::fail(ErrorKind::Corrupt, "node '" + n.name + "': a mesh out of range");
        if (n.skin >= 0 && static_cast<std::size_t>(n.skin) >= m.skins.size()) return base::fail(ErrorKind::Corrupt, "node '" + n.name + "': a skin out of range");
        if (n.mesh >= 0) d.mesh = static_cast<std::uint32_t>(n.mesh);
        if (n.skin >= 0) d.skin = static_cast<std::uint32_t>(n.skin);
        // The joint buffer past a skin's own joints holds no matrix of it.
        if (d.mesh && d.skin) {
            const std::size_t joints = m.skins[*d.skin].joints.size();
            for (const PrimitiveData& p : doc->meshes[*d.mesh].primitives)
                if (p.skinned && p.joints_used > joints)
                    return base::fail(ErrorKind::Corrupt, "node '" + n.name + "': its mesh follows joint " + std::to_string(p.joints_used - 1) +
                                                              " of a skin of " + std::to_string(joints));
        }
        doc->nodes.push_back(std::move(d));
    }
    // A node reached twice (or from itself) would make an instance without end.
    {
        std::vector<std::uint8_t> parents(doc->nodes.size(), 0);
        for (const NodeData& n : doc->nodes)
            for (const std::uint32_t c : n.children)
                if (++parents[c] > 1) return base::fail(ErrorKind::Corrupt, "node " + std::to_string(c) + " has two parents");
        // With one parent at most, the nodes that no parentless node reaches hang in a loop.
        // An instance is spawned, placed and shown by walks as deep as its tree: a tree deeper
        // than any model holds would run them out of stack.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;  // node, depth
        for (std::uint32_t i = 0; i < parents.size(); ++i)
            if (parents[i] == 0) stack.emplace_back(i, 1);
        std::vector<bool> reached(parents.size(), false);
        while (!stack.empty()) {
            const auto [n, depth] = stack.back();
            stack.pop_back();
            if (depth > MAX_NODE_DEPTH)
                return base::fail(ErrorKind::Corrupt, "node " + std::to_string(n) + " lies deeper than " + std::to_string(MAX_NODE_DEPTH) + " levels");
            reached[n] = true;
            for (const std::uint32_t c : doc->nodes[n].children) stack.emplace_back(c, depth + 1);
        }
        for (std::uint32_t i = 0; i < reached.size(); ++i)
            if (!reached[i]) return base::fail(ErrorKind::Corrupt, "node " + std::to_string(i) + " has no root: its ancestors loop");
    }
    for (const tinygltf::Skin& s : m.skins) {
        SkinData d;
        d.name = s.name;
        for (const int j : s.joints) {
            if (j < 0 || static_cast<std::size_t>(j) >= m.nodes.size()) return base::fail(ErrorKind::Corrupt, "skin '" + s.name + "': a joint out of range");
            d.joints.push_back(static_cast<std::uint32_t>(j));
        }
        if (d.joints.size() > skinning::MAX_JOINTS)
            return base::fail(ErrorKind::Unsupported, "skin '" + s.name + "' has more than 64 joints");
        auto ibm = std::make_shared<std::vector<glm::mat4>>(d.joints.size(), glm::mat4(1.0f));
        if (s.inverseBindMatrices >= 0) {
            auto f = read_floats(m, s.inverseBindMatrices, 16);
            if (!f) return std::unexpected(f.error());
            if (f->size() != d.joints.size() * 16) return base::fail(ErrorKind::Corrupt, "skin '" + s.name + "': inverse binds do not match its joints");
            for (std::size_t j = 0; j < d.joints.size(); ++j) (*ibm)[j] = glm::make_mat4(f->data() + j * 16);
        }
        d.inverse_binds = std::move(ibm);
        doc->skins.push_back(std::move(d));
    }
    for (const tinygltf::Scene& s : m.scenes) {
        SceneData d;
        d.name = s.name;
        for (const int r : s.nodes) {
            if (r < 0 || static_cast<std::size_t>(r) >= m.nodes.size()) return base::fail(ErrorKind::Corrupt, "scene '" + s.name + "': a root out of range");
            d.roots.push_back(static_cast<std::uint32_t>(r));
        }
        doc->scenes.push_back(std::move(d));
    }
    for (const tinygltf::Animation& a : m.animations) {
        auto clip = read_clip(m, a);
        if (!clip) return std::unexpected(clip.error());
        doc->animations.push_back(std::make_shared<const animation::Clip>(std::move(*clip)));
    }
    return doc;
}

}  // namespace renderer::loader
