#pragma once

#include <cstdint>
#include <memory>

#include "engine/screen/TerminalImage.h"

namespace pallux {

// The image slices the terminal view draws itself from the snapshot's rows. Lines may carry other
// kinds of slices; the snapshot leaves those out.
class TerminalViewImage : public TerminalImage {};

// A row's copy of one image slice: the same image, its size and its column at the copy.
class SnapshotImage final : public TerminalImage {
public:
    SnapshotImage(std::shared_ptr<const TerminalViewImage> image, int64_t pixelWidth, int64_t pixelHeight,
                  int64_t col)
        : image_(std::move(image)), pixelWidth_(pixelWidth), pixelHeight_(pixelHeight), col_(col) {}

    const std::shared_ptr<const TerminalViewImage>& image() const { return image_; }
    int64_t pixelWidth() const override { return pixelWidth_; }
    int64_t pixelHeight() const override { return pixelHeight_; }
    int64_t col() const override { return col_; }
    void setCol(int64_t col) override { col_ = col; }

    // Same image object, size and column.
    bool sameSlice(const SnapshotImage& other) const {
        return image_ == other.image_ && pixelWidth_ == other.pixelWidth_ &&
               pixelHeight_ == other.pixelHeight_ && col_ == other.col_;
    }

private:
    std::shared_ptr<const TerminalViewImage> image_;
    int64_t pixelWidth_;
    int64_t pixelHeight_;
    int64_t col_;
};

} // namespace pallux
