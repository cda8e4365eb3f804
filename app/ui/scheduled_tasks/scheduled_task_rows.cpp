#include "ui/scheduled_tasks/scheduled_task_rows.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/scheduled_tasks/scheduled_task_texts.h"
#include "ui/widgets/bot_avatar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {
namespace {

constexpr int kCardRadius = 12;
constexpr int kSpinnerSize = 14;
constexpr double kTint = 0.12;

QLabel *wrappedLabel(const QString &text, design::TextRole role, QWidget *parent,
                     std::optional<design::Role> color = std::nullopt)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    design::applyTextStyle(label, role);
    if (color)
        label->setStyleSheet(QStringLiteral("color: %1;").arg(design::cssColor(*color)));
    return label;
}

QLabel *iconLabel(QStringView name, design::Role color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(design::icon(name, design::color(color), size).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

QToolButton *actionButton(const QString &key, QStringView icon, const QString &tooltip,
                          QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setIcon(design::icon(icon, design::color(design::Role::muted), 18));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFocusPolicy(Qt::StrongFocus);
    design::setVariant(button, design::Variant::iconButton);
    return button;
}

QWidget *savingSpinner(QWidget *parent)
{
    auto *spinner = new design::ProgressIndicator(kSpinnerSize, parent);
    spinner->setObjectName(QStringLiteral("scheduled-saving"));
    spinner->setAccessibleName(QStringLiteral("Saving"));
    return spinner;
}

} // namespace

SeriesChip::SeriesChip(const QString &label, design::Role color, QWidget *parent)
    : QLabel(label, parent)
{
    setTextFormat(Qt::PlainText);
    QFont f = font();
    f.setPixelSize(9 * 4 / 3); // 9 points
    setFont(f);
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; "
                                 "padding: 2px 8px; }")
                      .arg(design::cssColor(color), design::cssColor(color, kTint)));
    setAccessibleName(label);
}

StatusBadge::StatusBadge(const ScheduledTask &task, QWidget *parent)
    : SeriesChip(scheduled_tasks::statusLabel(task),
                 task.status == u"pending" ? design::Role::accent : design::Role::muted, parent)
{
    if (task.status != u"pending")
        setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; "
                                     "padding: 2px 8px; }")
                          .arg(design::cssColor(design::Role::muted),
                               design::cssColor(design::Role::inactiveStatus, kTint)));
}

ListHeading::ListHeading(const QString &label, QWidget *parent) : QLabel(label, parent)
{
    QFont f = font();
    f.setPixelSize(10 * 4 / 3);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    setFont(f);
    setStyleSheet(QStringLiteral("color: %1;").arg(design::cssColor(design::Role::muted)));
}

PageMessage::PageMessage(const QString &icon, const QString &title, const QString &message,
                         QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("scheduled-page-message"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto *glyph = iconLabel(icon, design::Role::muted, 40, this);
    layout->addWidget(glyph, 0, Qt::AlignHCenter);
    auto *heading = wrappedLabel(title, design::TextRole::titleSmall, this);
    heading->setObjectName(QStringLiteral("scheduled-page-message-title"));
    heading->setAlignment(Qt::AlignHCenter);
    layout->addWidget(heading);
    auto *text = wrappedLabel(message, design::TextRole::bodySmall, this, design::Role::muted);
    text->setObjectName(QStringLiteral("scheduled-page-message-text"));
    text->setAlignment(Qt::AlignHCenter);
    layout->addWidget(text);
    layout->addStretch(1);
    setAccessibleName(title + QStringLiteral(". ") + message);
}

TaskCard::TaskCard(QWidget *parent) : QWidget(parent) {}

void TaskCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(design::color(design::Role::outline), 1));
    painter.setBrush(design::color(design::Role::taskCardFill));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius,
                            kCardRadius);
    if (hasFocus()) {
        painter.setPen(QPen(design::color(design::Role::accent), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius,
                                kCardRadius);
    }
}

