#pragma once

#include "models/message_parts.h"
#include "services/control_plane/research/research_job.h"

#include <QCoro/QCoroTask>

#include <QFrame>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvo {

class Clock;
class ScheduledCall;
struct ResearchCardActions;

// "2 of 10 min": the elapsed minutes (clamped into the limit, rounded down) of the limit's
// minutes (rounded to the nearest).
QString researchMinutesLabel(std::int64_t elapsedSeconds, std::int64_t limitSeconds);

// The step line under a research card's heading: none when the step only repeats the heading
// (or "Report ready" once the report is ready); a step that begins with one of them and a full
// stop or colon keeps only what follows; the first character upper-cased.
std::optional<QString> researchStepBelow(const std::optional<QString> &heading,
                                         const std::optional<QString> &step, bool reportReady);

struct ResearchCardInputs {
    ResearchRef research;
    std::shared_ptr<ResearchCardActions> actions;
    std::int64_t pollIntervalMillis = 5'000;
    // While the card's part of the window is covered, minimised or under a modal.
    std::int64_t mutedPollIntervalMillis = 30'000;
};

// A research job of a chat message, keyed "research-card-<job>": it polls the job while it is
// active and offers the actions that fit its state (stop, open the report, show its folder,
// save it). It slows its polling while it cannot be seen.
//   auto *card = new ResearchCard(clock, row);
//   card->setInputs({message.research, actions});
class ResearchCard : public QWidget {
    Q_OBJECT
public:
    explicit ResearchCard(Clock &clock, QWidget *parent = nullptr);
    ~ResearchCard() override;

    // Another job starts afresh; the same job changes nothing.
    void setInputs(ResearchCardInputs inputs);
    const ResearchCardInputs &inputs() const { return m_inputs; }

    const std::optional<ResearchJob> &job() const { return m_job; }
    bool isMissing() const { return m_missing; }
    bool isBusy() const { return m_busy; }
    bool tickersOn() const { return m_tickersOn; }
    // Whether a poll is waiting on the clock.
    bool isPolling() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    // The content changed; the card may have another height.
    void contentChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> load();
    void schedule();
    QCoro::Task<> act(bool stop);
    QCoro::Task<> confirmStop();
    void showError(const std::exception_ptr &error);
    void cancelTimer();
    void updateTickers();
    void setTickersOn(bool on);
    void refresh();

    Clock &m_clock;
    ResearchCardInputs m_inputs;
    bool m_hasInputs = false;
    std::optional<ResearchJob> m_job;
    bool m_missing = false;
    bool m_busy = false;
    bool m_loading = false;
    bool m_tickersOn = true;
    std::shared_ptr<ScheduledCall> m_timer;
    // Answers of an earlier job are dropped.
    int m_generation = 0;
    QPointer<QWidget> m_watchedWindow;

    QFrame *m_frame = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_size = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_below = nullptr;
    QLabel *m_minutes = nullptr;
    QProgressBar *m_bar = nullptr;
    QWidget *m_buttons = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_folder = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace orvo
