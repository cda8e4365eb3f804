#pragma once

#include "services/control_plane/attention_inbox/inbox_item.h"
#include "services/control_plane/gateway/control_plane_requester.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class Clock;
class ScheduledCall;

// The account's attention inbox: open questions, failures, alerts and monitors across the owner's
// bots, kept by the server and shown by the attention launcher and panel.
//
// The home connects it to every account with a request function (connectAccount() asks the
// request source for one), keeps it active while mounted (a load now, then every 30 s), refreshes
// it on resuming and rebuilds on changed(). Every asynchronous step is guarded by a generation:
// connecting again or disposing raises it, and results of an older one are dropped. Refreshes
// never fail; the views show errorText(). Actions fail with a sentence.
class AttentionInbox : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kRefreshMillis = 30'000;
    static constexpr int kSeenIdsBound = 2000;

    // The system clock when none is given.
    explicit AttentionInbox(Clock *clock = nullptr);
    ~AttentionInbox() override;
    Q_DISABLE_COPY(AttentionInbox)

    // Builds the request function of one account; set by the home before it connects.
    void setRequestSource(std::function<ControlPlaneRequester()> source);
    // Called with the items that are new since earlier loads of this account.
    void setNewItemsCallback(std::function<void(QList<InboxItem>)> callback);

    // Connects to the current account: with a request function from the request source when
    // `configured`, else with none (every refresh does nothing, every action fails).
    virtual void connectAccount(bool configured);
    // Starts over for a (new) account; an empty function is "none".
    void connectWith(ControlPlaneRequester request);
    // Active: loads now and every 30 s; it is never turned off again, only disposed.
    virtual void setActive(bool active);
    // A first-page refresh, not waited for.
    virtual void refresh();
    // Loads the first page, or the next one with `more`; never fails.
    QCoro::Task<> load(bool more = false);
    QCoro::Task<> dismiss(InboxItem item, int generation);
    QCoro::Task<> answer(InboxItem item, QString text, int generation);
    virtual void dispose();

    bool configured() const { return m_configured; }
    bool active() const { return m_active; }
    int generation() const { return m_generation; }
    bool isDisposed() const { return m_disposed; }
    bool isRefreshing() const { return m_refreshToken.has_value(); }
    const QList<InboxItem> &items() const { return m_items; }
    const QMap<QString, std::int64_t> &countsByBot() const { return m_countsByBot; }
    std::int64_t totalCount() const { return m_totalCount; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }
    const std::optional<QString> &errorText() const { return m_errorText; }
    bool isLoaded() const { return m_loaded; }
    bool isShowingMorePages() const { return m_showingMorePages; }
    const QSet<QString> &busyIds() const { return m_busyIds; }
    const QSet<QString> &seenIds() const { return m_seenIds; }

signals:
    void changed();

protected:
    bool m_configured = false;
    bool m_active = false;

private:
    struct Page;
    QCoro::Task<> act(InboxItem item, int generation, QString path, Json body);
    void applyPage(const Page &page, bool more);
    void scheduleTick();
    void tick();
    void notify();

    Clock *m_clock;
    std::function<ControlPlaneRequester()> m_requestSource;
    std::function<void(QList<InboxItem>)> m_newItems;
    ControlPlaneRequester m_request;
    int m_generation = 0;
    bool m_disposed = false;
    std::shared_ptr<ScheduledCall> m_timer;
    std::uint64_t m_lastToken = 0;
    std::optional<std::uint64_t> m_refreshToken;
    QList<InboxItem> m_items;
    QMap<QString, std::int64_t> m_countsByBot;
    std::int64_t m_totalCount = 0;
    std::optional<QString> m_nextCursor;
    std::optional<QString> m_errorText;
    bool m_loaded = false;
    bool m_showingMorePages = false;
    QSet<QString> m_busyIds;
    QSet<QString> m_seenIds;
};

} // namespace orvo
