#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QUrl>
#include <QWidget>

namespace platform {
class UserDefaults;
}

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velm {

// The open-source components inside the application, each with its use, its licence and its
// licence text.
namespace Acknowledgements {

struct Component {
    QString name;
    QString purpose;
    QString license;
    QUrl website;
    // The base name of its licence text under the licences folder.
    QString file;

    // The licence text from `folder` (":/licenses" in the application), or the website's address
    // when the file is missing or not UTF-8; a component with neither says so.
    QString text(const QString& folder = QStringLiteral(":/licenses")) const;
};

// Pallux's licence and repository are settings of the store (the standard one by default); a build
// that names neither shows no licence name, no website and a line that says so.
std::vector<Component> components(const platform::UserDefaults& defaults);
std::vector<Component> components();

} // namespace Acknowledgements

// The acknowledgements window's content: one block per component with its licence shown on demand,
// one at a time.
class AcknowledgementsView final : public QWidget {
public:
    explicit AcknowledgementsView(std::vector<Acknowledgements::Component> components,
                                  QString licenseFolder = QStringLiteral(":/licenses"), QWidget* parent = nullptr);

    const std::optional<QString>& shown() const { return shown_; }
    QPushButton* toggle(int index) const { return blocks_[size_t(index)].toggle; }
    QPlainTextEdit* licenseBox(int index) const { return blocks_[size_t(index)].box; }

private:
    struct Block {
        QString name;
        QPushButton* toggle;
        QPlainTextEdit* box;
    };
    void showState();

    std::vector<Block> blocks_;
    std::optional<QString> shown_;
};

namespace AppWindows {
QWidget* showAcknowledgements();
}

} // namespace velm
