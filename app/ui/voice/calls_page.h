#pragma once

#include "core/session_guard.h"
#include "models/chat_records.h"
#include "services/control_plane/voice/voice_settings.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class BotAvatar;
class Clock;
class TranscriptEntriesModel;
class TranscriptListView;
class VoiceCallController;

struct CallsPageInputs {
    Bot bot;
    // Replaced whenever the connection settings change; answers got under another are dropped.
    std::shared_ptr<const int> connectionMarker;
    // The Bots section shows this bot's Calls tab and not a group conversation.
    bool shown = false;
    bool configured = false;
    QPointer<VoiceCallController> controller;
    SessionGuard sessionGuard;
    std::function<QCoro::Task<BotVoiceSessionHistoryPage>(
        QString botId, std::optional<QString> before, std::int64_t limit)>
        loadHistory;
    std::function<QCoro::Task<VoiceSessionTranscriptPage>(
        QString sessionId, std::int64_t afterSequence, std::int64_t limit)>
        loadTranscript;
    // Room for the call card while it floats over the tab.
    int topInset = 0;
};

// The Calls tab of one bot: its recent calls, newest first as the server gives them, older ones
// on request, and one call's details with its transcript, paged forward and refreshed while it
// is captured. It reloads the history when the controller's call stops being busy or its history
// revision moves, and never polls. Every answer is checked against the page's generations, the
// bot, the connection marker and the session guard before it changes anything.
class CallsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kHistoryPageSize = 20;
    static constexpr std::int64_t kTranscriptPageSize = 100;

    explicit CallsPage(QWidget *parent = nullptr, Clock *clock = nullptr);
    ~CallsPage() override;

    void setInputs(CallsPageInputs inputs);
    const CallsPageInputs &inputs() const { return m_inputs; }

    // What the page holds, for the views and tests.
    const QList<BotVoiceSessionHistory> &sessions() const { return m_sessions; }
    const std::optional<VoiceSessionTranscriptPage> &transcript() const { return m_transcript; }
    std::optional<QString> historyError() const { return m_historyError; }
    std::optional<QString> transcriptError() const { return m_transcriptError; }
    bool isHistoryLoading() const { return m_historyLoading; }
    // The transcript's rows, for the list and tests.
    const TranscriptEntriesModel &transcriptEntries() const { return *m_entryModel; }

private:
    void loadHistory();
    void loadOlderHistory();
    void openTranscript(const BotVoiceSessionHistory &call);
    void backToHistory();
    void refreshTranscript();
    void loadMoreTranscript();
    void requestTranscriptPage(QString sessionId, std::int64_t afterSequence, bool append,
                               bool loadingMore = false);
    QCoro::Task<> runHistoryRequest(std::uint64_t generation, QString botId,
                                    std::optional<QString> before,
                                    std::shared_ptr<const int> marker);
    QCoro::Task<> runTranscriptPage(QString sessionId, std::int64_t afterSequence, bool append,
                                    QString botId, std::uint64_t generation,
                                    std::shared_ptr<const int> marker);
    bool historyAnswerIsCurrent(std::uint64_t generation, const QString &botId,
                                const std::shared_ptr<const int> &marker) const;
    bool transcriptRequestIsCurrent(std::uint64_t generation, const QString &sessionId,
                                    const QString &botId,
                                    const std::shared_ptr<const int> &marker) const;
    void onCallChanged();
    void watch(VoiceCallController *controller);
    void reset();
    // The selection and everything held about its transcript.
    void clearTranscript();
    bool guardHolds() const;

    void buildViews();
    void showView();
    void updateHistoryView();
    void syncHistoryRows();
    void updateDetailsView();
    void updateSpeakers();
    void updateMargins();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Clock *m_clock;
    CallsPageInputs m_inputs;
    bool m_hasInputs = false;

    QList<BotVoiceSessionHistory> m_sessions;
    std::optional<QString> m_nextBefore;
    std::optional<QString> m_historyError;
    bool m_historyLoading = false;
    bool m_loadingOlder = false;
    std::uint64_t m_historyGeneration = 0;
    std::int64_t m_seenRevision = 0;
    bool m_callWasBusy = false;

    std::optional<BotVoiceSessionHistory> m_selected;
    // Its entries share the model's list: the model holds them, and the page's copy is let go
    // before the model changes so that the list is never copied on write.
    std::optional<VoiceSessionTranscriptPage> m_transcript;
    std::optional<QString> m_transcriptError;
    bool m_transcriptUnavailable = false;
    bool m_transcriptLoading = false;
    bool m_loadingMore = false;
    bool m_refreshing = false;
    std::uint64_t m_transcriptGeneration = 0;
    QMetaObject::Connection m_controllerConnection;

    // The views.
    QStackedWidget *m_switcher = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_column = nullptr;
    QWidget *m_detailsPage = nullptr;
    // Holds the details page, so that a tall call card and its notes never make the window
    // taller than the screen: in a short window the page scrolls as a whole.
    QScrollArea *m_detailsScroll = nullptr;
    QWidget *m_historyView = nullptr;
    QToolButton *m_historyRefresh = nullptr;
    QWidget *m_notConfigured = nullptr;
    QProgressBar *m_historyProgress = nullptr;
    QWidget *m_historyErrorNotice = nullptr;
    QLabel *m_historyErrorText = nullptr;
    QPushButton *m_historyRetry = nullptr;
    QWidget *m_emptyState = nullptr;
    BotAvatar *m_emptyAvatar = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyText = nullptr;
    QWidget *m_rowsBox = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QList<QAbstractButton *> m_rowWidgets;
    QList<BotVoiceSessionHistory> m_rowsShown;
    QPushButton *m_loadOlder = nullptr;

    QWidget *m_detailsView = nullptr;
    QToolButton *m_back = nullptr;
    QToolButton *m_transcriptRefresh = nullptr;
    QWidget *m_metadata = nullptr;
    QVBoxLayout *m_metadataLayout = nullptr;
    QWidget *m_transcriptSpinner = nullptr;
    QWidget *m_transcriptErrorNotice = nullptr;
    QLabel *m_transcriptErrorText = nullptr;
    QPushButton *m_transcriptRetry = nullptr;
    QWidget *m_unavailableNotice = nullptr;
    QWidget *m_autoNote = nullptr;
    QWidget *m_liveNote = nullptr;
    QWidget *m_partialNote = nullptr;
    QWidget *m_noEntriesNotice = nullptr;
    QLabel *m_noEntriesText = nullptr;
    TranscriptEntriesModel *m_entryModel = nullptr;
    TranscriptListView *m_entryList = nullptr;
    QPushButton *m_loadMore = nullptr;
    bool m_showingDetails = false;
};

} // namespace orvo
