#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QWidget>

#include "app/kit/OVFooter.h"
#include "app/kit/OVHeader.h"
#include "app/kit/OVSection.h"

class QStackedLayout;
class QStackedWidget;
class QVBoxLayout;

namespace velm {

class OVSidebar;

// A secondary window's content: a sidebar of sections beside the selected section's page under a
// header with a close button; or, narrow, the sections as a list that opens a page in its place,
// with a back button to the list. Pages come from a factory, one per section, made when first shown
// and kept, so a page keeps its state when the user comes back to it.
class OVShell final : public QWidget {
public:
    using PageFactory = std::function<QWidget*(const OVSection&)>;
    // The header's accessory for a section; none for none.
    using AccessoryFactory = std::function<QWidget*(const OVSection&)>;

    // `selection` belongs to the caller and outlives the shell.
    OVShell(std::vector<OVSection> sections, OVSelection& selection, OVChrome chrome, QString closeTitle,
            QString sidebarLabel, OVFooter footer, std::function<void()> onClose, PageFactory page,
            AccessoryFactory accessory = {}, QWidget* parent = nullptr);

    void setNarrow(bool narrow);
    bool narrow() const { return narrow_; }
    // Narrow only: whether the list shows, or the selected section's page.
    bool showsList() const { return showsList_; }

    // The width of the sidebar and its divider.
    int sidebarWidth() const { return sidebarWidth_; }
    OVSidebar* sidebar() const { return sidebar_; }
    // The header shown now.
    OVHeader* header() const;
    // The page made for `key`, or none when it was not shown yet.
    QWidget* pageFor(const QString& key) const;
    // The rows of the narrow list, in order.
    const std::vector<QAbstractButton*>& listRows() const { return listRows_; }

private:
    void showSelected();
    void showForm();
    const OVSection* selected() const;
    QWidget* accessoryFor(const OVSection* section) const;

    std::vector<OVSection> sections_;
    OVSelection& selection_;
    OVChrome chrome_;
    QString closeTitle_;
    QString sidebarLabel_;
    OVFooter footer_;
    std::function<void()> onClose_;
    PageFactory page_;
    AccessoryFactory accessory_;
    bool narrow_ = false;
    bool showsList_ = true;
    int sidebarWidth_ = 0;

    QStackedLayout* forms_;
    QWidget* wide_;
    QVBoxLayout* wideColumn_;
    OVSidebar* sidebar_;
    OVHeader* wideHeader_;
    QWidget* list_;
    OVHeader* listHeader_;
    std::vector<QAbstractButton*> listRows_;
    QWidget* narrowPage_;
    QVBoxLayout* narrowColumn_;
    OVHeader* narrowHeader_;
    QStackedWidget* pages_;
    std::map<QString, QWidget*> made_;
};

} // namespace velm
