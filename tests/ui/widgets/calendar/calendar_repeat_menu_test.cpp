/*
 * Exercises the repeat row with its preset menu and the custom sheet behind it, from the rule
 * shown to the rule handed back. Menu choices and the sheet's OK both arrive through the callback
 * in the inputs, where no value means no repeat. The later tests build the sheet or its state
 * directly and read the outcome from state(). The usual start is 31 May 2024, both a 31st and the
 * last Friday of its month, which gives the defaults distinct values.
 */
#include "ui/widgets/calendar/calendar_repeat_menu.h"

#include "support/local_zone.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::localInstant;

// Finds a visible widget by object name in any window, for the sheet that the menu opens by
// itself. Each window is tested first, since findChild looks only at descendants. Hidden windows
// are passed over, so a closed dialog that still exists is not returned; null when nothing fits.
template <typename T> T *repeatFind(const QString &key)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == key && top->isVisible())
            if (auto *typed = qobject_cast<T *>(top))
                return typed;
        if (auto *found = top->findChild<T *>(key))
            if (found->window()->isVisible())
                return found;
    }
    return nullptr;
}

// The second pass gives work queued during the first a chance to run.
void repeatRunEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

EventRecurrence repeatWeeklyOn(QStringList days)
{
    EventRecurrence rule;
    rule.frequency = QStringLiteral("weekly");
    rule.editable = true;
    rule.weekdays = std::move(days);
    return rule;
}

// Matches the whole text, so "Custom" needs its single ellipsis character; null when no entry has
// it.
QAction *repeatAction(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

class CalendarRepeatTest : public ::testing::Test {
protected:
    CalendarRepeatTest() : m_zone("Europe/Berlin") {}
    // Closes dialogs that a test left open, for instance after a failed ASSERT, and lets whatever
    // waits for them finish. The zone is still pinned here, as members are destroyed after this
    // body.
    ~CalendarRepeatTest() override
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QDialog *>(top))
                dialog->reject();
        }
        repeatRunEvents();
    }

    test::PinnedLocalZone m_zone;
};

