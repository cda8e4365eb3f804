/*
 * Keeps a local copy of one account's inbox in step with the server and sends the owner's answers
 * and dismissals. load() fetches a page, Page::fromJson() checks it and applyPage() stores it;
 * dismiss() and answer() validate their input and share act(), which posts, adjusts the list and
 * loads again. Two numbers decide whether a result that arrives late still counts: the generation,
 * raised by connectWith() and dispose(), and the refresh token, renewed by each load that is sent.
 * Code that resumes after a wait tests the QPointer before it touches a member.
 */
#include "services/attention/attention_inbox.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/form_encoding.h"
#include "core/json.h"
#include "core/text.h"

#include <QPointer>

#include <algorithm>

namespace orvo {
namespace {

const QString kInboxPath = QStringLiteral("/v1/account/inbox");

QString inboxAccountChanged()
{
    return QStringLiteral("Your account changed. Open the inbox again.");
}

// The counts of a reply: text keys, integers not below 0.
QMap<QString, std::int64_t> inboxCounts(const Json &counts)
{
    QMap<QString, std::int64_t> read;
    // One bad entry rejects the whole reply: a count of -1, 2.5 or "3" throws, so no partial map
    // is ever returned.
    for (const auto &[key, value] : counts.items()) {
        const auto count = json::toInt64(value);
        if (!json::isInteger(value) || !count || *count < 0)
            throw FormatError(QStringLiteral("Invalid inbox counts"));
        read.insert(QString::fromStdString(key), *count);
    }
    return read;
}

} // namespace

// One decoded reply. It is complete before applyPage() sees it, so a malformed reply throws while
// the list on screen is still untouched.
struct AttentionInbox::Page {
    QList<InboxItem> items;
    QMap<QString, std::int64_t> counts;
    std::int64_t total = 0;
    // Empty when the server sent null, meaning there is no further page; load(true) then returns
    // without a request.
    std::optional<QString> nextCursor;

