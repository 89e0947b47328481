#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include <QOpenGLFunctions_3_3_Core>

#include "engine/metal/MetalRecords.h"

namespace pallux {

// One of the seven shader functions, as GLSL 330 core text.
struct MetalShaderFunction {
    std::string_view name;
    GLenum stage;
    std::string_view source;
};

// The seven functions in the order the renderer asks for them: four vertex functions (free glyph
// vertices, glyph cells, free colour vertices, colour cells) and three fragment functions
// (colour atlas, grayscale atlas, flat colour).
const std::array<MetalShaderFunction, 7>& metalShaderFunctions();

// How a pipeline reads its vertex buffer.
enum class MetalVertexLayout : uint8_t { glyphVertex, textCell, colorVertex, colorCell };
// Glyph and picture pipelines add premultiplied colour; flat-colour pipelines blend straight
// colour; the background-replace pipeline writes its colour as it is.
enum class MetalBlend : uint8_t { premultiplied, straight, replace };

struct MetalPipeline {
    GLuint program = 0;
    MetalVertexLayout layout = MetalVertexLayout::colorCell;
    MetalBlend blend = MetalBlend::straight;
    GLint viewportLocation = -1;
    GLint atlasLocation = -1;
};

// The seven pipelines, linked from the functions. Throws MetalError: shaderCompilationFailed with
// the compiler's log when a function does not compile, pipelineCreationFailed("text/color/cell")
// when a function is missing or a program does not link. Made and destroyed with the device's
// context current.
class MetalPipelines {
public:
    explicit MetalPipelines(QOpenGLFunctions_3_3_Core& gl,
                            std::span<const MetalShaderFunction> functions = metalShaderFunctions());
    ~MetalPipelines();
    MetalPipelines(const MetalPipelines&) = delete;
    MetalPipelines& operator=(const MetalPipelines&) = delete;

    MetalPipeline text;
    MetalPipeline textGray;
    MetalPipeline cellText;
    MetalPipeline cellTextGray;
    MetalPipeline color;
    MetalPipeline cellColor;
    MetalPipeline cellBackgroundReplace;

    // Draws `count` records of the pipeline's layout from `buffer`: 6 vertices per instance for the
    // cell layouts, `count` vertices for the free ones. `texture` (with `sampler`) is the atlas of
    // the glyph pipelines.
    void draw(const MetalPipeline& pipeline, GLuint buffer, size_t count, MetalFloat2 viewport, GLuint texture = 0,
              GLuint sampler = 0);
    // Forgets every name without a GL call, for a context that cannot be made current any more:
    // the names go with it, and deleting them would reach whatever context is current instead.
    void abandon();

private:
    void destroy();

    QOpenGLFunctions_3_3_Core& gl_;
    GLuint vertexArray_ = 0;
    std::array<GLuint, 7> shaders_{};
};

} // namespace pallux
