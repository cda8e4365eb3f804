/*
 * Lets the calendar's keys act before the focused child widget handles them. An application-wide
 * event filter passes each key event through inTarget(), requestFor() and isEnabled(); a key that
 * fails at one of them goes on to its widget untouched. One that passes is claimed on
 * ShortcutOverride and carried out on the KeyPress after it. A request holds a view, a number of
 * steps or a command, and its type decides which handler invoke() calls.
 */
#include "ui/widgets/calendar/calendar_shortcuts.h"

#include "ui/widgets/calendar/calendar_text_field_focus.h"

#include <QApplication>
#include <QKeyEvent>

namespace orvo {

namespace {

// Adds the key under both modifiers. On macOS Qt reports Command as ControlModifier and the
// Control key as MetaModifier, so either one works there.
void calendarWithCommand(QList<CalendarKeyBinding> &table, Qt::Key key, CalendarKeyRequest request)
{
    table.append({QKeyCombination(Qt::MetaModifier, key), request});
    table.append({QKeyCombination(Qt::ControlModifier, key), request});
}

} // namespace

const QList<CalendarKeyBinding> &calendarKeyBindings()
{
    static const QList<CalendarKeyBinding> table = [] {
        QList<CalendarKeyBinding> keys;
        calendarWithCommand(keys, Qt::Key_1, CalendarView::day);
        calendarWithCommand(keys, Qt::Key_2, CalendarView::week);
        calendarWithCommand(keys, Qt::Key_3, CalendarView::month);
        calendarWithCommand(keys, Qt::Key_4, CalendarView::year);
        calendarWithCommand(keys, Qt::Key_T, CalendarCommand::today);
        // A plain int is a step for the move handler: -1 goes back, 1 forward.
        calendarWithCommand(keys, Qt::Key_Left, -1);
        calendarWithCommand(keys, Qt::Key_Right, 1);
        calendarWithCommand(keys, Qt::Key_N, CalendarCommand::newEvent);
        calendarWithCommand(keys, Qt::Key_F, CalendarCommand::find);
        calendarWithCommand(keys, Qt::Key_R, CalendarCommand::refresh);
        keys.append({QKeyCombination(Qt::Key_Delete), CalendarCommand::deleteSelected});
        keys.append({QKeyCombination(Qt::Key_Backspace), CalendarCommand::deleteSelected});
        keys.append({QKeyCombination(Qt::Key_Escape), CalendarCommand::escape});
        keys.append({QKeyCombination(Qt::Key_Return), CalendarCommand::open});
        keys.append({QKeyCombination(Qt::KeypadModifier, Qt::Key_Enter), CalendarCommand::open});
        return keys;
    }();
    return table;
}

CalendarShortcuts::CalendarShortcuts(CalendarShortcutHandlers handlers, QWidget *target)
    : QObject(target), m_handlers(std::move(handlers)), m_target(target)
{
    // The keys reach the focused widget first; watching the application lets a binding act
    // before a child (a button, a field) takes its key, and lets it leave the key alone.
    qApp->installEventFilter(this);
}

CalendarShortcuts::~CalendarShortcuts()
{
    qApp->removeEventFilter(this);
}

// Returns the first binding with the same key and exactly the same modifiers, so Ctrl+Shift+N
// doesn't match Ctrl+N. The keypad flag is taken out of both sides and compared on its own.
std::optional<CalendarKeyRequest> CalendarShortcuts::requestFor(const QKeyEvent &event)
{
    Qt::KeyboardModifiers modifiers = event.modifiers();
    const auto key = Qt::Key(event.key());
    // Only the keypad's own Enter keeps its keypad flag; the digits are those of the main row.
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    modifiers &= ~Qt::KeypadModifier;
    for (const CalendarKeyBinding &binding : calendarKeyBindings()) {
        if (binding.keys.key() != key)
            continue;
        Qt::KeyboardModifiers wanted = binding.keys.keyboardModifiers();
        const bool wantsKeypad = wanted.testFlag(Qt::KeypadModifier);
        wanted &= ~Qt::KeypadModifier;
        if (wanted != modifiers)
            continue;
        // The arrows are exempt because macOS sets the keypad flag on ordinary arrow keys. For
        // other keys it must agree: Ctrl with the keypad's 1 doesn't choose the day view, and
        // Enter matches only from the keypad.
        if (wantsKeypad != keypad && (key != Qt::Key_Left && key != Qt::Key_Right))
            continue;
        return binding.request;
    }
    return std::nullopt;
}

bool CalendarShortcuts::isEnabled(const CalendarKeyRequest &request) const
{
    // With no ready handler every request is off, find and escape included.
    const bool ready = m_handlers.ready && m_handlers.ready();
    if (!ready)
        return false;
    // While a text field has the focus only find and escape stay on. Backspace, Delete and Return
    // then reach the field and edit it as usual.
    const bool typing = calendarTextFieldFocused();
    if (const auto *command = std::get_if<CalendarCommand>(&request)) {
        switch (*command) {
        case CalendarCommand::find:
        case CalendarCommand::escape:
            return true;
        case CalendarCommand::open:
            // A missing canOpen counts as no, so Return is left to the focused widget when there
            // is nothing to open.
            return !typing && m_handlers.canOpen && m_handlers.canOpen();
        default:
            return !typing;
        }
    }
    return !typing;
}

// A missing handler is skipped without a word, yet eventFilter() still consumes the key. To leave
// a key to the widgets it has to be refused in isEnabled().
void CalendarShortcuts::invoke(const CalendarKeyRequest &request)
{
    const auto run = [](const std::function<void()> &handler) {
        if (handler)
            handler();
    };
    if (const auto *view = std::get_if<CalendarView>(&request)) {
        if (m_handlers.setView)
            m_handlers.setView(*view);
        return;
    }
    if (const auto *step = std::get_if<int>(&request)) {
        if (m_handlers.move)
            m_handlers.move(*step);
        return;
    }
    // The view and step cases have returned by now, so the request can only hold a command and
    // std::get doesn't throw.
    switch (std::get<CalendarCommand>(request)) {
    case CalendarCommand::today:
        return run(m_handlers.today);
    case CalendarCommand::newEvent:
        return run(m_handlers.newEvent);
    case CalendarCommand::find:
        return run(m_handlers.find);
    case CalendarCommand::refresh:
        return run(m_handlers.refresh);
    case CalendarCommand::deleteSelected:
        return run(m_handlers.deleteSelected);
    case CalendarCommand::escape:
        return run(m_handlers.escape);
    case CalendarCommand::open:
        return run(m_handlers.open);
    }
}

bool CalendarShortcuts::inTarget(QObject *watched) const
{
    // An application filter also sees objects that aren't widgets, such as windows; this check is
    // what makes the cast below valid.
    if (!m_target || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    // The key's first delivery only: propagation to the parents comes through here again.
    if (widget != QApplication::focusWidget() &&
        !(widget == m_target && !QApplication::focusWidget()))
        return false;
    return widget == m_target || m_target->isAncestorOf(widget);
}

bool CalendarShortcuts::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Qt sends ShortcutOverride before the KeyPress of the same key. Both go through the same
    // checks, each time with the state of that moment.
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !inTarget(watched))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const std::optional<CalendarKeyRequest> request = requestFor(*key);
    if (!request || !isEnabled(*request))
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claims the key from the window's shortcuts; the press that follows acts.
        event->accept();
        return true;
    }
    invoke(*request);
    // Returning true keeps the press from the focused widget, so a button or list doesn't act on
    // it as well.
    return true;
}

} // namespace orvo
