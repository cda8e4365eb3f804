/*
 * Checks the alert-list functions as plain values, then the alert and travel menus as live
 * widgets, and lastly the painted travel block. The menu tests feed state in through setInputs,
 * read the result back as copied entries, and trigger an action to see what the callback reports.
 * A chosen value comes out only through that callback, so a test that wants the new state on
 * screen calls setInputs again. Child widgets are looked up by object name, so those strings are
 * part of what is tested.
 */
#include "ui/widgets/calendar/calendar_alerts.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

struct AlertMenuEntry {
    QString text;
    bool enabled;
    bool checked;
};

// Copies text and flags out of the actions, so a list taken earlier still describes the old state
// after setInputs runs again. Separators are left out and do not count in size checks.
QList<AlertMenuEntry> entriesOf(QMenu *menu)
{
    QList<AlertMenuEntry> entries;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            entries.append({action->text(), action->isEnabled(), action->isChecked()});
    }
    return entries;
}

// The result points into the given list. When that list is a temporary, the pointer may be used
// only within the same expression. An absent text gives nullptr.
const AlertMenuEntry *find(const QList<AlertMenuEntry> &entries, const QString &text)
{
    for (const AlertMenuEntry &entry : entries) {
        if (entry.text == text)
            return &entry;
    }
    return nullptr;
}

QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

TEST(CalendarAlertLists, RowsReplaceTheirOwnOffset)
{
    // Offsets are minutes, and the result keeps at most two rows: in {10, 30, 60} the 60 is
    // dropped whichever row changes. A value equal to the other row's collapses to one entry, and
    // no value in the first row empties the whole list.
    struct Case {
        const char *name;
        QList<int> alerts;
        bool first;
        std::optional<int> value;
        QList<int> want;
    } cases[] = {
        {"first row keeps the second", {10, 30, 60}, true, 15, {15, 30}},
        {"first row none clears all", {10, 30}, true, std::nullopt, {}},
        {"first row takes the second's value", {10, 30}, true, 30, {30}},
        {"first row on a default list", {}, true, 60, {60}},
        {"second row none", {10, 30}, false, std::nullopt, {10}},
        {"second row equal to the first", {10}, false, 10, {10}},
        {"second row new value", {10, 30, 60}, false, 120, {10, 120}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.first ? firstAlertChosen(c.alerts, c.value)
                          : secondAlertChosen(c.alerts, c.value),
                  c.want);
    }
}

TEST(CalendarAlertLists, TravelLabels)
{
    // Zero parts are left out and each unit has its own singular: 61 splits into 1 hour and 1
    // minute, while 120 has no minutes part.
    const std::pair<int, const char *> menu[] = {
        {0, "None"},      {90, "1 hour 30 minutes"}, {61, "1 hour 1 minute"},
        {120, "2 hours"}, {5, "5 minutes"},          {1, "1 minute"}};
    for (const auto &[minutes, text] : menu)
        EXPECT_EQ(travelLabel(minutes), text) << minutes;
    const std::pair<int, const char *> blocks[] = {
        {45, "45 min travel"}, {120, "2 hr travel"}, {90, "1 hr 30 min travel"}};
    for (const auto &[minutes, text] : blocks)
        EXPECT_EQ(travelBlockLabel(minutes), text) << minutes;
}

TEST(CalendarAlertMenusView, ExcludesTheOtherRowsValues)
{
    CalendarAlertMenus menus;
    QList<QList<int>> results;
    menus.setInputs({QList<int>{10, 30}, false, true, false,
                     [&](QList<int> alerts) { results.append(alerts); }});
    const QList<AlertMenuEntry> first = entriesOf(menus.firstMenu());
    const QList<AlertMenuEntry> second = entriesOf(menus.secondMenu());
    // 30 is taken by the second row, so the first row may not pick it. A row's own value stays
    // enabled as well as checked.
    EXPECT_FALSE(find(first, "30 minutes before")->enabled);
    EXPECT_TRUE(find(first, "10 minutes before")->checked);
    EXPECT_TRUE(find(first, "10 minutes before")->enabled);
    EXPECT_FALSE(find(second, "10 minutes before")->enabled);
    EXPECT_TRUE(find(second, "30 minutes before")->checked);
    EXPECT_FALSE(find(first, "None")->checked);
    EXPECT_EQ(first.size(), 11);

    auto *firstLabel = menus.findChild<QLabel *>("calendar-alert-label");
    auto *secondRow = menus.findChild<QToolButton *>("calendar-second-alert-menu");
    ASSERT_NE(firstLabel, nullptr);
    ASSERT_NE(secondRow, nullptr);
    EXPECT_EQ(firstLabel->accessibleName(), "10 minutes before");
    EXPECT_EQ(secondRow->toolTip(), "Second alert");

    actionNamed(menus.firstMenu(), "None")->trigger();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0], QList<int>{});
    // Feeds the empty result back in. isHidden is used because the widget was never shown, so
    // isVisible would be false for every row and prove nothing.
    menus.setInputs({QList<int>{}, false, true, false, {}});
    EXPECT_TRUE(secondRow->parentWidget()->isHidden());
    EXPECT_EQ(firstLabel->accessibleName(), "None");
}