    static Page fromJson(const Json &reply)
    {
        const Json &items = json::member(reply, "items");
        const Json &total = json::member(reply, "total_count");
        const Json &counts = json::member(reply, "counts_by_bot");
        const Json &next = json::member(reply, "next_cursor");
        const auto totalCount = json::toInt64(total);
        if (!items.is_array() || !json::isInteger(total) || !totalCount || *totalCount < 0 ||
            !counts.is_object() || !(next.is_null() || next.is_string()))
            throw FormatError(QStringLiteral("Invalid inbox"));
        Page page;
        for (const Json &entry : items)
            page.items.append(InboxItem::fromJson(entry));
        page.counts = inboxCounts(counts);
        page.total = *totalCount;
        page.nextCursor = json::stringOrNone(next);
        return page;
    }
};

AttentionInbox::AttentionInbox(Clock *clock) : m_clock(clock ? clock : &Clock::system()) {}

AttentionInbox::~AttentionInbox()
{
    if (m_timer)
        m_timer->cancel();
}

void AttentionInbox::setRequestSource(std::function<ControlPlaneRequester()> source)
{
    m_requestSource = std::move(source);
}

void AttentionInbox::setNewItemsCallback(std::function<void(QList<InboxItem>)> callback)
{
    m_newItems = std::move(callback);
}

void AttentionInbox::connectAccount(bool configured)
{
    m_configured = configured;
    // Without a request source even a configured account gets an empty requester, so load()
    // returns at once and act() throws.
    connectWith(configured && m_requestSource ? m_requestSource() : ControlPlaneRequester{});
}

void AttentionInbox::connectWith(ControlPlaneRequester request)
{
    // Raised before anything is cleared, so a load or action still waiting for the previous
    // account finds a different number and leaves the new state alone. m_lastToken is not reset,
    // which keeps an old token from matching a new one.
    ++m_generation;
    m_request = std::move(request);
    m_refreshToken.reset();
    m_items.clear();
    m_countsByBot.clear();
    m_totalCount = 0;
    m_nextCursor.reset();
    m_errorText.reset();
    m_loaded = false;
    m_showingMorePages = false;
    m_busyIds.clear();
    m_seenIds.clear();
    notify();
    if (m_active)
        load(false);
}

void AttentionInbox::setActive(bool active)
{
    // A repeated call stops here, so there is one chain of ticks and not two.
    if (!active || m_disposed || m_active)
        return;
    m_active = true;
    if (m_timer)
        m_timer->cancel();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs to its end
    // without its handle.
    load(false);
    scheduleTick();
}

void AttentionInbox::refresh()
{
    load(false);
}

void AttentionInbox::scheduleTick()
{
    // The scheduled call holds a QPointer, not a bare this, so it does nothing if it fires after
    // the inbox is gone.
    QPointer<AttentionInbox> self(this);
    m_timer = m_clock->schedule(kRefreshMillis, [self] {
        if (self)
            self->tick();
    });
}

void AttentionInbox::tick()
{
    if (m_disposed)
        return;
    // A first-page load replaces m_items, so a tick skips it while further pages are shown, which
    // would otherwise vanish under the reader. It also waits for a running action or load. The
    // next tick is scheduled either way.
    if (m_busyIds.isEmpty() && !m_refreshToken && !m_showingMorePages)
        load(false);
    scheduleTick();
}

QCoro::Task<> AttentionInbox::load(bool more)
{
    if (m_disposed || !m_request)
        co_return;
    // A next page needs a cursor and an idle inbox. A first-page load has no such limit: it takes
    // the token over from a running load, whose reply is then dropped.
    if (more && (!m_nextCursor || m_refreshToken))
        co_return;
    const int generation = m_generation;
    const std::uint64_t token = ++m_lastToken;
    m_refreshToken = token;
    m_errorText.reset();
    notify();

    QPointer<AttentionInbox> self(this);
    // The order matters: self is tested first, because the members after it may be read only while
    // the object lives.
    const auto current = [&] {
        return self && !m_disposed && m_generation == generation && m_refreshToken == token;
    };
    try {
        form::QueryPairs query = {{QStringLiteral("limit"), QStringLiteral("50")}};
        if (more)
            query.emplace_back(QStringLiteral("cursor"), *m_nextCursor);
        QCoro::Task<Json> listing =
            m_request(QStringLiteral("GET"), kInboxPath, std::nullopt, query);
        const Json reply = co_await std::move(listing);
        if (!current())
            co_return; // the newer owner of the token finishes the loading state
        applyPage(Page::fromJson(reply), more);
    } catch (...) {
        // m_loaded picks the sentence: after one good page the old items stay listed, before it
        // there is nothing to show. A superseded load reports no error.
        if (current())
            m_errorText = m_loaded
                              ? QStringLiteral("Couldn\u2019t refresh. Showing the last update.")
                              : QStringLiteral("Your inbox is unavailable. Check your connection "
                                               "and try again.");
    }
    if (current()) {
        m_refreshToken.reset();
        notify();
    }
}

void AttentionInbox::applyPage(const Page &page, bool more)
{
    // Collected before this page's ids join m_seenIds, or nothing would ever look new. The first
    // load of an account and further pages report nothing, since their items are old ones being
    // listed for the first time.
    QList<InboxItem> fresh;
    if (!more && m_loaded) {
        for (const InboxItem &item : page.items) {
            if (!m_seenIds.contains(item.id))
                fresh.append(item);
        }
    }
    if (more) {
        // Items may shift between pages while the reader scrolls, so a known id is updated in
        // place: [a, b] merged with a page [b, c] gives [a, b, c] with the newer b.
        QList<InboxItem> merged = m_items;
        for (const InboxItem &item : page.items) {
            const auto listed = std::find_if(merged.begin(), merged.end(),
                                             [&](const InboxItem &it) { return it.id == item.id; });
            if (listed != merged.end())
                *listed = item;
            else
                merged.append(item);
        }
        m_items = merged;
    } else {
        m_items = page.items;
    }
    m_countsByBot = page.counts;
    m_totalCount = page.total;
    m_nextCursor = page.nextCursor;
    m_loaded = true;
    m_showingMorePages = more;
    for (const InboxItem &item : page.items)
        m_seenIds.insert(item.id);
    // Bounds the memory of a long session: at 2001 ids the set shrinks to those listed now,
    // perhaps 50. An item that was dropped from it counts as new if it comes back.
    if (m_seenIds.size() > kSeenIdsBound) {
        m_seenIds.clear();
        for (const InboxItem &item : m_items)
            m_seenIds.insert(item.id);
    }
    // Called last, so a callback that reads the inbox finds the new page already in place.
    if (!fresh.isEmpty() && m_newItems)
        m_newItems(fresh);
}

QCoro::Task<> AttentionInbox::dismiss(InboxItem item, int generation)
{
    if (!item.canDismiss)
        throw StateError(QStringLiteral("Answer this question to clear it."));
    QCoro::Task<> acting =
        act(item, generation,
            kInboxPath + u'/' + form::percentEncodeComponent(item.id) + QStringLiteral("/dismiss"),
            Json::object());
    co_await std::move(acting);
}

QCoro::Task<> AttentionInbox::answer(InboxItem item, QString text, int generation)
{
    const QString answer = text::trimmed(text);
    // The limit applies after trimming and counts UTF-16 units: 4000 pass, 4001 fail, and an emoji
    // outside the basic plane uses two.
    if (!item.isQuestion() || answer.isEmpty() || answer.size() > 4000)
        throw StateError(QStringLiteral("Enter an answer of up to 4,000 characters."));
    Json body = Json::object();
    body["question_id"] = json::fromString(item.questionId.value_or(QString()));
    body["answer"] = json::fromString(answer);
    QCoro::Task<> acting = act(item, generation,
                               QStringLiteral("/v1/runs/") +
                                   form::percentEncodeComponent(item.runId.value_or(QString())) +
                                   QStringLiteral("/answer"),
                               std::move(body));
    co_await std::move(acting);
}

QCoro::Task<> AttentionInbox::act(InboxItem item, int generation, QString path, Json body)
{
    // The caller passes the generation it saw when it showed the item, so an action chosen under
    // one account is not sent under the next.
    if (m_disposed || generation != m_generation || !m_request)
        throw StateError(inboxAccountChanged());
    if (m_busyIds.contains(item.id))
        co_return; // a second action on a busy item is ignored
    m_busyIds.insert(item.id);
    notify();

    QPointer<AttentionInbox> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<Json> sending =
            m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt);
        co_await std::move(sending);
        // The POST has succeeded here, but the list may belong to another account by now, so its
        // counts must not be lowered.
        if (!self || m_disposed || m_generation != generation)
            throw StateError(inboxAccountChanged());
        m_items.removeIf([&](const InboxItem &listed) { return listed.id == item.id; });
        m_totalCount = std::max<std::int64_t>(0, m_totalCount - 1);
        QMap<QString, std::int64_t> counts = m_countsByBot;
        // The total is already lowered, so + 1 restores the old one as upper limit. With a total
        // of 5 and a bot count of 2 the results are 4 and 1; a bot without an entry gives -1,
        // raised to 0.
        counts[item.botId] =
            std::clamp<std::int64_t>(m_countsByBot.value(item.botId, 0) - 1, 0, m_totalCount + 1);
        m_countsByBot = counts;
        // Takes a new token, so a listing requested before the POST can no longer bring the item
        // back. load() keeps its failures in m_errorText, so a failed refresh does not fail the
        // action.
        QCoro::Task<> refreshing = load(false);
        co_await std::move(refreshing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs on success and failure alike, before the rethrow, or the item would stay busy. After a
    // reconnect the set belongs to the new account and is left alone.
    if (self && !m_disposed && m_generation == generation) {
        m_busyIds.remove(item.id);
        notify();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void AttentionInbox::dispose()
{
    // Set first, and with it notify() falls silent: disposing emits no changed().
    m_disposed = true;
    ++m_generation;
    if (m_timer)
        m_timer->cancel();
    m_timer.reset();
    m_newItems = {};
    m_requestSource = {};
}

void AttentionInbox::notify()
{
    if (!m_disposed)
        emit changed();
}

} // namespace orvo
