/*
 * Checks the calm section, row and header widgets by what they show: label texts, colours,
 * tooltips, margins and painted pixels. Child widgets are found by object name, so renaming one in
 * the widgets breaks the tests here. Sections are shown and waited for before a click is sent or a
 * row is grabbed, while the headers are read without being shown.
 */
#include "ui/home/frame/calm_views.h"

#include "ui/design/palette.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QTest>
#include <QToolButton>

namespace orvo {
namespace {

// Returns the text of each label below root whose object name is key. An empty list means there is
// no such label, which differs from a label with an empty text.
QStringList calmTexts(const QWidget &root, const char *key)
{
    QStringList texts;
    for (QLabel *label : root.findChildren<QLabel *>(QString::fromLatin1(key)))
        texts.append(label->text());
    return texts;
}

TEST(CalmViews, SectionCountAttentionAndOpen)
{
    struct Case {
        std::optional<int> count;
        bool attention;
        QStringList counts;
    };
    // A count of 0 still gets its label; only a missing count leaves the label out.
    const Case cases[] = {
        {std::nullopt, false, {}},
        {0, false, {QStringLiteral("0")}},
        {12, true, {QStringLiteral("12")}},
    };
    for (const Case &c : cases) {
        int opened = 0;
        CalmSection section(
            {QStringLiteral("Scheduled tasks"), {}, c.count, [&] { ++opened; }, c.attention});
        section.resize(400, section.sizeHint().height());
        section.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
        EXPECT_EQ(calmTexts(section, "calm-section-count"), c.counts);
        EXPECT_EQ(section.findChild<QWidget *>(QStringLiteral("calm-section-attention")) != nullptr,
                  c.attention);
        // Without a count there is no label, and findChild would return null here.
        if (c.count) {
            const QColor colour = section.findChild<QLabel *>(QStringLiteral("calm-section-count"))
                                      ->palette()
                                      .color(QPalette::WindowText);
            EXPECT_EQ(colour.rgba(), c.attention ? 0xFFFF895Eu : 0xFFA5A5AFu);
        }
        auto *open = section.findChild<QToolButton *>(QStringLiteral("calm-section-open"));
        ASSERT_TRUE(open);
        EXPECT_EQ(open->toolTip(), QStringLiteral("Open Scheduled tasks"));
        QTest::mouseClick(open, Qt::LeftButton);
        EXPECT_EQ(opened, 1);
    }
}

TEST(CalmViews, RowsTapDetailAndDividers)
{
    int taps = 0;
    // Both pointers stay in use after the section is built, so the section has to hold these very
    // widgets.
    auto *first = new CalmRow({QStringLiteral("Daily brief"), QStringLiteral("Nova · 8:00 AM"),
                               QString(), [&] { ++taps; }, false});
    auto *second = new CalmRow({QStringLiteral("Weekly review"),
                                QStringLiteral("Ada"),
                                QStringLiteral("Summarise the week's mail."),
                                {},
                                true});
    CalmSection section({QStringLiteral("Tasks"), {first, second}, std::nullopt, {}, false});
    section.resize(400, section.sizeHint().height());
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    // An empty detail is left out, as a missing one.
    EXPECT_TRUE(first->findChildren<QLabel *>(QStringLiteral("calm-row-detail")).isEmpty());
    EXPECT_EQ(calmTexts(*second, "calm-row-detail"),
              QStringList({QStringLiteral("Summarise the week's mail.")}));
    // The divider is the row's bottom line in the outline colour, under every row but the last.
    const auto dividerDrawn = [](CalmRow *row) {
        // The bottom line is taken from the picture's own height, as a grab is measured in device
        // pixels and can be taller than the widget.
        const QImage picture = row->grab().toImage();
        const QRgb outline = design::color(design::Role::outline).rgb();
        const int bottom = picture.height() - 1;
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, bottom) != outline)
                return false;
        return true;
    };
    EXPECT_TRUE(dividerDrawn(first));
    EXPECT_FALSE(dividerDrawn(second));
    // The click lands 4 pixels from the top right corner, so the row has to take taps out to its
    // edge and not just on its texts.
    QTest::mouseClick(first, Qt::LeftButton, Qt::NoModifier, QPoint(first->width() - 4, 4));
    EXPECT_EQ(taps, 1);
    // Rows stack downwards in the order they were given.
    EXPECT_GT(second->y(), first->y());
}

TEST(CalmViews, HeaderAndSidebarSectionHeader)
{
    CalmHeader bare(QStringLiteral("Home"));
    EXPECT_EQ(calmTexts(bare, "calm-header-title"), QStringList({QStringLiteral("Home")}));
    // No subtitle means no subtitle label at all, not an empty one.
    EXPECT_TRUE(calmTexts(bare, "calm-header-subtitle").isEmpty());
    // 28 pixels stay below the header.
    EXPECT_EQ(bare.layout()->contentsMargins().bottom(), 28);
    CalmHeader full(QStringLiteral("Home"), QStringLiteral("Your day"));
    EXPECT_EQ(calmTexts(full, "calm-header-subtitle"), QStringList({QStringLiteral("Your day")}));

    OrvoSidebarSectionHeader header(QStringLiteral("SCHEDULED TASKS"));
    EXPECT_EQ(calmTexts(header, "sidebar-section-title"),
              QStringList({QStringLiteral("SCHEDULED TASKS")}));
    EXPECT_EQ(header.layout()->contentsMargins(), QMargins(15, 17, 10, 10));
    EXPECT_EQ(header.layout()->count(), 1); // the title has the row to itself
}

} // namespace
} // namespace orvo
