/*
 * Checks the calendar's time zone list model, the row with its picker, and the caption function
 * against a device zone pinned to New York. The fixture sets that zone up before each test and
 * clears it afterwards, because the noted device zone is static state that outlives a test. The
 * list test flattens model rows to keys and compares them under different queries. The row test
 * drives real widgets: click the button, run events, find the open picker, act on it, run events
 * again, then read what the callback collected.
 */
#include "ui/widgets/calendar/calendar_time_zone_row.h"

#include "services/calendar/calendar_time_zones.h"
#include "support/local_zone.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The second pass gives work queued during the first a chance to run before the test looks at the
// widgets.
void zoneRunEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Dividers become "-", so one list comparison checks row order and divider placement together.
QStringList zoneKeys(const CalendarTimeZoneListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        out << (index.data(CalendarTimeZoneListModel::dividerRole).toBool()
                    ? QStringLiteral("-")
                    : index.data(CalendarTimeZoneListModel::keyRole).toString());
    }
    return out;
}

// Skips hidden pickers, so one already dismissed is not mistaken for the open one. Returns null
// when none is visible; callers assert on that before use.
CalendarTimeZonePicker *openZonePicker()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *picker = qobject_cast<CalendarTimeZonePicker *>(top); picker && picker->isVisible())
            return picker;
    }
    return nullptr;
}

class CalendarTimeZoneTest : public ::testing::Test {
protected:
    // The member is built before the body runs, so the local zone is already pinned when the
    // device zone is noted.
    CalendarTimeZoneTest() : m_zone("America/New_York")
    {
        CalendarTimeZones::noteDevice(QStringLiteral("America/New_York"));
    }
    ~CalendarTimeZoneTest() override { CalendarTimeZones::forgetDeviceForTesting(); }

    test::PinnedLocalZone m_zone;
};

TEST_F(CalendarTimeZoneTest, TheListFiltersByCityOrId)
{
    // Berlin is the selected zone; of the recent zones passed in, only Tokyo is expected to yield
    // a row.
    CalendarTimeZoneListModel model(QStringLiteral("Europe/Berlin"),
                                    {QStringLiteral("Asia/Tokyo"), QStringLiteral("Mars/Base"),
                                     QString()});
    const QStringList all = zoneKeys(model);
    // Fatal on failure, since the checks below index rows up to 4.
    ASSERT_GE(all.size(), 6);
    EXPECT_EQ(all.mid(0, 5),
              (QStringList{"calendar-time-zone-local", "-", "calendar-time-zone-recent-Asia/Tokyo",
                           "-", "calendar-time-zone-Etc/UTC"}))
        << "an unknown recent zone is not listed";
    EXPECT_EQ(model.index(4).data(Qt::DisplayRole).toString(), QStringLiteral("UTC"));
    EXPECT_EQ(model.index(0).data(CalendarTimeZoneListModel::subtitleRole).toString(),
              QStringLiteral("New York"));
    EXPECT_FALSE(model.index(0).data(CalendarTimeZoneListModel::checkedRole).toBool());
    const int berlin = model.rowOf(QStringLiteral("calendar-time-zone-Europe/Berlin"));
    ASSERT_GE(berlin, 0);
    EXPECT_TRUE(model.index(berlin).data(CalendarTimeZoneListModel::checkedRole).toBool());

    // Padding is ignored and the space matches the city name; the next query matches the
    // underscore in the id.
    model.setQuery(QStringLiteral("  New York "));
    EXPECT_EQ(zoneKeys(model), QStringList{"calendar-time-zone-America/New_York"})
        << "no Local and no divider when no recent zone matches";
    model.setQuery(QStringLiteral("new_york"));
    EXPECT_EQ(zoneKeys(model), QStringList{"calendar-time-zone-America/New_York"});
    // A recent zone is listed twice, under distinct keys, with a divider between the two groups.
    model.setQuery(QStringLiteral("tokyo"));
    EXPECT_EQ(zoneKeys(model), (QStringList{"calendar-time-zone-recent-Asia/Tokyo", "-",
                                        "calendar-time-zone-Asia/Tokyo"}));
    model.setQuery(QStringLiteral("america"));
    for (const QString &key : zoneKeys(model))
        EXPECT_TRUE(key.startsWith(QStringLiteral("calendar-time-zone-America/"))) << key.toStdString();
}