SeriesRow::SeriesRow(const CalendarDisplay &display, SeriesRowInputs inputs, QWidget *parent)
    : TaskCard(parent), m_inputs(std::move(inputs))
{
    const ScheduleSeries &series = m_inputs.series;
    const QString &id = series.id;
    setObjectName(QStringLiteral("series-row-") + id);
    const bool closed = series.isClosed();
    const bool awaiting = series.awaitingApproval() && !closed;
    const bool pendingChange =
        !awaiting && !closed && series.pendingChange && series.pendingChange->is_object();
    const bool waiting = awaiting || pendingChange;

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 12, 10, 12);
    layout->setSpacing(12);
    layout->addWidget(iconLabel(u"repeat", design::Role::accent, 20, this), 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *prompt = wrappedLabel(series.prompt, design::TextRole::calmRowTitle, this);
    prompt->setObjectName(QStringLiteral("series-prompt-") + id);
    texts->addWidget(prompt);
    const QString schedule = scheduled_tasks::seriesScheduleLine(display, series);
    auto *scheduleLine =
        wrappedLabel(schedule, design::TextRole::calmRowSubtitle, this, design::Role::muted);
    scheduleLine->setObjectName(QStringLiteral("series-schedule-") + id);
    texts->addWidget(scheduleLine);
    const QString origin = scheduled_tasks::seriesOrigin(series);
    auto *originLine =
        wrappedLabel(origin, design::TextRole::calmRowSubtitle, this, design::Role::muted);
    originLine->setObjectName(QStringLiteral("series-origin-") + id);
    texts->addWidget(originLine);
    QString note;
    if (awaiting) {
        note = m_inputs.botName + QStringLiteral(" asks to start this task. Choose Allow or Don't "
                                                 "allow in the chat.");
        auto *label = wrappedLabel(note, design::TextRole::calmRowSubtitle, this,
                                   design::Role::waitingForUser);
        label->setObjectName(QStringLiteral("series-waiting-") + id);
        texts->addWidget(label);
    } else if (pendingChange) {
        note = m_inputs.botName + QStringLiteral(" wants to change this task: ") +
               scheduled_tasks::describePendingSeriesChange(display, series) +
               QStringLiteral(". Choose Allow or Don't allow in the chat; editing it yourself "
                              "replaces the request.");
        auto *label = wrappedLabel(note, design::TextRole::calmRowSubtitle, this,
                                   design::Role::waitingForUser);
        label->setObjectName(QStringLiteral("series-pending-change-") + id);
        texts->addWidget(label);
    }
    if (waiting) {
        auto *openChat = new QPushButton(QStringLiteral("Open chat"), this);
        openChat->setObjectName(QStringLiteral("series-open-chat-") + id);
        design::setVariant(openChat, design::Variant::textButton);
        connect(openChat, &QPushButton::clicked, this, [this] {
            if (m_inputs.onOpenChat)
                m_inputs.onOpenChat();
        });
        texts->addWidget(openChat, 0, Qt::AlignLeft);
    }
    layout->addLayout(texts, 1);

    auto *chips = new QVBoxLayout;
    chips->setSpacing(4);
    const scheduled_tasks::ChipLook look = scheduled_tasks::seriesStateChip(series);
    auto *chip = new SeriesChip(look.label, look.color, this);
    chip->setObjectName(QStringLiteral("series-state-") + id);
    chips->addWidget(chip, 0, Qt::AlignRight);
    if (waiting && !series.awaitingApproval()) {
        auto *second = new SeriesChip(QStringLiteral("Waiting for your OK"),
                                      design::Role::waitingForUser, this);
        second->setObjectName(QStringLiteral("series-waiting-chip-") + id);
        chips->addWidget(second, 0, Qt::AlignRight);
    }
    chips->addStretch(1);
    layout->addLayout(chips);

    if (!closed) {
        auto *actions = new QHBoxLayout;
        actions->setSpacing(2);
        if (m_inputs.busy) {
            actions->addWidget(savingSpinner(this));
        } else {
            if (!series.awaitingApproval()) {
                const bool paused = series.isPaused();
                auto *pause = actionButton(
                    QStringLiteral("series-pause-") + id, paused ? u"play_arrow" : u"pause",
                    paused ? QStringLiteral("Resume") : QStringLiteral("Pause"), this);
                pause->setEnabled(!paused || m_inputs.repeatingEnabled);
                connect(pause, &QToolButton::clicked, this, [this] {
                    if (m_inputs.onPauseOrResume)
                        m_inputs.onPauseOrResume();
                });
                actions->addWidget(pause);
                auto *edit = actionButton(QStringLiteral("series-edit-") + id, u"edit",
                                          QStringLiteral("Edit"), this);
                edit->setEnabled(m_inputs.repeatingEnabled);
                connect(edit, &QToolButton::clicked, this, [this] {
                    if (m_inputs.onEdit)
                        m_inputs.onEdit();
                });
                actions->addWidget(edit);
            }
            auto *cancel = actionButton(QStringLiteral("series-cancel-") + id, u"close",
                                        QStringLiteral("Cancel repeating task"), this);
            connect(cancel, &QToolButton::clicked, this, [this] {
                if (m_inputs.onCancel)
                    m_inputs.onCancel();
            });
            actions->addWidget(cancel);
        }
        layout->addLayout(actions);
    }
    setAccessibleName(series.prompt);
    setAccessibleDescription(QStringList{schedule, look.label, origin, note}.join(u'\n').trimmed());
}

