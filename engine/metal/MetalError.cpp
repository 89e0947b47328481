/*
 * Turns a failure kind and an optional payload into the message carried by the exception, and
 * keeps both so a handler can branch on the kind or read the bare payload.
 */
#include "engine/metal/MetalError.h"

namespace pallux {

// The message is built before kind_ and payload_ exist, which works because describe is static and
// reads just its arguments.
MetalError::MetalError(Kind kind, const std::string& payload)
    : std::runtime_error(describe(kind, payload)), kind_(kind), payload_(payload) {}

std::string MetalError::describe(Kind kind, const std::string& payload) {
    switch (kind) {
    case Kind::shaderLibraryLoadFailed: return "Failed to load Metal library: " + payload;
    case Kind::shaderFunctionMissing: return "Metal library missing required function: " + payload;
    case Kind::shaderSourceMissing: return "Failed to load Metal shader source: " + payload;
    case Kind::shaderCompilationFailed: return "Failed to compile Metal shader source: " + payload;
    case Kind::pipelineCreationFailed: return "Failed to create Metal pipeline: " + payload;
    // From here down the payload is left out of the text, though payload() still returns it.
    case Kind::metalKitUnavailable: return "MetalKit is unavailable.";
    case Kind::deviceUnavailable: return "No Metal device is available.";
    case Kind::commandQueueUnavailable: return "Failed to create Metal command queue.";
    case Kind::atlasUnavailable: return "Failed to create the glyph atlas.";
    case Kind::shaderLibraryMissing: return "Failed to locate a Metal library in bundle resources.";
    case Kind::samplerUnavailable: return "Failed to create Metal sampler state.";
    case Kind::rendererBusy: return "The Metal renderer did not become idle before teardown.";
    }
    // Reached just for a value outside the enumerators; the message is then empty.
    return {};
}

} // namespace pallux
