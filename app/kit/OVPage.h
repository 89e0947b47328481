#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace velm {

// A page of the kit: a frameless vertical scroll area over the window's background, holding its
// parts 18 apart, padded 6 on top, 18 below, 20 leading and 14 trailing.
class OVPage : public QScrollArea {
public:
    explicit OVPage(QWidget* parent = nullptr);

    void addPart(QWidget* part);
    QWidget* content() const { return content_; }

private:
    QWidget* content_;
    QVBoxLayout* layout_;
};

} // namespace velm
