#pragma once

#include "services/control_plane/memory/memory.h"
#include "ui/chat/details/chat_details_callbacks.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class SessionRequestRegistry;

namespace memory_view {
inline const QString privateScope = QStringLiteral("private");
inline const QString sharedScope = QStringLiteral("account_shared");
} // namespace memory_view

// What the add or edit form yields: both texts trimmed, the content never empty.
struct MemoryInput {
    QString title;
    QString content;
};

// The child dialogs and notices the memory view shows for its state; a missing one answers none.
struct MemoryDialogPrompts {
    // The form for `editing` (none: adding); `shared` when the scope shown is account_shared.
    std::function<QCoro::Task<std::optional<MemoryInput>>(std::optional<MemorySource> editing,
                                                          bool shared)>
        editSource;
    std::function<QCoro::Task<bool>()> confirmForget;
    std::function<QCoro::Task<>(MemorySourceHistory history)> showHistory;
    std::function<void(QString text)> notice;
    // Closes the sheet the view sits in once the session has ended.
    std::function<void()> closeContainer;
};

// The state of one bot's memory view: one scope at a time, its loaded pages, the selection, the
// index status, a search result and the one inline error. Every operation captures the generation
// and scope before it waits and drops an answer that arrives after either changed, after the
// session ended or after the view went away. Operations never fail towards their caller.
class MemoryDialogState : public QObject {
    Q_OBJECT
public:
    MemoryDialogState(QString botId, ChatGatewayRunner runner,
                      std::shared_ptr<SessionRequestRegistry> registry, QObject *parent = nullptr);
    ~MemoryDialogState() override;

    void setPrompts(MemoryDialogPrompts prompts) { m_prompts = std::move(prompts); }

    // Registers the end of the session and takes the first page; once only.
    void start();
    // The view went away: nothing more is applied.
    void detach();

    const QString &scope() const { return m_scope; }
    const QList<MemorySource> &sources() const { return m_sources; }
    const std::optional<MemorySource> &selected() const { return m_selected; }
    const std::optional<MemoryIndexStatus> &indexStatus() const { return m_indexStatus; }
    const std::optional<MemorySearchResult> &searchResult() const { return m_searchResult; }
    bool includeForgotten() const { return m_includeForgotten; }
    bool isLoading() const { return m_loading; }
    bool isLoadingMore() const { return m_loadingMore; }
    bool isBusy() const { return m_busy; }
    bool hasEnded() const { return m_ended; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }
    const std::optional<QString> &error() const { return m_error; }
    int generation() const { return m_generation; }
    bool canUse() const;

    QString searchText;

    QCoro::Task<> refresh(bool force = false, bool showSpinner = true);
    QCoro::Task<> loadMore();
    QCoro::Task<> changeVisibility(QString scope);
    QCoro::Task<> setIncludeForgotten(bool include);
    QCoro::Task<> searchMemory();
    QCoro::Task<> retryIndex();
    QCoro::Task<> showSourceReference(MemorySourceReference reference);
    QCoro::Task<> createMemory();
    QCoro::Task<> editMemory(MemorySource memory);
    QCoro::Task<> forgetMemory(MemorySource memory);
    QCoro::Task<> showHistory(MemorySource memory);
    // A tile was tapped; possible at any time.
    void select(const MemorySource &source);
    // "Back to memories".
    void clearSearch();
    void endSession();

signals:
    void changed();

private:
    template <typename T> struct Loaded {
        std::optional<T> value;
        std::exception_ptr failure;
    };
    template <typename T> QCoro::Task<Loaded<T>> loadSafely(GatewayOperation<T> operation);
    template <typename T> QCoro::Task<T> request(GatewayOperation<T> operation);
    bool isCurrent(int generation, const QString &scope) const;
    // The success of an add or edit: the answer shown at once, then a quiet forced refresh.
    QCoro::Task<> applyChange(MemorySourceMutation mutation, QString noticePrefix);

    QString m_botId;
    ChatGatewayRunner m_runner;
    std::shared_ptr<SessionRequestRegistry> m_registry;
    MemoryDialogPrompts m_prompts;

    QString m_scope = memory_view::privateScope;
    QList<MemorySource> m_sources;
    std::optional<MemorySource> m_selected;
    std::optional<MemoryIndexStatus> m_indexStatus;
    std::optional<MemorySearchResult> m_searchResult;
    bool m_includeForgotten = false;
    bool m_loading = true;
    bool m_loadingMore = false;
    bool m_busy = false;
    bool m_ended = false;
    bool m_detached = false;
    bool m_started = false;
    std::optional<QString> m_nextCursor;
    QSet<QString> m_usedCursors;
    std::optional<QString> m_error;
    int m_generation = 0;
    std::function<void()> m_untrack;
};

// The error's sentence when it is a ControlPlaneException, else "Could not complete this memory
// request.".
QString memorySafeError(std::exception_ptr failure);

} // namespace orvo