TEST_F(CalendarTimeZoneTest, TheRowHandsBackTheChoice)
{
    CalendarTimeZoneRow row;
    // An empty vector means no callback ran, while an empty optional inside it means Local was
    // chosen.
    std::vector<std::optional<QString>> chosen;
    row.setInputs({QStringLiteral("Europe/Berlin"), {}, true,
                   [&](std::optional<QString> zone) { chosen.push_back(zone); }});
    row.show();
    EXPECT_EQ(row.findChild<QLabel *>(QStringLiteral("calendar-time-zone-label"))->accessibleName(),
              QStringLiteral("Berlin"));
    auto *button = row.findChild<QToolButton *>(QStringLiteral("calendar-time-zone-button"));
    ASSERT_TRUE(button);

    QTest::mouseClick(button, Qt::LeftButton);
    zoneRunEvents();
    CalendarTimeZonePicker *picker = openZonePicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->size(), QSize(340, 420));
    picker->reject();
    zoneRunEvents();
    EXPECT_TRUE(chosen.empty()) << "dismissing changes nothing";

    QTest::mouseClick(button, Qt::LeftButton);
    zoneRunEvents();
    picker = openZonePicker();
    ASSERT_TRUE(picker);
    // Down in the search field moves to the list's first row, Local, and Return there accepts it.
    QTest::keyClick(picker->search(), Qt::Key_Down);
    EXPECT_EQ(picker->list()->currentIndex().row(), 0);
    QTest::keyClick(picker->list(), Qt::Key_Return);
    zoneRunEvents();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_FALSE(chosen[0].has_value()) << "Local is device local time";

    QTest::mouseClick(button, Qt::LeftButton);
    zoneRunEvents();
    picker = openZonePicker();
    ASSERT_TRUE(picker);
    QTest::keyClicks(picker->search(), QStringLiteral("tokyo"));
    // The index counts filtered rows: row 0 was Local before typing and is Tokyo now.
    picker->choose(0);
    zoneRunEvents();
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[1], QStringLiteral("Asia/Tokyo"));

    // The earlier button pointer is checked again, so new inputs must update the row's existing
    // button rather than replace it.
    row.setInputs({std::nullopt, {}, false, [&](std::optional<QString> zone) {
                       chosen.push_back(zone);
                   }});
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(row.findChild<QLabel *>(QStringLiteral("calendar-time-zone-label"))->accessibleName(),
              QStringLiteral("Local"));
}

TEST_F(CalendarTimeZoneTest, TheCaptionSaysHowTheTimesRead)
{
    const CalendarDisplay display{true};
    // In January 15:00 UTC is 10:00 in New York (UTC-5) and 16:00 in Berlin (UTC+1), which gives
    // the two ranges expected below, device time first.
    const Instant start = Instant::parseIso8601(u"2025-01-15T15:00:00Z").value();
    const Instant end = Instant::parseIso8601(u"2025-01-15T16:00:00Z").value();
    EXPECT_EQ(calendarZoneCaption(display, std::nullopt, start, end),
              QStringLiteral("Device local time (EST, UTC\u221205:00)"));
    // Toronto is also at UTC-5 on this date, so a second range would repeat the first and no
    // caption is returned.
    EXPECT_FALSE(calendarZoneCaption(display, QStringLiteral("America/Toronto"), start, end))
        << "the same offset as the device";
    EXPECT_EQ(calendarZoneCaption(display, QStringLiteral("Europe/Berlin"), start, end),
              QStringLiteral("10:00 \u2013 11:00 \u00b7 16:00 \u2013 17:00 Berlin"));
}

} // namespace
} // namespace orvo
