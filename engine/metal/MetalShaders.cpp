/*
 * Compiles the GLSL sources held here into shader objects, links them in pairs into pipelines, and
 * draws vertex buffers through them. The constructor resolves the sources by name and stage, and
 * records for each pipeline its buffer layout, blend mode and uniform locations; draw turns that
 * record into GL state. One vertex array object is shared by the pipelines, so draw sets up its
 * attributes anew on each call. Construction, drawing and destruction need the owning GL context
 * current, while abandon only clears the stored names.
 */
#include "engine/metal/MetalShaders.h"

#include <vector>

#include "engine/metal/MetalError.h"

namespace pallux {

namespace {

// Positions are drawable pixels, origin bottom-left, y up, as GL's own window space: pixel
// (0, 0) is clip (-1, -1) and the viewport's far corner is (1, 1).
constexpr std::string_view textVertex = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in vec4 color;
uniform vec2 viewport;
out vec2 fragTexCoord;
out vec4 fragColor;
void main() {
    gl_Position = vec4(position / viewport * 2.0 - 1.0, 0.0, 1.0);
    fragTexCoord = texCoord;
    fragColor = color;
}
)";

// One instance per cell; the corner comes from the vertex index, two triangles per quad.
constexpr std::string_view cellTextVertex = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 size;
layout(location = 2) in vec2 texOrigin;
layout(location = 3) in vec2 texSize;
layout(location = 4) in vec4 color;
uniform vec2 viewport;
out vec2 fragTexCoord;
out vec4 fragColor;
const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));
void main() {
    vec2 corner = corners[gl_VertexID % 6];
    gl_Position = vec4((position + size * corner) / viewport * 2.0 - 1.0, 0.0, 1.0);
    fragTexCoord = texOrigin + texSize * corner;
    fragColor = color;
}
)";

// Scales texel and tint channel by channel, so with a premultiplied texel the tint must be
// premultiplied too. A tint of (1, 1, 1, 1) leaves the texel's own colours unchanged.
constexpr std::string_view textFragment = R"(#version 330 core
in vec2 fragTexCoord;
in vec4 fragColor;
uniform sampler2D atlas;
out vec4 result;
void main() {
    vec4 texel = texture(atlas, fragTexCoord);
    result = vec4(texel.rgb * fragColor.rgb, texel.a * fragColor.a);
}
)";

// The atlas holds coverage in its red channel. Colour and alpha shrink by the same factor, which
// keeps a premultiplied colour premultiplied: (0.5, 0.5, 0.5, 0.5) at coverage 0.5 gives 0.25 in
// all four channels.
constexpr std::string_view textFragmentGray = R"(#version 330 core
in vec2 fragTexCoord;
in vec4 fragColor;
uniform sampler2D atlas;
out vec4 result;
void main() {
    float coverage = texture(atlas, fragTexCoord).r;
    result = vec4(fragColor.rgb * coverage, fragColor.a * coverage);
}
)";

constexpr std::string_view colorVertex = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;
uniform vec2 viewport;
out vec4 fragColor;
void main() {
    gl_Position = vec4(position / viewport * 2.0 - 1.0, 0.0, 1.0);
    fragColor = color;
}
)";

// Expands one cell record into a quad by vertex index. For position (9, 0) and size (9, 18), index
// 1 picks corner (1, 0) and lands on pixel (18, 0), while index 4 picks (1, 1) and lands on (18,
// 18).
constexpr std::string_view cellColorVertex = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 size;
layout(location = 2) in vec4 color;
uniform vec2 viewport;
out vec4 fragColor;
const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));
void main() {
    vec2 corner = corners[gl_VertexID % 6];
    gl_Position = vec4((position + size * corner) / viewport * 2.0 - 1.0, 0.0, 1.0);
    fragColor = color;
}
)";

