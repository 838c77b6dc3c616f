#pragma once
// The render GPU tests' probes, which run a shader over a table of cases and read one answer a
// texel back: a loader that takes the probe's own stages from memory and every include from the
// shader folder, and the float target the answers are drawn into.
#include <epoxy/gl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "renderer/shader_loader.hpp"
#include "test_paths.hpp"

namespace client::render::testing {

// The probe's stages by name from `own`, anything else from the shader folder.
inline renderer::ShaderLoader probe_loader(std::map<std::string, std::string> own) {
    return renderer::ShaderLoader([own = std::move(own)](const std::string& name) -> base::Result<std::string> {
        if (const auto it = own.find(name); it != own.end()) return it->second;
        std::ifstream in(std::filesystem::path(TZN_SHADER_DIR) / name, std::ios::binary);
        if (!in) return base::fail(base::ErrorKind::NotFound, name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    });
}

// A w x h texture of `format` behind its own framebuffer, deleted with it.
struct ProbeTarget {
    GLuint texture = 0, fbo = 0;
    GLsizei width = 0, height = 0;
    ProbeTarget(GLenum format, GLsizei w, GLsizei h) : width(w), height(h) {
        glCreateTextures(GL_TEXTURE_2D, 1, &texture);
        glTextureStorage2D(texture, 1, format, w, h);
        glCreateFramebuffers(1, &fbo);
        glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, texture, 0);
    }
    ProbeTarget(const ProbeTarget&) = delete;
    ProbeTarget& operator=(const ProbeTarget&) = delete;
    ~ProbeTarget() {
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &texture);
    }
    bool complete() const { return glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }
    // Draws go into the whole target.
    void bind() const {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, width, height);
    }
};

// The probe's cases in a storage buffer and the empty vertex array its draw needs (the
// vertices come from gl_VertexID), deleted with it.
struct ProbeCases {
    GLuint buffer = 0, vao = 0;
    template <class Case>
    explicit ProbeCases(const std::vector<Case>& cases) {
        glCreateBuffers(1, &buffer);
        glNamedBufferStorage(buffer, GLsizeiptr(cases.size() * sizeof(Case)), cases.data(), 0);
        glCreateVertexArrays(1, &vao);
    }
    ProbeCases(const ProbeCases&) = delete;
    ProbeCases& operator=(const ProbeCases&) = delete;
    ~ProbeCases() {
        glDeleteVertexArrays(1, &vao);
        glDeleteBuffers(1, &buffer);
    }
    // The cases at storage binding 0, the vertex array bound.
    void bind() const {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
        glBindVertexArray(vao);
    }
};

}  // namespace client::render::testing
