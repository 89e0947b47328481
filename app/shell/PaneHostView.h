#pragma once

#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/model/Pane.h"
#include "app/model/PaneTerminal.h"
#include "app/model/VelmModel.h"
#include "app/shell/ViewPaneTerminal.h"
#include "app/shell/OneLineLabel.h"

namespace velm {

// The header's state text for `state` ("" while the child runs).
QString paneStateText(const PaneState& state, ProfileID profile);
// The header's action button title, none while the pane starts or runs.
std::optional<QString> paneActionTitle(const PaneState& state, ProfileID profile);

// What the header's buttons and clicks do; the window wires them to the model.
struct PaneHeaderActions {
    std::function<void(const std::shared_ptr<Pane>&)> restart;
    std::function<void(const std::shared_ptr<Pane>&)> close;
    std::function<void(const std::shared_ptr<Pane>&)> activate;
    // A right click in the pane (header or terminal), at a point of the screen.
    std::function<void(const std::shared_ptr<Pane>&, QPoint)> contextMenu;
};

// The header actions on the model: restart, close (asking first while the child runs), and make
// the pane active and give its terminal the keyboard.
PaneHeaderActions paneHeaderActions(const std::shared_ptr<VelmModel>& model);

// The bar above a pane's terminal: the profile's icon, the pane's title, its state text, the action
// button when the state has one, and the close button. A click anywhere on it activates the pane.
class PaneHeader final : public QWidget {
public:
    PaneHeader(const std::shared_ptr<Pane>& pane, const PaneHeaderActions& actions, QWidget* parent);
    ~PaneHeader() override;

    // Reads the pane's state again.
    void refresh();

    OneLineLabel& titleLabel() { return *title_; }
    OneLineLabel& stateLabel() { return *state_; }
    QLabel& iconLabel() { return *icon_; }
    QToolButton& actionButton() { return *action_; }
    QToolButton& closeButton() { return *close_; }

protected:
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::weak_ptr<Pane> pane_;
    PaneHeaderActions actions_;
    const char* symbol_;
    QLabel* icon_;
    OneLineLabel* title_;
    OneLineLabel* state_;
    QToolButton* action_;
    QToolButton* close_;
    ObserverList<PaneField>::Token token_ = 0;
};

// The border that marks the active pane; every click goes through it.
class PassThroughView final : public QWidget {
public:
    explicit PassThroughView(QWidget* parent);
    void setBorder(double width, QColor color);
    double borderWidth() const { return width_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateMask();

    double width_ = 0;
    QColor color_;
};

// A pane in the window: a 26-point header above the pane's terminal view, with the border overlay
// over both. The terminal keeps 4 points of margin left and right and 2 below.
class PaneHostView final : public QWidget, public PaneHost {
public:
    // `terminal` is the pane's terminal widget, which the view places but does not own.
    PaneHostView(const std::shared_ptr<Pane>& pane, QWidget& terminal, const PaneHeaderActions& actions);
    ~PaneHostView() override;

    PaneHeader& header() { return *header_; }
    PassThroughView& border() { return *border_; }
    // The pane shown, none once it is gone.
    std::shared_ptr<Pane> pane() const { return pane_.lock(); }
    void setBackground(QColor color);

    // ---- PaneHost
    void removeFromSuperview() override;
    void setNeedsLayout() override { arrange(); }

    // Places the header, the terminal and the border in the current size.
    void arrange();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::weak_ptr<Pane> pane_;
    QWidget& terminal_;
    PaneHeader* header_;
    PassThroughView* border_;
};

// The panes' terminals are the engine's pane terminals; their hosts are PaneHostViews whose header
// actions are the ones given here, kept in PaneWidgets with the terminals.
class WindowPaneTerminals final : public ViewPaneTerminals {
public:
    PaneHeaderActions actions;
    PaneHost* makeHost(Pane& pane) override;
};

// The pane's host view, made on first use like the pane's host; none without one.
PaneHostView* paneHostView(Pane& pane);

} // namespace velm