// Passes the colour through untouched, so whether it is blended or written as it is depends on the
// pipeline's blend mode alone.
constexpr std::string_view colorFragment = R"(#version 330 core
in vec4 fragColor;
out vec4 result;
void main() {
    result = fragColor;
}
)";

// One float attribute of a record. Its place in the layout's list is its shader location, so the
// list order must match the location numbers in the GLSL.
struct ShaderAttribute {
    GLint components;
    // In bytes from the start of the record.
    size_t offset;
};

struct LayoutInfo {
    size_t stride;
    // When set, attributes advance once per quad instead of once per vertex.
    bool instanced;
    std::vector<ShaderAttribute> attributes;
};

// Sizes and offsets come from the record structs themselves, so reordering struct fields is
// followed automatically, but changing a field's component count must be matched here and in the
// shader.
const LayoutInfo& layoutInfo(MetalVertexLayout layout) {
    static const LayoutInfo glyphVertex{sizeof(GlyphVertex), false,
                                        {{2, offsetof(GlyphVertex, position)}, {2, offsetof(GlyphVertex, texCoord)},
                                         {4, offsetof(GlyphVertex, color)}}};
    static const LayoutInfo textCell{sizeof(TextCell), true,
                                     {{2, offsetof(TextCell, position)}, {2, offsetof(TextCell, size)},
                                      {2, offsetof(TextCell, texOrigin)}, {2, offsetof(TextCell, texSize)},
                                      {4, offsetof(TextCell, color)}}};
    static const LayoutInfo colorVertexLayout{sizeof(ColorVertex), false,
                                              {{2, offsetof(ColorVertex, position)}, {4, offsetof(ColorVertex, color)}}};
    static const LayoutInfo colorCell{sizeof(ColorCell), true,
                                      {{2, offsetof(ColorCell, position)}, {2, offsetof(ColorCell, size)},
                                       {4, offsetof(ColorCell, color)}}};
    switch (layout) {
    case MetalVertexLayout::glyphVertex: return glyphVertex;
    case MetalVertexLayout::textCell: return textCell;
    case MetalVertexLayout::colorVertex: return colorVertexLayout;
    case MetalVertexLayout::colorCell: return colorCell;
    }
    // Reached only for a value outside the enumeration; the switch covers each named layout.
    return colorCell;
}

// The longest layout, textCell, uses locations 0 to 4. A layout with more attributes needs this
// raised, or draw would leave the extra ones unset.
constexpr size_t maxAttributes = 5;

} // namespace

// The constructor links by position in this array, so reordering entries means changing the
// indices passed to link as well.
const std::array<MetalShaderFunction, 7>& metalShaderFunctions() {
    static const std::array<MetalShaderFunction, 7> functions{{
        {"terminal_text_vertex", GL_VERTEX_SHADER, textVertex},
        {"terminal_cell_text_vertex", GL_VERTEX_SHADER, cellTextVertex},
        {"terminal_text_fragment", GL_FRAGMENT_SHADER, textFragment},
        {"terminal_text_fragment_gray", GL_FRAGMENT_SHADER, textFragmentGray},
        {"terminal_color_vertex", GL_VERTEX_SHADER, colorVertex},
        {"terminal_cell_color_vertex", GL_VERTEX_SHADER, cellColorVertex},
        {"terminal_color_fragment", GL_FRAGMENT_SHADER, colorFragment},
    }};
    return functions;
}

