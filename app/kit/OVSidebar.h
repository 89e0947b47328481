#pragma once

#include <vector>

#include "app/kit/OVFill.h"
#include "app/kit/OVFooter.h"
#include "app/kit/OVHeader.h"
#include "app/kit/OVSection.h"

namespace velm {

class OVNavRow;

// The wide shell's list of sections on the sidebar colour: a row per section, moved through with
// Up, Down, Home and End, and the footer's link and application line at its foot.
class OVSidebar final : public OVFill {
public:
    OVSidebar(std::vector<OVSection> sections, OVSelection& selection, OVChrome chrome, const QString& label,
              const OVFooter& footer, QWidget* parent = nullptr);

    const std::vector<OVNavRow*>& rows() const { return rows_; }
    // The scrolling list that takes the keyboard.
    QWidget* list() const;

private:
    void showSelection();
    std::vector<OVSection> sections_;
    OVSelection& selection_;
    std::vector<OVNavRow*> rows_;
    QWidget* list_;
};

} // namespace velm