TEST_F(CalendarRepeatTest, TheRowNamesTheRuleAndOffersPresetsAndCustom)
{
    CalendarRepeatMenu menu;
    std::vector<std::optional<EventRecurrence>> chosen;
    auto inputs = CalendarRepeatMenuInputs{repeatWeeklyOn({QStringLiteral("MO")}),
                                           localInstant(2024, 5, 31, 10, 0), true, false,
                                           [&](std::optional<EventRecurrence> r) {
                                               chosen.push_back(r);
                                           }};
    menu.setInputs(inputs);
    // Both widgets are looked up once and read again after later setInputs calls, so the row has
    // to update them in place.
    auto *label = menu.findChild<QLabel *>(QStringLiteral("calendar-repeat-label"));
    auto *button = menu.findChild<QToolButton *>(QStringLiteral("calendar-repeat-menu"));
    ASSERT_TRUE(label && button);
    EXPECT_EQ(label->accessibleName(), QStringLiteral("Every week on Mon"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Repeat"));
    QStringList entries;
    for (QAction *a : menu.menu()->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(entries, (QStringList{"None", "Every day", "Every week", "Every 2 weeks",
                                    "Every month", "Every year", "-", "Custom\u2026"}));
    repeatAction(menu.menu(), QStringLiteral("Every 2 weeks"))->trigger();
    repeatAction(menu.menu(), QStringLiteral("None"))->trigger();
    ASSERT_EQ(chosen.size(), 2u);
    ASSERT_TRUE(chosen[0]);
    EXPECT_EQ(chosen[0]->interval, 2);
    EXPECT_FALSE(chosen[1].has_value());

    // Every third month matches no preset, and unlike repeatWeeklyOn this leaves editable unset.
    // The row then calls it custom without details.
    EventRecurrence foreign;
    foreign.frequency = QStringLiteral("monthly");
    foreign.interval = 3;
    inputs.rule = foreign;
    menu.setInputs(inputs);
    EXPECT_EQ(label->accessibleName(), QStringLiteral("Custom (set in another app)"));
    repeatAction(menu.menu(), QStringLiteral("Custom\u2026"))->trigger();
    repeatRunEvents();
    auto *sheet = repeatFind<CalendarCustomRepeatSheet>(QStringLiteral("calendar-repeat-sheet"));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->state().frequency, QStringLiteral("weekly")) << "the defaults, not the rule";
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("calendar-repeat-ok")),
                      Qt::LeftButton);
    repeatRunEvents();
    ASSERT_EQ(chosen.size(), 3u);
    ASSERT_TRUE(chosen[2]);
    // The untouched sheet falls back to the weekday of the start, a Friday.
    EXPECT_EQ(chosen[2]->weekdays, QStringList{QStringLiteral("FR")});

    inputs.loading = true;
    menu.setInputs(inputs);
    EXPECT_EQ(label->accessibleName(), QStringLiteral("Repeats"));
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(CalendarRepeatTest, TheCustomSheetStartsFromTheEventsStart)
{
    const CalendarCustomRepeatState s =
        CalendarCustomRepeatState::initial(localInstant(2024, 5, 31, 10, 0), std::nullopt);
    EXPECT_EQ(s.frequency, QStringLiteral("weekly"));
    // Interval and count are held as typed text, so a half-finished entry can be kept; result()
    // turns them into numbers.
    EXPECT_EQ(s.interval, QStringLiteral("1"));
    EXPECT_EQ(s.weekdays, QSet<QString>{QStringLiteral("FR")});
    EXPECT_EQ(s.monthDays, QSet<int>{31});
    EXPECT_EQ(s.months, QSet<int>{5});
    // -1 means the last one: the Fridays of May 2024 are 3, 10, 17, 24 and 31. The 14th is the
    // second Tuesday, hence the 2 below.
    EXPECT_EQ(s.ordinal, -1);
    EXPECT_EQ(s.weekday, QStringLiteral("FR"));
    EXPECT_EQ(s.endType, RecurrenceEnd::Type::never);
    EXPECT_EQ(s.count, QStringLiteral("10"));
    EXPECT_EQ(s.until, QDate(2024, 6, 30));
    EXPECT_EQ(CalendarCustomRepeatState::initial(localInstant(2024, 5, 14, 10, 0), std::nullopt)
                  .ordinal,
              2);
}

TEST_F(CalendarRepeatTest, OkFollowsTheNumbersAsTyped)
{
    CalendarCustomRepeatSheet sheet(std::nullopt, localInstant(2024, 5, 31, 10, 0));
    sheet.show();
    auto *interval = sheet.findChild<QLineEdit *>(QStringLiteral("calendar-repeat-interval"));
    auto *ok = sheet.findChild<QPushButton *>(QStringLiteral("calendar-repeat-ok"));
    auto *end = sheet.findChild<QComboBox *>(QStringLiteral("calendar-repeat-end"));
    auto *count = sheet.findChild<QLineEdit *>(QStringLiteral("calendar-repeat-count"));
    ASSERT_TRUE(interval && ok && end && count);
    struct Case {
        const char *typed;
        // 0 and 1000 lie just outside the accepted range and 999 on its edge; spaces around a
        // number are ignored.
        bool ok;
    } cases[] = {{"0", false}, {"1000", false}, {"ab", false}, {"", false}, {" 12 ", true},
                 {"999", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        interval->selectAll();
        // The empty case types no keys, so without this the text of the case before it would stay
        // in the field.
        QTest::keyClick(interval, Qt::Key_Backspace);
        QTest::keyClicks(interval, QString::fromUtf8(c.typed));
        EXPECT_EQ(ok->isEnabled(), c.ok);
    }
    interval->selectAll();
    QTest::keyClicks(interval, QStringLiteral(" 12 "));
    EXPECT_EQ(sheet.state().result().interval, 12);

    count->selectAll();
    QTest::keyClick(count, Qt::Key_Backspace);
    EXPECT_TRUE(ok->isEnabled()) << "the count does not matter when it never ends";
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it by hand to make the sheet react. Index 1 ends the rule after a count.
    end->setCurrentIndex(1);
    emit end->activated(1);
    EXPECT_TRUE(count->isVisible());
    // The count emptied above matters from now on, so OK stays off until a number is typed.
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(count, QStringLiteral("5"));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(sheet.state().result().ends.type, RecurrenceEnd::Type::after);
    EXPECT_EQ(sheet.state().result().ends.count, 5);
}

TEST_F(CalendarRepeatTest, CellsKeepOneSelectedAndOtherFrequenciesLeaveNoTrace)
{
    CalendarCustomRepeatSheet sheet(std::nullopt, localInstant(2024, 5, 31, 10, 0));
    sheet.show();
    auto *friday = sheet.findChild<QToolButton *>(QStringLiteral("calendar-repeat-day-FR"));
    auto *monday = sheet.findChild<QToolButton *>(QStringLiteral("calendar-repeat-day-MO"));
    ASSERT_TRUE(friday && monday);
    EXPECT_EQ(friday->accessibleName(), QStringLiteral("Friday"));
    EXPECT_EQ(friday->text(), QStringLiteral("F"));
    EXPECT_TRUE(friday->isChecked());
    // A click would uncheck the button, so the sheet has to keep it checked: a weekly rule needs
    // at least one weekday.
    QTest::mouseClick(friday, Qt::LeftButton);
    EXPECT_TRUE(friday->isChecked()) << "the only selected weekday stays";
    QTest::mouseClick(monday, Qt::LeftButton);
    // Monday was chosen second but comes first: the rule lists days in week order.
    EXPECT_EQ(sheet.state().result().weekdays, (QStringList{"MO", "FR"}));

    auto *frequency = sheet.findChild<QComboBox *>(QStringLiteral("calendar-repeat-frequency"));
    // Index 2 is monthly and 1 is weekly. Choosing a position must also drop the 31 that the start
    // put among the month days.
    frequency->setCurrentIndex(2);
    emit frequency->activated(2);
    QTest::mouseClick(sheet.findChild<QPushButton *>(QStringLiteral("calendar-repeat-monthly-position")),
                      Qt::LeftButton);
    EXPECT_TRUE(sheet.findChild<QComboBox *>(QStringLiteral("calendar-repeat-ordinal"))->isVisible());
    EventRecurrence monthly = sheet.state().result();
    ASSERT_TRUE(monthly.position.has_value());
    EXPECT_EQ(monthly.position->ordinal, -1);
    EXPECT_TRUE(monthly.monthDays.isEmpty());
    frequency->setCurrentIndex(1);
    emit frequency->activated(1);
    // Only what belongs to the weekly frequency goes into the rule, so the position chosen above
    // is left out, as are the day 31 and month 5 taken from the start.
    const EventRecurrence weekly = sheet.state().result();
    EXPECT_FALSE(weekly.position.has_value());
    EXPECT_TRUE(weekly.monthDays.isEmpty());
    EXPECT_TRUE(weekly.months.isEmpty());

    frequency->setCurrentIndex(2);
    emit frequency->activated(2);
    QTest::mouseClick(sheet.findChild<QPushButton *>(QStringLiteral("calendar-repeat-monthly-each")),
                      Qt::LeftButton);
    QTest::mouseClick(sheet.findChild<QToolButton *>(QStringLiteral("calendar-repeat-monthday-last")),
                      Qt::LeftButton);
    QTest::mouseClick(sheet.findChild<QToolButton *>(QStringLiteral("calendar-repeat-monthday-3")),
                      Qt::LeftButton);
    // 31 comes from the start, the others from the clicks. Days are in rising order, except that
    // -1, the last day of the month, goes after them.
    EXPECT_EQ(sheet.state().result().monthDays, (QList<int>{3, 31, -1}));
}

} // namespace
} // namespace orvo
