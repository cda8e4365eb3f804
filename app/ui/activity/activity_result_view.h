#pragma once

#include "core/completion.h"
#include "core/instant.h"
#include "core/session_guard.h"
#include "models/chat_records.h"
#include "ui/activity/activity_results.h"
#include "ui/home/account/account_dialog_requests.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace orvo {

class BotAvatar;

namespace activity {
class ActivityResultList;
class StatusPill;
} // namespace activity

// What a run result view shows and how it reaches the run and its files.
struct ActivityResultInputs {
    BotPtr bot;
    QString title;   // the activity's title or the task's prompt
    QString summary; // may be empty
    QString status;  // the item's status
    std::optional<Instant> scheduledFor;
    std::optional<QString> runId; // none: the item has no run yet
    ActivityRunLoader loadRun;
    SessionGuard isSessionCurrent;
    AttachmentOpener downloadAttachment;
    bool embedded = true;
};

// The result of one activity item or scheduled task: the bot, the status, when it was scheduled,
// the task, and the run's messages, files and steps (or the sentence saying why there are none).
// The run loads once when the view first appears, and again on "Retry". The owner makes a new
// view for each item.
class ActivityResultView : public QWidget {
    Q_OBJECT
public:
    explicit ActivityResultView(ActivityResultInputs inputs, QWidget *parent = nullptr);
    ~ActivityResultView() override;

    const ActivityResultInputs &inputs() const { return m_inputs; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<ActivityRunDetails> &details() const { return m_details; }
    // The scrolling body: the header's widgets above the painted sections.
    activity::ActivityResultList *scrollArea() const { return m_scroll; }

    // Starts a load unless one runs, the item has no run, or the session has ended.
    void load();

signals:
    // The session ended while the modal form waited: its dialog closes.
    void sessionEnded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> loadRun();
    void showRunPart();
    void buildRunPart();
    void showSections(const activity::RunResultSections &sections);

    ActivityResultInputs m_inputs;
    std::optional<ActivityRunDetails> m_details;
    std::optional<QString> m_error;
    bool m_loading = false;
    int m_generation = 0;
    bool m_started = false;
    bool m_sessionHeldAtStart = true;

    activity::ActivityResultList *m_scroll = nullptr;
    activity::StatusPill *m_pill = nullptr;
    QWidget *m_runPart = nullptr;
    QVBoxLayout *m_runLayout = nullptr;
};

// The modal form: a title row with "Close result", the view scrolling, and "Close".
class ActivityResultDialog : public QDialog {
    Q_OBJECT
public:
    ActivityResultDialog(ActivityResultInputs inputs, QWidget *parent = nullptr);

    ActivityResultView *view() const { return m_view; }
    QCoro::Task<bool> closed() const { return m_closed.wait(); }

protected:
    void done(int result) override;
    void showEvent(QShowEvent *event) override;

private:
    ActivityResultView *m_view = nullptr;
    Completion<bool> m_closed;
};

// The modal form for a scheduled task; completes when it closes.
QCoro::Task<> showActivityResultDialog(QWidget *parent, ActivityResultRequest request);

} // namespace orvo
