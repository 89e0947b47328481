#pragma once

#include <cstdint>
#include <string>

#include "engine/frame/FontHandle.h"

namespace pallux::test_support {

// A font with fixed metrics that covers the scalars it is given; equal when the ids are.
class FakeFontHandle final : public FontHandle {
public:
    explicit FakeFontHandle(uint64_t id, std::u32string covered = U"")
        : id_(id), covered_(std::move(covered)) {}
    double pointSize() const override { return 13; }
    uint64_t hash() const override { return id_; }
    bool isEqual(const FontHandle& other) const override { return other.hash() == id_; }
    double underlinePosition() const override { return -2; }
    double underlineThickness() const override { return 1; }
    double ascent() const override { return 10; }
    double descent() const override { return 3; }
    double leading() const override { return 0; }
    bool hasGlyph(char32_t s) const override { return covered_.find(s) != std::u32string::npos; }

private:
    uint64_t id_;
    std::u32string covered_;
};

} // namespace pallux::test_support
