/*
 * Checks the calendar's key bindings at two levels. The table test asks
 * CalendarShortcuts::requestFor what a key event means and compares the answer as text. The
 * fixture tests send real key events to the focused widget of a small page, where the shortcuts
 * call handlers that append a word to a log. Comparing the whole log shows which keys acted, in
 * which order, and which were left to the focused field or button.
 */
#include "ui/widgets/calendar/calendar_shortcuts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Flattens the optional variant into one string, so that a table row can hold a view, a step or a
// command alike. An empty request reads "none".
QString calendarRequestText(const std::optional<CalendarKeyRequest> &request)
{
    if (!request)
        return QStringLiteral("none");
    if (const auto *view = std::get_if<CalendarView>(&*request))
        return calendarViewText(*view);
    if (const auto *step = std::get_if<int>(&*request))
        return QStringLiteral("step %1").arg(*step);
    // Indexed by the command's numeric value, so the order must follow the enum: the command with
    // value 4 reads "delete". A new command needs its word at the matching place.
    static const QStringList commands{"today",  "newEvent", "find", "refresh",
                                      "delete", "escape",   "open"};
    return commands[int(std::get<CalendarCommand>(*request))];
}

TEST(CalendarKeyTableTest, EachBindingHasExactlyItsModifiers)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char *request;
    };
    // Control and Meta are interchangeable but not combined. The keypad modifier is accepted with
    // the arrows and Enter, yet it stops Ctrl+1.
    const Case cases[] = {
        {Qt::Key_1, Qt::ControlModifier, "CalendarView.day"},
        {Qt::Key_1, Qt::MetaModifier, "CalendarView.day"},
        {Qt::Key_2, Qt::ControlModifier, "CalendarView.week"},
        {Qt::Key_3, Qt::MetaModifier, "CalendarView.month"},
        {Qt::Key_4, Qt::ControlModifier, "CalendarView.year"},
        {Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier, "none"},
        {Qt::Key_1, Qt::AltModifier, "none"},
        {Qt::Key_1, Qt::NoModifier, "none"},
        {Qt::Key_T, Qt::ControlModifier, "today"},
        {Qt::Key_Left, Qt::ControlModifier, "step -1"},
        {Qt::Key_Right, Qt::MetaModifier, "step 1"},
        {Qt::Key_Right, Qt::ControlModifier | Qt::KeypadModifier, "step 1"},
        {Qt::Key_Right, Qt::NoModifier, "none"},
        {Qt::Key_N, Qt::ControlModifier, "newEvent"},
        {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, "none"},
        {Qt::Key_N, Qt::ControlModifier | Qt::MetaModifier, "none"},
        {Qt::Key_F, Qt::MetaModifier, "find"},
        {Qt::Key_R, Qt::ControlModifier, "refresh"},
        {Qt::Key_Delete, Qt::NoModifier, "delete"},
        {Qt::Key_Backspace, Qt::NoModifier, "delete"},
        {Qt::Key_Backspace, Qt::ControlModifier, "none"},
        {Qt::Key_Escape, Qt::NoModifier, "escape"},
        {Qt::Key_Return, Qt::NoModifier, "open"},
        {Qt::Key_Enter, Qt::KeypadModifier, "open"},
        {Qt::Key_Return, Qt::ShiftModifier, "none"},
    };
    for (const Case &c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(calendarRequestText(CalendarShortcuts::requestFor(event)), c.request)
            << QKeySequence(QKeyCombination(c.modifiers, c.key)).toString().toStdString();
    }
}

