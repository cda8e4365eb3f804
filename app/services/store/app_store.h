#pragma once

#include "core/session_guard.h"
#include "models/chat_records.h"
#include "models/control_plane_settings.h"
#include "models/orvo_data.h"
#include "services/store/ui_preferences.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class ChatRecoveryStore;
class Clock;
class FileSystem;
struct AppStoreState;

// Raised by every operation of a store that is no longer current: disposed, retired by a newer
// open of the same account, or told by the caller's session guard that its session ended.
// Callers drop their work without a message.
class AppStoreSessionEnded : public std::exception {
public:
    const char *what() const noexcept override { return "The account store session has ended"; }
};

// Replaces a stored message by its merge with the incoming copy (the chat feed's
// keepChatDecorations keeps receipts, read times and reactions that the new copy lacks).
using MessageMerge =
    std::function<ChatMessage(const ChatMessage &stored, const ChatMessage &incoming)>;

// For rewriteMessages: the same pointer leaves a message, another replaces it, null drops it.
using MessageRewrite =
    std::function<ChatMessagePtr(const QString &conversationId, const ChatMessagePtr &message)>;

struct UpsertMessageOptions {
    bool markUnread = false;
    std::optional<QString> unreadMarkerId;
    bool allowExistingUnreadMarker = false;
    MessageMerge merge;
};

// The observable local store of one signed-in account.
//
// It owns the account's OrvoData and its file "orvo.json", the interface preferences and the
// account's ChatRecoveryStore, all in the account directory "Orvo/accounts/<namespace>" of the
// application-support directory. The sign-in gate opens it with openForAccount() and disposes it at
// sign-out; readers take data() and listen to changed(), which fires after a change has reached the
// disk. Data is immutable: every change replaces data() as a whole, and a change that fails leaves
// memory and the file as they were.
//
// Leases: the newest openForAccount() of an account retires every older store of it at once; a
// retired store refuses every operation with AppStoreSessionEnded and undoes a write it had in
// progress, so a store of an ended sign-in never overwrites what the current one wrote. File work
// runs on the process-wide queue per file, which an old and a new store of one account share.
class AppStore : public QObject {
    Q_OBJECT
public:
    // The seams a test may replace; defaults are the local disk and the system clock.
    struct Environment {
        std::shared_ptr<FileSystem> fileSystem;
        const Clock *clock = nullptr;
    };

    ~AppStore() override;
    Q_DISABLE_COPY(AppStore)

    // Opens (creating when needed) the store of the account; fails with AppStoreSessionEnded when a
    // newer open of the same account took over, with ArgumentError when the user id is no account
    // UUID, or with the failure of the step that failed.
    static QCoro::Task<std::shared_ptr<AppStore>> openForAccount(ControlPlaneSettings settings,
                                                                 QString userId);
    static QCoro::Task<std::shared_ptr<AppStore>>
    openForAccount(ControlPlaneSettings settings, QString userId, Environment environment);

    // Retires the store for good; listeners are dropped, queued and later operations fail.
    void dispose();
    bool isDisposed() const;
    // True while the store is current (and `isCurrentSession`, when given, holds).
    bool isCurrent(const SessionGuard &isCurrentSession = {}) const;

    // The account directory, symbolic links resolved.
    QString directory() const;
    std::shared_ptr<const OrvoData> data() const;

    // The opened recovery store; an in-memory one while opening, null when opening it failed.
    std::shared_ptr<ChatRecoveryStore> chatRecovery() const;
    // "Saved drafts could not be opened. Reopen Orvo before sending." after the recovery store
    // failed to open.
    std::optional<QString> chatRecoveryError() const;

    // Interface preferences ("ui-preferences.json").
    double sidebarWidth() const;
    FloatingChatPreference floatingChatPreference(FloatingChatSurface surface) const;
    // Does not notify listeners: the floating chat box keeps its own copy.
    QCoro::Task<> setFloatingChatPreference(FloatingChatSurface surface,
                                            FloatingChatPreference preference);
    // Notifies listeners when the width changed.
    QCoro::Task<> updateSidebarWidthPreference(double width);
    // Whether every animation is drawn still; off unless set. Notifies listeners when it changed.
    bool reducedMotionPreference() const;
    QCoro::Task<> updateReducedMotionPreference(bool reduced);

    // Reads memory only; null for an unknown or null id.
    ConversationPtr conversationById(const std::optional<QString> &id) const;
    // prefix, "-", the time in microseconds, "-", a random hex number below 2^24.
    QString createId(const QString &prefix) const;

    QCoro::Task<ConversationPtr> createConversation(QStringList botIds);
    QCoro::Task<> createBot(Bot bot, SessionGuard isCurrentSession = {});
    // One write for many bots; ids already stored are skipped, not refused.
    QCoro::Task<> createMissingBots(QList<Bot> bots, SessionGuard isCurrentSession = {});
    QCoro::Task<> deleteBot(QString botId, SessionGuard isCurrentSession);
    QCoro::Task<> deleteConversation(QString conversationId);
    QCoro::Task<ConversationPtr> syncBotWorkspace(Bot bot, QString conversationId,
                                                  SessionGuard isCurrentSession);
    QCoro::Task<> upsertMessage(QString conversationId, ChatMessage message,
                                SessionGuard isCurrentSession, UpsertMessageOptions options = {});
    QCoro::Task<> replacePendingMessage(QString conversationId, QString pendingId,
                                        ChatMessage message, SessionGuard isCurrentSession);
    QCoro::Task<> rewriteMessages(MessageRewrite rewrite, SessionGuard isCurrentSession = {});
    // rewriteMessages for a rewrite that leaves every message whose id is not in `ids` as it is:
    // it visits only the messages with those ids, so its cost does not grow with the account.
    QCoro::Task<> rewriteMessagesWithIds(QStringList ids, MessageRewrite rewrite,
                                         SessionGuard isCurrentSession = {});
    QCoro::Task<> markConversationRead(QString conversationId);
    // In memory only: "orvo.json" always holds blank settings.
    QCoro::Task<> updateControlPlaneSettings(ControlPlaneSettings settings);

signals:
    void changed();

private:
    explicit AppStore(std::shared_ptr<AppStoreState> state);

    // Kept alive by every operation in flight, so that a store deleted mid-write is safe.
    std::shared_ptr<AppStoreState> m_state;
};

} // namespace orvo