MetalPipelines::MetalPipelines(QOpenGLFunctions_3_3_Core& gl, std::span<const MetalShaderFunction> functions)
    : gl_(gl) {
    const auto& names = metalShaderFunctions();
    try {
        for (size_t i = 0; i < names.size(); ++i) {
            const MetalShaderFunction* function = nullptr;
            // There is no early exit, so when the caller passes several functions with the same
            // name and stage, the last one is used.
            for (const auto& candidate : functions)
                if (candidate.name == names[i].name && candidate.stage == names[i].stage)
                    function = &candidate;
            if (!function)
                throw MetalError(MetalError::Kind::pipelineCreationFailed, "text/color/cell");
            const GLuint shader = gl_.glCreateShader(function->stage);
            // Stored before compiling, so that the catch block can delete it if compilation fails.
            shaders_[i] = shader;
            const char* text = function->source.data();
            // A string_view need not end in a null character, so the length is passed explicitly.
            const GLint length = GLint(function->source.size());
            gl_.glShaderSource(shader, 1, &text, &length);
            gl_.glCompileShader(shader);
            GLint compiled = 0;
            gl_.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
            if (!compiled) {
                GLint logLength = 0;
                gl_.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
                // At least one byte is reserved, since a driver may report an empty log as length
                // 0.
                std::string log(size_t(std::max(logLength, 1)), '\0');
                gl_.glGetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
                // Cuts the text at its first null, dropping the terminator and any unused tail.
                log.resize(std::string(log.c_str()).size());
                throw MetalError(MetalError::Kind::shaderCompilationFailed, log);
            }
        }
        // Function indices in the order above.
        const auto link = [&](MetalPipeline& pipeline, size_t vertex, size_t fragment, MetalVertexLayout layout,
                              MetalBlend blend) {
            const GLuint program = gl_.glCreateProgram();
            // Stored before linking, for the same cleanup on failure.
            pipeline.program = program;
            gl_.glAttachShader(program, shaders_[vertex]);
            gl_.glAttachShader(program, shaders_[fragment]);
            gl_.glLinkProgram(program);
            GLint linked = 0;
            gl_.glGetProgramiv(program, GL_LINK_STATUS, &linked);
            if (!linked)
                throw MetalError(MetalError::Kind::pipelineCreationFailed, "text/color/cell");
            pipeline.layout = layout;
            pipeline.blend = blend;
            // GL answers -1 for a uniform the program does not use. The flat-colour programs have
            // no atlas, and draw takes that -1 as the sign to skip texture binding.
            pipeline.viewportLocation = gl_.glGetUniformLocation(program, "viewport");
            pipeline.atlasLocation = gl_.glGetUniformLocation(program, "atlas");
        };
        // Vertex index 0 is terminal_text_vertex and fragment index 2 is terminal_text_fragment.
        link(text, 0, 2, MetalVertexLayout::glyphVertex, MetalBlend::premultiplied);
        link(textGray, 0, 3, MetalVertexLayout::glyphVertex, MetalBlend::premultiplied);
        link(cellText, 1, 2, MetalVertexLayout::textCell, MetalBlend::premultiplied);
        link(cellTextGray, 1, 3, MetalVertexLayout::textCell, MetalBlend::premultiplied);
        link(color, 4, 6, MetalVertexLayout::colorVertex, MetalBlend::straight);
        link(cellColor, 5, 6, MetalVertexLayout::colorCell, MetalBlend::straight);
        // Same two shaders as cellColor; only the blend mode differs.
        link(cellBackgroundReplace, 5, 6, MetalVertexLayout::colorCell, MetalBlend::replace);
        // A core profile context refuses attribute setup and draws without a bound vertex array
        // object.
        gl_.glGenVertexArrays(1, &vertexArray_);
    } catch (...) {
        // A throwing constructor never runs the destructor, so whatever was created so far is
        // released here.
        destroy();
        throw;
    }
}

MetalPipelines::~MetalPipelines() { destroy(); }

// Copes with a half-built object by skipping zero names, and zeroes what it deletes so that a
// second call does nothing. Programs go first, so the shaders are no longer attached when they are
// deleted.
void MetalPipelines::destroy() {
    for (MetalPipeline* pipeline : {&text, &textGray, &cellText, &cellTextGray, &color, &cellColor,
                                    &cellBackgroundReplace}) {
        if (pipeline->program)
            gl_.glDeleteProgram(pipeline->program);
        pipeline->program = 0;
    }
    for (GLuint& shader : shaders_) {
        if (shader)
            gl_.glDeleteShader(shader);
        shader = 0;
    }
    if (vertexArray_)
        gl_.glDeleteVertexArrays(1, &vertexArray_);
    vertexArray_ = 0;
}

