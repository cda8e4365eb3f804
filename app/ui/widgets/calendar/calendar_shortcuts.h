#pragma once

#include "services/calendar/calendar_layout.h"

#include <QKeyCombination>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <variant>

namespace orvo {

// The page operations behind the calendar's keys.
struct CalendarShortcutHandlers {
    std::function<bool()> ready;   // configured, available, at least one connection
    std::function<bool()> canOpen; // a selection, and the page's focus target itself has focus
    std::function<void(CalendarView)> setView;
    std::function<void()> today;
    std::function<void(int)> move; // +1 or -1
    std::function<void()> newEvent;
    std::function<void()> find;
    std::function<void()> refresh;
    std::function<void()> deleteSelected;
    std::function<void()> escape;
    std::function<void()> open;
};

enum class CalendarCommand { today, newEvent, find, refresh, deleteSelected, escape, open };

using CalendarKeyRequest = std::variant<CalendarView, int, CalendarCommand>;

struct CalendarKeyBinding {
    QKeyCombination keys;
    CalendarKeyRequest request;
};

// The one key table: each binding is one key with exactly its modifiers (the keypad flag aside);
// "Cmd" is the Meta key, so every command binding comes as Meta and as Control.
const QList<CalendarKeyBinding> &calendarKeyBindings();

// The calendar page's keyboard over its focus target: a key acts while the target or anything
// inside it has the focus, also on key repeat. A binding that is not enabled leaves the key to the
// focused widget, so typing keys keep working in text fields.
class CalendarShortcuts : public QObject {
    Q_OBJECT
public:
    CalendarShortcuts(CalendarShortcutHandlers handlers, QWidget *target);
    ~CalendarShortcuts() override;

    void setHandlers(CalendarShortcutHandlers handlers) { m_handlers = std::move(handlers); }
    // The request a key event asks for, enabled or not.
    static std::optional<CalendarKeyRequest> requestFor(const QKeyEvent &event);
    bool isEnabled(const CalendarKeyRequest &request) const;
    void invoke(const CalendarKeyRequest &request);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool inTarget(QObject *watched) const;

    CalendarShortcutHandlers m_handlers;
    QPointer<QWidget> m_target;
};

} // namespace orvo