// The page holds a text field and a button, so that a test can choose who has the focus when a key
// arrives.
class CalendarShortcutsTest : public ::testing::Test {
protected:
    CalendarShortcutsTest()
    {
        page.setFocusPolicy(Qt::StrongFocus);
        auto *layout = new QVBoxLayout(&page);
        field = new QLineEdit(&page);
        button = new QToolButton(&page);
        button->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(field);
        layout->addWidget(button);
        CalendarShortcutHandlers handlers;
        // Reads the member at call time, so a test can withdraw readiness after the shortcuts are
        // built.
        handlers.ready = [this] { return ready; };
        // True just while the page itself has the focus; focus on its field or button makes it
        // false.
        handlers.canOpen = [this] { return page.hasFocus(); };
        handlers.setView = [this](CalendarView view) { log.append(calendarViewText(view)); };
        handlers.today = [this] { log.append("today"); };
        handlers.move = [this](int step) { log.append(QStringLiteral("move %1").arg(step)); };
        handlers.newEvent = [this] { log.append("new"); };
        handlers.find = [this] { log.append("find"); };
        handlers.refresh = [this] { log.append("refresh"); };
        handlers.deleteSelected = [this] { log.append("delete"); };
        handlers.escape = [this] { log.append("escape"); };
        handlers.open = [this] { log.append("open"); };
        // The handlers are all set before this line, because the local struct ends with the
        // constructor.
        shortcuts = new CalendarShortcuts(handlers, &page);
        page.show();
        // A widget has the application's focus only in the active window, and key() sends to that
        // focus widget.
        QApplication::setActiveWindow(&page);
        page.activateWindow();
        page.setFocus();
        QApplication::processEvents();
    }
    // Looks up the focus widget anew for each key and sends press and release there; a press
    // nobody accepts goes on to the parent widgets. With the default empty text a letter key types
    // nothing into a field.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false,
             const QString &text = QString())
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &page;
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text, repeat);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, repeat);
        QApplication::sendEvent(target, &release);
    }

    QWidget page;
    QLineEdit *field = nullptr;
    QToolButton *button = nullptr;
    CalendarShortcuts *shortcuts = nullptr;
    bool ready = true;
    QStringList log;
};

TEST_F(CalendarShortcutsTest, BindingsActFromThePageAndRepeatWithTheKey)
{
    ASSERT_EQ(QApplication::focusWidget(), &page);
    key(Qt::Key_1, Qt::ControlModifier);
    key(Qt::Key_4, Qt::MetaModifier);
    key(Qt::Key_T, Qt::ControlModifier);
    key(Qt::Key_N, Qt::ControlModifier);
    // Leaves no entry: twelve keys are sent and eleven words are expected.
    key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    key(Qt::Key_F, Qt::ControlModifier);
    key(Qt::Key_R, Qt::ControlModifier);
    key(Qt::Key_Right, Qt::ControlModifier);
    key(Qt::Key_Right, Qt::ControlModifier, true);
    key(Qt::Key_Right, Qt::ControlModifier, true);
    key(Qt::Key_Delete);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(log, QStringList({"CalendarView.day", "CalendarView.year", "today", "new", "find",
                                "refresh", "move 1", "move 1", "move 1", "delete", "open"}));
}

TEST_F(CalendarShortcutsTest, TypingKeysStayWithTheSearchField)
{
    field->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    // These clicks carry their text, which the field needs in order to insert the letters.
    QTest::keyClicks(field, "ab");
    // Backspace means delete on the page, but here it must shorten "ab" to "a" and leave the log
    // alone.
    key(Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "a");
    key(Qt::Key_Right, Qt::ControlModifier);
    key(Qt::Key_Return);
    key(Qt::Key_Escape);
    key(Qt::Key_F, Qt::MetaModifier);
    EXPECT_EQ(log, QStringList({"escape", "find"}));
}

TEST_F(CalendarShortcutsTest, EnterOpensOnlyFromThePageAndNothingActsBeforeACalendar)
{
    button->setFocus();
    QApplication::processEvents();
    key(Qt::Key_Return);
    EXPECT_TRUE(log.isEmpty());
    page.setFocus();
    key(Qt::Key_Return);
    EXPECT_EQ(log, QStringList{"open"});

    log.clear();
    // The page still has the focus, so canOpen would allow Return; readiness alone stops these
    // keys.
    ready = false;
    for (const Qt::Key k : {Qt::Key_1, Qt::Key_T, Qt::Key_F, Qt::Key_Right})
        key(k, Qt::ControlModifier);
    key(Qt::Key_Escape);
    key(Qt::Key_Return);
    EXPECT_TRUE(log.isEmpty());
}

} // namespace
} // namespace orvo
