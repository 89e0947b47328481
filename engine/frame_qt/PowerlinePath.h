#pragma once

#include <cstdint>
#include <optional>

#include <QPainterPath>
#include <QRectF>

namespace pallux::PowerlineRenderer {

// The path of a Powerline shape in the given cell rectangle (points, y down), built on the device
// grid of the two scales: the left and top edges are floored to device pixels, the right and bottom
// edges ceiled, the mid height rounded. Filled shapes come back closed (kind 10 with the even-odd
// fill rule set on the path), the stroked kinds as open lines. Nothing for a code point that is not a
// shape or a scale that is not above 0.
std::optional<QPainterPath> path(uint32_t codePoint, const QRectF& cellRect, double scaleX, double scaleY);

} // namespace pallux::PowerlineRenderer
