#pragma once

#include "core/completion.h"
#include "core/instant.h"
#include "core/json_fwd.h"
#include "core/session_guard.h"
#include "models/chat_records.h"
#include "services/control_plane/schedules/schedules.h"
#include "ui/scheduled_tasks/repeat_form.h"
#include "ui/scheduled_tasks/scheduled_task_surfaces.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace orvo {

class RepeatFields;
class ScheduledCall;
class SessionRequestRegistry;

using ScheduledTaskCreator =
    std::function<QCoro::Task<ScheduledTask>(QString botId, QString prompt, Instant runAt)>;
using ScheduleSeriesCreator =
    std::function<QCoro::Task<ScheduleSeries>(QString botId, ScheduleSeriesDraft draft)>;

struct ScheduleDialogResult {
    std::optional<ScheduledTask> task;
    std::optional<ScheduleSeries> series;
    bool uncertain = false;
};

struct CreateScheduledTaskInputs {
    QList<BotPtr> bots; // never empty
    std::optional<QString> preferredBotId;
    ScheduledTaskCreator createTask;
    std::shared_ptr<SessionRequestRegistry> registry;
    SessionGuard guard;
    ScheduleSeriesCreator createSeries; // none: no repeat offered
    std::optional<QString> timeZone;    // the zone the server runs repeating tasks in
};

// Adds a one-off task or starts a repeating one: checks the form, asks, submits once, shows what
// was created, and never submits again once the outcome is uncertain.
class CreateScheduledTaskDialog : public QDialog {
    Q_OBJECT
public:
    CreateScheduledTaskDialog(CreateScheduledTaskInputs inputs, ScheduledTaskSurfaces surfaces,
                              QWidget *parent = nullptr);
    ~CreateScheduledTaskDialog() override;

    // Completes when the dialog closes: a result after "Done" or "Refresh task list", else none.
    QCoro::Task<std::optional<ScheduleDialogResult>> result() const { return m_result.wait(); }

    Instant runAt() const { return m_runAt; }
    bool isSubmitting() const { return m_submitting; }
    bool isUncertain() const { return m_uncertain; }
    std::optional<QString> error() const { return m_error; }
    const RepeatFormValue &repeat() const { return m_repeat; }
    QCoro::Task<> submit();
    // Checks the run time against the clock again (done every second on its own).
    void refreshRunTime() { render(); }

public slots:
    void reject() override;

private:
    bool active() const;
    bool validRunAt() const;
    QString time() const;
    void dismissIfSessionEnded();
    void finish(std::optional<ScheduleDialogResult> result);
    void setError(std::optional<QString> error);
    void render();
    QCoro::Task<> submitSeries(BotPtr bot, QString prompt);
    QCoro::Task<> pickDate();
    QCoro::Task<> pickTime();
    QCoro::Task<> pickEndDate();
    void failed(const std::exception_ptr &failure);
    BotPtr chosenBot() const;
    // The run time's hint and the submit button follow the clock.
    void scheduleTick();

    CreateScheduledTaskInputs m_inputs;
    ScheduledTaskSurfaces m_surfaces;
    Completion<std::optional<ScheduleDialogResult>> m_result;
    QString m_botId;
    Instant m_runAt;
    bool m_submitting = false;
    bool m_uncertain = false;
    std::optional<QString> m_error;
    std::optional<ScheduledTask> m_createdTask;
    std::optional<ScheduleSeries> m_createdSeries;
    RepeatFormValue m_repeat;
    std::int64_t m_generation = 0;
    std::shared_ptr<ScheduledCall> m_tick;

    QLabel *m_title = nullptr;
    QStackedWidget *m_pages = nullptr;
    QComboBox *m_bot = nullptr;
    QPlainTextEdit *m_prompt = nullptr;
    QLabel *m_counter = nullptr;
    RepeatFields *m_repeatFields = nullptr;
    QPushButton *m_date = nullptr;
    QPushButton *m_time = nullptr;
    QLabel *m_zone = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_errorLabel = nullptr;
    QLabel *m_createdText = nullptr;
    QLabel *m_createdWhen = nullptr;
    QLabel *m_createdIcon = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_submit = nullptr;
    QWidget *m_spinner = nullptr;
    QPushButton *m_done = nullptr;
};

// Edits a repeating task's prompt, rule, time of day and end; yields the five keys to send, or
// none when nothing changed or the dialog was closed.
class EditSeriesDialog : public QDialog {
    Q_OBJECT
public:
    EditSeriesDialog(ScheduleSeries series, std::optional<QString> timeZone,
                     ScheduledTaskSurfaces surfaces, QWidget *parent = nullptr);
    ~EditSeriesDialog() override;

    QCoro::Task<std::optional<Json>> result() const;
    std::optional<QString> error() const { return m_error; }
    void save();

public slots:
    void reject() override;

private:
    void render();
    QCoro::Task<> pickTime();
    QCoro::Task<> pickEndDate();

    ScheduleSeries m_series;
    std::optional<QString> m_timeZone;
    ScheduledTaskSurfaces m_surfaces;
    std::shared_ptr<Completion<std::optional<Json>>> m_result;
    RepeatFormValue m_initialRepeat;
    QTime m_initialTime;
    RepeatFormValue m_repeat;
    QTime m_time;
    std::optional<QString> m_error;

    QPlainTextEdit *m_prompt = nullptr;
    RepeatFields *m_repeatFields = nullptr;
    QPushButton *m_timeButton = nullptr;
    QLabel *m_errorLabel = nullptr;
};

// The five keys of an edit in their order; nulls clear an end.
Json seriesChanges(const QString &prompt, const RepeatFormValue &repeat, QTime time);

// The end-date picker of a series starting at `start`.
QCoro::Task<std::optional<QDate>> pickSeriesEndDate(ScheduledTaskSurfaces surfaces, QWidget *parent,
                                                    std::optional<QDate> currentEnd, Instant start);

} // namespace orvo
