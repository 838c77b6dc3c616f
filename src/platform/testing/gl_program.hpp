#pragma once
// The GPU tests' own shader programs, built straight through GL: a stage that does not compile
// or a program that does not link is a test failure carrying the driver's log.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace gl_testing {

// One stage compiled from its text; `what` names it in a failure.
inline GLuint compile_shader(GLenum stage, const std::string& text, std::string_view what = {}) {
    const GLuint shader = glCreateShader(stage);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        ADD_FAILURE() << what << (what.empty() ? "" : ": ") << log;
    }
    return shader;
}

// The stages linked into one program, which then owns them (they are deleted); 0 when the link
// failed.
inline GLuint link_program(std::initializer_list<GLuint> shaders, std::string_view what = {}) {
    const GLuint program = glCreateProgram();
    for (const GLuint shader : shaders) glAttachShader(program, shader);
    glLinkProgram(program);
    for (const GLuint shader : shaders) glDeleteShader(shader);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[4096] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        ADD_FAILURE() << what << (what.empty() ? "" : ": ") << "link failed: " << log;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

}  // namespace gl_testing