TaskRow::TaskRow(const CalendarDisplay &display, TaskRowInputs inputs, QWidget *parent)
    : TaskCard(parent), m_inputs(std::move(inputs))
{
    const ScheduledTask &task = m_inputs.task;
    setObjectName(QStringLiteral("task-row-") + task.id);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 12, 10, 12);
    layout->setSpacing(12);
    layout->addWidget(iconLabel(u"schedule", design::Role::accent, 20, this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(wrappedLabel(task.prompt, design::TextRole::calmRowTitle, this));
    auto *when = new QHBoxLayout;
    when->setSpacing(4);
    if (task.seriesId) {
        QLabel *fromSeries = iconLabel(u"repeat", design::Role::muted, 14, this);
        fromSeries->setObjectName(QStringLiteral("task-from-series"));
        fromSeries->setAccessibleName(QStringLiteral("From a repeating task"));
        when->addWidget(fromSeries);
    }
    const QString date = scheduled_tasks::dateLabel(display, task.runAt.toLocal());
    when->addWidget(
        wrappedLabel(date, design::TextRole::calmRowSubtitle, this, design::Role::muted), 1);
    texts->addLayout(when);
    layout->addLayout(texts, 1);
    auto *badge = new StatusBadge(task, this);
    badge->setObjectName(QStringLiteral("task-status-") + task.id);
    layout->addWidget(badge, 0, Qt::AlignTop);
    if (m_inputs.onCancel) {
        if (m_inputs.busy) {
            layout->addWidget(savingSpinner(this));
        } else {
            auto *cancel = actionButton(QStringLiteral("task-cancel-") + task.id, u"close",
                                        QStringLiteral("Cancel task"), this);
            connect(cancel, &QToolButton::clicked, this, [this] { m_inputs.onCancel(); });
            layout->addWidget(cancel);
        }
    }
    setAccessibleName(task.prompt);
    QStringList description = {date, badge->text()};
    if (task.seriesId)
        description << QStringLiteral("From a repeating task");
    setAccessibleDescription(description.join(u'\n'));
}

void TaskRow::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    TaskCard::mousePressEvent(event);
}

void TaskRow::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->pos());
    m_pressed = false;
    if (tap && m_inputs.onOpen)
        m_inputs.onOpen();
    TaskCard::mouseReleaseEvent(event);
}

void TaskRow::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space) &&
        m_inputs.onOpen) {
        m_inputs.onOpen();
        return;
    }
    TaskCard::keyPressEvent(event);
}

PastSeries::PastSeries(QList<QWidget *> rows, QWidget *parent)
    : QWidget(parent), m_rows(std::move(rows))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("repeating-past-toggle"));
    m_toggle->setText(QStringLiteral("Past (%1)").arg(m_rows.size()));
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setAccessibleName(m_toggle->text());
    design::setVariant(m_toggle, design::Variant::textButton);
    connect(m_toggle, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    layout->addWidget(m_toggle, 0, Qt::AlignLeft);
    for (QWidget *row : m_rows) {
        row->setParent(this);
        layout->addWidget(row);
    }
    setExpanded(false);
}

void PastSeries::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_toggle->setIcon(design::icon(expanded ? u"expand_less" : u"expand_more",
                                   design::color(design::Role::muted), 18));
    m_toggle->setAccessibleDescription(expanded ? QStringLiteral("Expanded")
                                                : QStringLiteral("Collapsed"));
    for (QWidget *row : m_rows)
        row->setVisible(expanded);
}

QList<ScheduledTask> shownTasks(const QList<ScheduledTask> &tasks,
                                const std::optional<ScheduleSeriesPage> &series)
{
    QSet<QString> open;
    if (series)
        for (const ScheduleSeries &entry : series->series)
            if (!entry.isClosed())
                open.insert(entry.id);
    QList<ScheduledTask> shown;
    for (const ScheduledTask &task : tasks) {
        const bool waitingInSeries = task.seriesId && open.contains(*task.seriesId) &&
                                     (task.status == u"pending" || task.isDispatching());
        if (!waitingInSeries)
            shown << task;
    }
    std::stable_sort(
        shown.begin(), shown.end(),
        [](const ScheduledTask &a, const ScheduledTask &b) { return a.runAt.isBefore(b.runAt); });
    return shown;
}

