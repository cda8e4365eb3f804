#pragma once

#include "models/chat_records.h"
#include "services/calendar/calendar_labels.h"
#include "services/control_plane/schedules/schedules.h"
#include "ui/design/palette.h"

#include <QLabel>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>

class QToolButton;

// The pieces the scheduled tasks page builds its list from. None of them talks to the server:
// every action is a callback of the page.
namespace orvo {

// A pill: the label in its colour on a 12 % tint of it.
class SeriesChip : public QLabel {
    Q_OBJECT
public:
    SeriesChip(const QString &label, design::Role color, QWidget *parent = nullptr);
};

class StatusBadge : public SeriesChip {
    Q_OBJECT
public:
    explicit StatusBadge(const ScheduledTask &task, QWidget *parent = nullptr);
};

class ListHeading : public QLabel {
    Q_OBJECT
public:
    explicit ListHeading(const QString &label, QWidget *parent = nullptr);
};

// A full-page message: an icon, a title and a sentence, centred.
class PageMessage : public QWidget {
    Q_OBJECT
public:
    PageMessage(const QString &icon, const QString &title, const QString &message,
                QWidget *parent = nullptr);
};

// The shared card look of the rows and the error card.
class TaskCard : public QWidget {
    Q_OBJECT
public:
    explicit TaskCard(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

struct SeriesRowInputs {
    ScheduleSeries series;
    QString botName;
    bool repeatingEnabled = false;
    bool busy = false;
    std::function<void()> onPauseOrResume;
    std::function<void()> onEdit;
    std::function<void()> onCancel;
    std::function<void()> onOpenChat;
};

class SeriesRow : public TaskCard {
    Q_OBJECT
public:
    SeriesRow(const CalendarDisplay &display, SeriesRowInputs inputs, QWidget *parent = nullptr);
    // The height the row takes at `width`, found without building it.
    static int heightFor(const CalendarDisplay &display, const SeriesRowInputs &inputs, int width);

private:
    SeriesRowInputs m_inputs;
};

struct TaskRowInputs {
    ScheduledTask task;
    bool busy = false;
    std::function<void()> onCancel; // none: no cancel button
    std::function<void()> onOpen;
};

// Tapping anywhere on the card, or Enter and Space while it has focus, opens the task.
class TaskRow : public TaskCard {
    Q_OBJECT
public:
    TaskRow(const CalendarDisplay &display, TaskRowInputs inputs, QWidget *parent = nullptr);
    static int heightFor(const CalendarDisplay &display, const TaskRowInputs &inputs, int width);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    TaskRowInputs m_inputs;
    bool m_pressed = false;
};

// The "Past (n)" toggle, drawn open or closed.
QToolButton *pastSeriesToggle(int count, QWidget *parent);
void showPastSeriesToggleOpen(QToolButton *toggle, bool expanded);

// The closed series behind a "Past (n)" toggle, collapsed at first.
class PastSeries : public QWidget {
    Q_OBJECT
public:
    PastSeries(QList<QWidget *> rows, QWidget *parent = nullptr);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

private:
    QList<QWidget *> m_rows;
    QToolButton *m_toggle = nullptr;
    bool m_expanded = false;
};

struct BotTaskGroupInputs {
    BotPtr bot;
    QList<ScheduledTask> tasks;
    std::optional<QString> taskError;
    std::optional<QString> cancellingTaskId;
    std::function<void()> onRefresh;
    std::function<void(ScheduledTask)> onCancel;
    std::function<void(ScheduledTask)> onOpen;
    std::optional<ScheduleSeriesPage> series;
    std::optional<QString> seriesError;
    std::optional<QString> changingSeriesId;
    std::function<void(ScheduleSeries)> onPauseOrResume;
    std::function<void(ScheduleSeries)> onEdit;
    std::function<void(ScheduleSeries)> onCancelSeries;
    std::function<void(QString botId)> onOpenChat;
};

// The one-off tasks shown for a group: pending and starting tasks of an open series are left out
// (the series row stands for them), the rest ordered by run time, earliest first.
QList<ScheduledTask> shownTasks(const QList<ScheduledTask> &tasks,
                                const std::optional<ScheduleSeriesPage> &series);

inline constexpr int kTaskGroupSpacing = 8; // between the lines of a group

// One line of a bot's group: its header, a banner, a heading, a row, the past toggle. A long list
// builds only the lines near its view, so each line is measured without building it.
struct TaskGroupLine {
    QString key; // unique within the group
    // A closed series, listed under the past toggle.
    bool past = false;
    // The "Past (n)" toggle; `build` is unset, the holder draws the toggle with the count.
    bool pastToggle = false;
    int pastCount = 0;
    // Equal for two lines that build the same widget with the same effect.
    std::size_t signature = 0;
    std::function<int(int width)> height;
    std::function<QWidget *(QWidget *parent)> build;
};

// The lines of a bot's group, top to bottom, `kTaskGroupSpacing` apart.
QList<TaskGroupLine> botTaskGroupLines(const CalendarDisplay &display,
                                       const BotTaskGroupInputs &inputs);

// A whole group at once, for a short list.
class BotTaskGroup : public QWidget {
    Q_OBJECT
public:
    BotTaskGroup(const CalendarDisplay &display, const BotTaskGroupInputs &inputs,
                 QWidget *parent = nullptr);

    PastSeries *pastSeries() const { return m_past; }

private:
    PastSeries *m_past = nullptr;
};

} // namespace orvo
