#pragma once

#include <QImage>

#include <cstdint>

#include "engine/frame/SnapshotImage.h"

namespace pallux {

// One strip of an inline picture (sixel or a decoded file) as the view attaches it to a buffer
// line: a QImage one cell row high that owns its pixels, the strip's width and height in points
// (truncated) and the column of its left edge. Made on the parse thread and then only read, so the
// painter may draw it while the parser makes the next strips.
class TerminalViewQtImage final : public TerminalViewImage {
public:
    TerminalViewQtImage(QImage image, int64_t pixelWidth, int64_t pixelHeight, int64_t col)
        : image_(std::move(image)), pixelWidth_(pixelWidth), pixelHeight_(pixelHeight), col_(col) {}

    const QImage& image() const { return image_; }
    int64_t pixelWidth() const override { return pixelWidth_; }
    int64_t pixelHeight() const override { return pixelHeight_; }
    int64_t col() const override { return col_; }
    void setCol(int64_t col) override { col_ = col; }

private:
    QImage image_;
    int64_t pixelWidth_;
    int64_t pixelHeight_;
    int64_t col_;
};

} // namespace pallux
