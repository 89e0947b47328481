#pragma once

#include <stdexcept>
#include <string>

namespace pallux {

// What can go wrong while the GPU renderer is made or torn down. The payload cases carry the
// detail (a compiler log, a function list) after their fixed prefix.
class MetalError : public std::runtime_error {
public:
    enum class Kind {
        shaderLibraryLoadFailed,
        shaderFunctionMissing,
        shaderSourceMissing,
        shaderCompilationFailed,
        pipelineCreationFailed,
        metalKitUnavailable,
        deviceUnavailable,
        commandQueueUnavailable,
        atlasUnavailable,
        shaderLibraryMissing,
        samplerUnavailable,
        rendererBusy,
    };

    explicit MetalError(Kind kind, const std::string& payload = {});

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }

    // The text of a case: its prefix followed by the payload for the cases that carry one.
    static std::string describe(Kind kind, const std::string& payload = {});

private:
    Kind kind_;
    std::string payload_;
};

} // namespace pallux