TEST(CalendarAlertMenusView, OddDefaultAndGoogleEntries)
{
    CalendarAlertMenus menus;
    // 45 is not one of the regular choices, yet the current value must still appear as a checked
    // entry.
    menus.setInputs({QList<int>{45}, false, true, false, {}});
    const QList<AlertMenuEntry> entries = entriesOf(menus.firstMenu());
    const AlertMenuEntry *odd = find(entries, "45 minutes before");
    ASSERT_NE(odd, nullptr);
    EXPECT_TRUE(odd->checked);

    QList<QList<int>> results;
    // No list at all differs from an empty list: it reads "Default" and leaves even "None"
    // unchecked. Choosing "None" then reports an explicit empty list.
    menus.setInputs(
        {std::nullopt, false, true, false, [&](QList<int> alerts) { results.append(alerts); }});
    auto *firstLabel = menus.findChild<QLabel *>("calendar-alert-label");
    EXPECT_EQ(firstLabel->accessibleName(), "Default");
    for (const AlertMenuEntry &entry : entriesOf(menus.firstMenu()))
        EXPECT_FALSE(entry.checked) << entry.text.toStdString();
    actionNamed(menus.firstMenu(), "None")->trigger();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0], QList<int>{});

    menus.setInputs({QList<int>{900}, true, true, true, {}});
    QAction *onTheDay = actionNamed(menus.firstMenu(), "On the day at 9 AM");
    ASSERT_NE(onTheDay, nullptr);
    // An unsupported choice stays in the menu, disabled and with its reason as tooltip, rather
    // than disappearing.
    EXPECT_FALSE(onTheDay->isEnabled());
    EXPECT_EQ(onTheDay->toolTip(), "Google Calendar doesn't support this alert");
    EXPECT_TRUE(actionNamed(menus.firstMenu(), "1 day before at 9 AM")->isEnabled());

    // With the second flag false the whole button is disabled, not just single entries.
    menus.setInputs({QList<int>{10}, false, false, false, {}});
    EXPECT_FALSE(menus.findChild<QToolButton *>("calendar-alert-menu")->isEnabled());
}

TEST(CalendarAlertMenusView, TheMenuOpensAndChoosesFromTheKeyboard)
{
    CalendarAlertMenus menus;
    QList<QList<int>> results;
    menus.setInputs(
        {QList<int>{10}, false, true, false, [&](QList<int> alerts) { results.append(alerts); }});
    menus.show();
    auto *button = menus.findChild<QToolButton *>("calendar-alert-menu");
    button->setFocus();
    // The popup runs its own loop: choose from the keyboard once it is shown.
    QTimer::singleShot(0, [&] {
        QMenu *menu = menus.firstMenu();
        // Selecting the action directly keeps the test independent of how many arrow presses lead
        // to it.
        menu->setActiveAction(actionNamed(menu, "At time of event"));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // This call returns only after the popup closes, so the timer that answers it has to be queued
    // beforehand.
    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_EQ(results.size(), 1);
    // 0 is a real alert at the start of the event and must not be confused with the empty list of
    // "None".
    EXPECT_EQ(results[0], QList<int>{0});
}

TEST(CalendarTravelMenuView, ListsTheChoicesAndAnOddValue)
{
    CalendarTravelMenu travel;
    QList<int> chosen;
    travel.setInputs({45, true, [&](int minutes) { chosen.append(minutes); }});
    QStringList texts;
    for (const AlertMenuEntry &entry : entriesOf(travel.menu()))
        texts << entry.text;
    // The regular choices keep their order and the odd 45 is appended at the end, not sorted in
    // between 30 minutes and 1 hour.
    EXPECT_EQ(texts, (QStringList{"None", "5 minutes", "15 minutes", "30 minutes", "1 hour",
                                  "1 hour 30 minutes", "2 hours", "45 minutes"}));
    EXPECT_TRUE(find(entriesOf(travel.menu()), "45 minutes")->checked);
    auto *button = travel.findChild<QToolButton *>("calendar-travel-menu");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), "Travel time");
    EXPECT_EQ(travel.findChild<QLabel *>("calendar-travel-label")->accessibleName(), "45 minutes");
    actionNamed(travel.menu(), "1 hour 30 minutes")->trigger();
    EXPECT_EQ(chosen, QList<int>{90});
}

TEST(CalendarTravelBlockView, ShortBlocksShowStripesOnly)
{
    const auto draw = [](double height) {
        QImage image(120, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        paintTravelBlock(painter, QRectF(0, 0, 120, height), 45, 0xFFFFFFFF);
        // The painter must let go of the image before it is returned.
        painter.end();
        return image;
    };
    // The label's first letters sit at the top left; stripes alone leave most of it dark.
    // Stripes are the colour at 35 %, the label the full colour.
    const auto countAbove = [](const QImage &image, const QRect &area, int level) {
        int lit = 0;
        // QRect's bottom and right are the last pixels inside the area, hence the inclusive
        // bounds.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                lit += qRed(image.pixel(x, y)) > level;
        return lit;
    };
    // The label needs a height of at least 16, so these two heights lie on either side of the
    // limit.
    const QImage tall = draw(16);
    const QImage low = draw(15.9);
    // White at 35 % over black gives about 89 of 255. A level of 200 therefore counts label pixels
    // only, and a level of 40 also catches the stripes.
    EXPECT_GT(countAbove(tall, QRect(4, 2, 60, 12), 200), 20);
    EXPECT_EQ(countAbove(low, QRect(0, 0, 120, 16), 200), 0);
    EXPECT_GT(countAbove(low, QRect(0, 0, 120, 15), 40), 100);
}

} // namespace
} // namespace orvo
