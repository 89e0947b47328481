/*
 * Checks the rows by what can be seen from outside: pixels grabbed from the rendered row, the
 * accessibility interface, and the frames and texts that a probe records. The first test takes one
 * row through hover and selection and back; the second runs a table of attentions over both kinds
 * of row; the third pins the dot's position in the sidebar row.
 */
#include "app/kit/OVNavRow.h"

#include <gtest/gtest.h>

#include <QAccessible>

#include "app/kit/KitTestSupport.h"
#include "app/kit/OVColors.h"

namespace velm {
namespace {

using kittest::grabbed;
using kittest::ProbedHost;

// The colour the row's fill leaves at a point left of its symbol, over an opaque host.
QColor fillAt(OVNavRow& row) {
    // Halfway down, the point is also clear of the rounded corners.
    return grabbed(row).pixelColor(3, 16);
}

// Blends a translucent fill over an opaque colour, channel by channel: at an alpha of 0.16, a fill
// channel of 0 over 1 gives 0.84.
QColor over(const QColor& fill, const QColor& under) {
    const double a = fill.alphaF();
    return QColor::fromRgbF(float(fill.redF() * a + under.redF() * (1 - a)),
                            float(fill.greenF() * a + under.greenF() * (1 - a)),
                            float(fill.blueF() * a + under.blueF() * (1 - a)));
}

// Allows 2 steps of 255 per channel, as the painter's blend and the floating-point one may round
// differently.
void expectNear(const QColor& actual, const QColor& expected) {
    EXPECT_NEAR(actual.red(), expected.red(), 2);
    EXPECT_NEAR(actual.green(), expected.green(), 2);
    EXPECT_NEAR(actual.blue(), expected.blue(), 2);
}

TEST(OVNavRowLook, SelectedIsSemiboldOnTheAccentAndShowsNoHover) {
    OVNavRow row(QStringLiteral("General"), QStringLiteral("gearshape"), std::nullopt);
    row.resize(180, 32);
    const QColor under = row.palette().color(QPalette::Window);
    EXPECT_EQ(fillAt(row), under);

    kittest::pointerEnters(row);
    EXPECT_EQ(fillAt(row), OVColors::hover(false));
    kittest::pointerLeaves(row);
    EXPECT_EQ(fillAt(row), under);

    row.setSelected(true);
    // The pointer is put over the row again so that hover and selection hold together; the accent
    // has to win.
    kittest::pointerEnters(row);
    EXPECT_EQ(row.font().weight(), QFont::DemiBold);
    QColor accent = OVColors::accent(false);
    accent.setAlphaF(0.16f);
    expectNear(fillAt(row), over(accent, under));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&row)->state().selected);

    row.setSelected(false);
    EXPECT_EQ(row.font().weight(), QFont::Normal);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(&row)->state().selected);
}

TEST(OVAttentionMark, TooltipValueAndTextProbesFollowWhatIsGiven) {
    struct Case {
        const char* what;
        std::optional<OVAttention> attention;
        QString tooltip;
        QString value;
        std::optional<QString> helpProbe;
        std::optional<QString> accessibilityProbe;
    };
    const QString help = QStringLiteral("Needs a look");
    const QString spoken = QStringLiteral("One problem");
    // Help alone also serves as the accessibility value, and the spoken text replaces it when both
    // are given. An attention with neither still gets a dot, but no tooltip, value or text probe.
    const std::vector<Case> cases = {
        {"none", std::nullopt, {}, {}, std::nullopt, std::nullopt},
        {"help only", OVAttention{help, std::nullopt}, help, help, help, help},
        {"accessibility only", OVAttention{std::nullopt, spoken}, {}, spoken, std::nullopt, spoken},
        {"both", OVAttention{help, spoken}, help, spoken, help, spoken},
        {"neither", OVAttention{}, {}, {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool list : {false, true}) {
            SCOPED_TRACE(list ? "list row" : "nav row");
            auto host = std::make_unique<QWidget>();
            QWidget* row = list ? static_cast<QWidget*>(new OVListRow(QStringLiteral("Sync"), QStringLiteral("lock"),
                                                                      c.attention, host.get()))
                                : new OVNavRow(QStringLiteral("Sync"), QStringLiteral("lock"), c.attention, host.get());
            // The sidebar row fixes its height at 32, so the 48 takes effect only for the list
            // row.
            row->setGeometry(0, 0, 200, 48);
            ProbedHost shown(std::move(host), {200, 48});
            const auto dots = kittest::kitChildren<OVAttentionDot>(row);
            ASSERT_LE(dots.size(), 1u);
            OVAttentionDot* dot = dots.empty() ? nullptr : dots.front();
            EXPECT_EQ(dot != nullptr, c.attention.has_value());
            EXPECT_EQ(shown.frames(QStringLiteral("attention")).size(), c.attention ? 1u : 0u);
            if (dot) {
                EXPECT_EQ(dot->toolTip(), c.tooltip);
                EXPECT_EQ(dot->size(), QSize(7, 7));
            }
            EXPECT_EQ(QAccessible::queryAccessibleInterface(row)->text(QAccessible::Value), c.value);
            const auto& texts = shown.probe.recordedTexts();
            // Gives nothing both for an unknown name and for one without entries, so a probe that
            // was never set differs from an empty text.
            const auto textOf = [&texts](const char* name) -> std::optional<QString> {
                const auto it = texts.find(QString::fromLatin1(name));
                if (it == texts.end() || it->second.empty()) return std::nullopt;
                return it->second.begin()->second;
            };
            EXPECT_EQ(textOf("attentionHelp"), c.helpProbe);
            EXPECT_EQ(textOf("attentionAccessibility"), c.accessibilityProbe);
        }
    }
}

TEST(OVAttentionMark, TheNavRowDotSitsJustAfterTheTitle) {
    auto host = std::make_unique<QWidget>();
    auto* row = new OVNavRow(QStringLiteral("Sync"), QStringLiteral("lock"), OVAttention{}, host.get());
    row->setGeometry(0, 0, 200, 32);
    ProbedHost shown(std::move(host), {200, 32});
    // The row's 200 leave the title 200 - 8 - 33 - 13 = 146, so this short one is not cut and its
    // full width is the one to expect.
    const double title = QFontMetricsF(row->font()).horizontalAdvance(row->text());
    const QRect dot = shown.only(QStringLiteral("attention"));
    // Symbol frame and spacing, the title, then the spacing less 2.
    EXPECT_EQ(dot.x(), int(std::round(8 + 17 + 8 + title + 6)));
    // Whole-number division: (32 - 7) / 2 gives 12.
    EXPECT_EQ(dot.y(), 12);
}

} // namespace
} // namespace velm
