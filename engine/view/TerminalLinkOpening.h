#pragma once

#include <QMessageBox>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/view/UntrustedTerminalLink.h"

class QPushButton;
class QWidget;

namespace pallux {

// Carries out the link gate's decision with the user: the confirmation and "Link blocked" alerts,
// the opening of approved URLs, and the resolution of text without a scheme to a local file.
// Main thread only.
namespace TerminalLinkOpening {

// The answer of an alert: the index of the button chosen, counted from `firstButton`.
inline constexpr int firstButton = 1000;
inline constexpr int secondButton = 1001;
// The property of each alert button that holds its answer.
inline constexpr const char* responseProperty = "alertResponse";

// Shows an alert and calls the completion with the answer. The default presenter shows it
// window-modal on the window, or application-modal without one.
using AlertPresenter = std::function<void(std::shared_ptr<QMessageBox> alert, QWidget* window,
                                          std::function<void(int response)> completion)>;
using Opener = std::function<void(const QUrl&)>;

// Adds a button whose answer is firstButton plus the number of buttons before it.
QPushButton* addButton(QMessageBox& alert, const QString& text, QMessageBox::ButtonRole role);
void defaultPresenter(std::shared_ptr<QMessageBox> alert, QWidget* window,
                      std::function<void(int)> completion);
// Opens through the desktop's handler (QDesktopServices).
void openWithDesktop(const QUrl& url);

// Allowed links open within the call; the alerts come one main-queue turn later. A confirmed link
// opens only on "Open Link".
void request(const UntrustedTerminalLink& link, QWidget* window, const AlertPresenter& presentAlert,
             const Opener& open);
// The name of the application the desktop opens the URL with, or "the default application".
std::string applicationName(const QUrl& url);
std::shared_ptr<QMessageBox> confirmationAlert(const QUrl& url, const std::string& displayString);
std::shared_ptr<QMessageBox> blockedAlert(UntrustedTerminalLink::DenialReason reason,
                                          const std::string& displayString);
// The read-only, wrapping, scrolling text that shows the target in both alerts.
QWidget* targetView(const std::string& displayString);
std::string denialText(UntrustedTerminalLink::DenialReason reason);

} // namespace TerminalLinkOpening

} // namespace pallux