// With the names at zero, the later destructor makes no GL call. The pipelines cannot draw
// afterwards.
void MetalPipelines::abandon() {
    for (MetalPipeline* pipeline : {&text, &textGray, &cellText, &cellTextGray, &color, &cellColor,
                                    &cellBackgroundReplace})
        pipeline->program = 0;
    shaders_.fill(0);
    vertexArray_ = 0;
}

// Leaves its program, blend state and bindings in place on return, so other drawing code in the
// context must set its own. The target framebuffer and the GL viewport are left to the caller.
void MetalPipelines::draw(const MetalPipeline& pipeline, GLuint buffer, size_t count, MetalFloat2 viewport,
                          GLuint texture, GLuint sampler) {
    if (count == 0 || buffer == 0)
        return;
    gl_.glUseProgram(pipeline.program);
    switch (pipeline.blend) {
    case MetalBlend::premultiplied:
        gl_.glEnable(GL_BLEND);
        gl_.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // The source already carries its alpha: (0.5, 0.5, 0.5, 0.5) over opaque black gives 0.5
        // grey, with alpha 0.5 + 1 * 0.5 = 1.
        gl_.glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case MetalBlend::straight:
        gl_.glEnable(GL_BLEND);
        gl_.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // Alpha has its own source factor of one. At source alpha 0.5 over an opaque target the
        // result stays 0.5 + 0.5 = 1; weighting it by source alpha as well would give 0.25 + 0.5 =
        // 0.75 and leave the target translucent.
        gl_.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case MetalBlend::replace: gl_.glDisable(GL_BLEND); break;
    }
    // Uniforms go to the program in use, so this must follow glUseProgram.
    gl_.glUniform2f(pipeline.viewportLocation, viewport.x, viewport.y);
    if (pipeline.atlasLocation >= 0) {
        gl_.glActiveTexture(GL_TEXTURE0);
        gl_.glBindTexture(GL_TEXTURE_2D, texture);
        // Sampler 0 makes the texture's own filtering and wrapping settings apply.
        gl_.glBindSampler(0, sampler);
        gl_.glUniform1i(pipeline.atlasLocation, 0);
    }
    gl_.glBindVertexArray(vertexArray_);
    // Each glVertexAttribPointer call captures the buffer bound at that moment, so this has to
    // precede the loop.
    gl_.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const LayoutInfo& info = layoutInfo(pipeline.layout);
    for (GLuint index = 0; index < maxAttributes; ++index) {
        if (index >= info.attributes.size()) {
            // The shared vertex array remembers earlier draws: after a textCell draw, a
            // colorVertex draw would otherwise leave locations 2 to 4 reading the old buffer.
            gl_.glDisableVertexAttribArray(index);
            continue;
        }
        const ShaderAttribute& attribute = info.attributes[index];
        gl_.glEnableVertexAttribArray(index);
        gl_.glVertexAttribPointer(index, attribute.components, GL_FLOAT, GL_FALSE, GLsizei(info.stride),
                                  reinterpret_cast<const void*>(attribute.offset));
        // Written for free vertices too, since a divisor of 1 left by a cell draw would stop their
        // attributes from advancing per vertex.
        gl_.glVertexAttribDivisor(index, info.instanced ? 1 : 0);
    }
    // Three cells run the vertex shader for 3 instances of 6 vertices. For free vertices the count
    // is of vertices, and GL ignores a trailing incomplete triangle.
    if (info.instanced)
        gl_.glDrawArraysInstanced(GL_TRIANGLES, 0, 6, GLsizei(count));
    else
        gl_.glDrawArrays(GL_TRIANGLES, 0, GLsizei(count));
}

} // namespace pallux