BotTaskGroup::BotTaskGroup(const CalendarDisplay &display, BotTaskGroupInputs inputs,
                           QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    const Bot &bot = *m_inputs.bot;
    setObjectName(QStringLiteral("task-group-") + bot.id);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    QList<ScheduleSeries> open;
    QList<ScheduleSeries> closed;
    if (m_inputs.series)
        for (const ScheduleSeries &series : m_inputs.series->series)
            (series.isClosed() ? closed : open) << series;
    const QList<ScheduledTask> tasks = shownTasks(m_inputs.tasks, m_inputs.series);
    const bool repeatingEnabled = m_inputs.series && m_inputs.series->enabled;

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *avatar = new BotAvatar(this);
    avatar->setInputs({bot, 28});
    header->addWidget(avatar);
    auto *name = new QLabel(bot.name, this);
    name->setObjectName(QStringLiteral("task-group-name-") + bot.id);
    design::applyTextStyle(name, design::TextRole::titleSmall);
    header->addWidget(name);
    const int count = int(open.size() + tasks.size());
    auto *countLabel = new QLabel(QString::number(count), this);
    countLabel->setObjectName(QStringLiteral("task-group-count-") + bot.id);
    countLabel->setAccessibleName(QStringLiteral("%1 tasks").arg(count));
    design::applyTextStyle(countLabel, design::TextRole::calmSubtitle);
    header->addWidget(countLabel);
    header->addStretch(1);
    layout->addLayout(header);

    if (m_inputs.series && !m_inputs.series->enabled) {
        auto *off =
            wrappedLabel(QStringLiteral("Repeating tasks are turned off on this server."),
                         design::TextRole::calmRowSubtitle, this, design::Role::waitingForUser);
        off->setObjectName(QStringLiteral("repeating-disabled-banner"));
        layout->addWidget(off);
    }
    if (m_inputs.seriesError) {
        auto *error = wrappedLabel(*m_inputs.seriesError, design::TextRole::calmRowSubtitle, this,
                                   design::Role::waitingForUser);
        error->setObjectName(QStringLiteral("repeating-load-error"));
        layout->addWidget(error);
    }
    const auto seriesRow = [&](const ScheduleSeries &series) {
        SeriesRowInputs row;
        row.series = series;
        row.botName = bot.name;
        row.repeatingEnabled = repeatingEnabled;
        row.busy = m_inputs.changingSeriesId == series.id;
        row.onPauseOrResume = [f = m_inputs.onPauseOrResume, series] {
            if (f)
                f(series);
        };
        row.onEdit = [f = m_inputs.onEdit, series] {
            if (f)
                f(series);
        };
        row.onCancel = [f = m_inputs.onCancelSeries, series] {
            if (f)
                f(series);
        };
        row.onOpenChat = [f = m_inputs.onOpenChat, id = bot.id] {
            if (f)
                f(id);
        };
        return new SeriesRow(display, std::move(row), this);
    };
    if (!open.isEmpty()) {
        layout->addWidget(new ListHeading(QStringLiteral("Repeating"), this));
        for (const ScheduleSeries &series : open)
            layout->addWidget(seriesRow(series));
    }
    if (m_inputs.taskError) {
        auto *card = new TaskCard(this);
        card->setObjectName(QStringLiteral("task-load-error-") + bot.id);
        auto *cardLayout = new QHBoxLayout(card);
        cardLayout->setContentsMargins(14, 12, 10, 12);
        auto *error = wrappedLabel(*m_inputs.taskError, design::TextRole::calmRowSubtitle, card,
                                   design::Role::softError);
        cardLayout->addWidget(error, 1);
        auto *refresh = new QPushButton(QStringLiteral("Refresh"), card);
        refresh->setObjectName(QStringLiteral("task-load-refresh-") + bot.id);
        design::setVariant(refresh, design::Variant::textButton);
        connect(refresh, &QPushButton::clicked, this, [this] {
            if (m_inputs.onRefresh)
                m_inputs.onRefresh();
        });
        cardLayout->addWidget(refresh);
        layout->addWidget(card);
    } else if (!tasks.isEmpty() || !open.isEmpty()) {
        if (!tasks.isEmpty() && !open.isEmpty())
            layout->addWidget(new ListHeading(QStringLiteral("One-time"), this));
        for (const ScheduledTask &task : tasks) {
            TaskRowInputs row;
            row.task = task;
            row.busy = m_inputs.cancellingTaskId == task.id;
            if (task.status == u"pending")
                row.onCancel = [f = m_inputs.onCancel, task] {
                    if (f)
                        f(task);
                };
            row.onOpen = [f = m_inputs.onOpen, task] {
                if (f)
                    f(task);
            };
            layout->addWidget(new TaskRow(display, std::move(row), this));
        }
    } else {
        auto *none = wrappedLabel(QStringLiteral("No tasks for this teammate."),
                                  design::TextRole::calmRowSubtitle, this, design::Role::muted);
        none->setObjectName(QStringLiteral("task-group-empty-") + bot.id);
        layout->addWidget(none);
    }
    if (!closed.isEmpty()) {
        QList<QWidget *> rows;
        for (const ScheduleSeries &series : closed)
            rows << seriesRow(series);
        m_past = new PastSeries(rows, this);
        layout->addWidget(m_past);
    }
}

} // namespace orvo
