#pragma once

#include "models/chat_records.h"
#include "services/control_plane/peer_activity/peer_activity.h"
#include "ui/chat/details/chat_details_callbacks.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class SessionRequestRegistry;

struct PeerActivityInputs {
    BotPtr bot;
    PeerActivityLoader loader;
    // Given: the exchange of the bot with this one peer; none: everything of the bot, in tabs.
    std::optional<QString> peerBotId;
    std::optional<QString> peerBotName; // the id stands in when none
    std::optional<QString> focusedMessageId;
    std::shared_ptr<SessionRequestRegistry> registry;
    bool embedded = false; // drawn inline, without title row and "Done"
};

// What one bot said to its teammates and handed them to do, as the server keeps it, page after
// page in increasing sequence. In exchange mode it reads far enough to reach the focused message
// (at most 12 pages a load). It reads only; a session that ends empties it.
//   auto *view = new PeerActivityDialog({bot, loader, {}, {}, {}, registry, true}, sheet);
class PeerActivityDialog : public QWidget {
    Q_OBJECT
public:
    explicit PeerActivityDialog(PeerActivityInputs inputs, QWidget *parent = nullptr);
    ~PeerActivityDialog() override;

    // Runs one load; refresh starts over from the first page.
    QCoro::Task<> load(bool refresh = false);

    // State read by tests.
    const QList<PeerMessageRecord> &messages() const { return m_messages; }
    const QList<PeerHandoffRecord> &handoffs() const { return m_handoffs; }
    bool isLoading() const { return m_loading; }
    bool sessionEnded() const { return m_sessionEnded; }
    bool linkedMessageFarther() const { return m_linkedFarther; }
    std::optional<std::int64_t> messageCursor() const { return m_messageCursor; }
    std::optional<std::int64_t> handoffCursor() const { return m_handoffCursor; }
    std::optional<QString> error() const { return m_error; }
    bool exchangeMode() const { return m_inputs.peerBotId.has_value(); }

signals:
    void doneRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool canUse() const;
    bool isCurrent(int generation) const;
    bool matchesExchange(const PeerMessageRecord &message) const;
    bool containsFocusedMessage(const QString &focus) const;
    void applyPage(const PeerActivitySnapshot &snapshot, bool firstOfRefresh);
    void onSessionEnded();
    void startLoad(bool refresh);
    void refresh();
    void rebuildMessages();
    void rebuildHandoffs();
    QWidget *messageTile(const PeerMessageRecord &message);
    QWidget *handoffTile(const PeerHandoffRecord &handoff);

    PeerActivityInputs m_inputs;
    QList<PeerMessageRecord> m_messages;
    QList<PeerHandoffRecord> m_handoffs;
    bool m_loading = false;
    bool m_loaded = false;
    bool m_sessionEnded = false;
    bool m_linkedFarther = false;
    bool m_started = false;
    int m_generation = 0;
    std::optional<std::int64_t> m_messageCursor;
    std::optional<std::int64_t> m_handoffCursor;
    std::optional<QString> m_error;
    std::function<void()> m_untrack;
    // Tiles already built, so that a page appends instead of building everything again.
    int m_builtMessages = 0;
    int m_builtHandoffs = 0;
    // The lists the tiles were built from were emptied by a refresh or a session end.
    bool m_listsReplaced = false;

    QToolButton *m_refresh = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorText = nullptr;
    QPushButton *m_retry = nullptr;
    QLabel *m_ended = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_messagesEmpty = nullptr;
    QLabel *m_farther = nullptr;
    QVBoxLayout *m_messageTiles = nullptr;
    QPushButton *m_moreMessages = nullptr;
    QLabel *m_messagesLoading = nullptr;
    QLabel *m_handoffsEmpty = nullptr;
    QVBoxLayout *m_handoffTiles = nullptr;
    QPushButton *m_moreHandoffs = nullptr;
    QLabel *m_handoffsLoading = nullptr;
};

// "View exchange" of a message the bot sent to a teammate: the exchange of the two bots around
// that message, as a modal dialog (a click outside closes it). Opens nothing for a message
// without a peer bot or peer message id; completes when the dialog closes.
QCoro::Task<> showPeerExchange(QWidget *parent, ChatMessagePtr message, BotPtr bot,
                               PeerActivityLoader loader,
                               std::shared_ptr<SessionRequestRegistry> registry);

} // namespace orvo
