#include "renderer/lit/blocks.hpp"

#include <cassert>
#include <cstring>

#include <glm/gtc/type_ptr.hpp>

namespace renderer::lit {

void BlockWriter::mat4(std::size_t offset, const glm::mat4& m) {
    assert(offset + 64 <= bytes_.size());
    std::memcpy(bytes_.data() + offset, glm::value_ptr(m), 64);
}

void BlockWriter::vec4(std::size_t offset, const glm::vec4& v) {
    assert(offset + 16 <= bytes_.size());
    std::memcpy(bytes_.data() + offset, glm::value_ptr(v), 16);
}

void BlockWriter::uvec4(std::size_t offset, const glm::uvec4& v) {
    assert(offset + 16 <= bytes_.size());
    std::memcpy(bytes_.data() + offset, glm::value_ptr(v), 16);
}

}  // namespace renderer::lit
