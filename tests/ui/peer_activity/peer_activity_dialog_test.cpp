/*
 * Drives the teammate activity dialog with a scripted loader and checks its wording helpers on
 * their own. Record builders make messages and handoffs with predictable ids, page helpers wrap
 * them with cursors, and the scripted coroutine hands the pages out one call at a time while
 * logging the cursors it was asked for. The fixture joins these to a real dialog, so a test queues
 * its steps first, then opens or clicks, lets events settle, and reads both the dialog state and
 * the logged calls. A gate step holds a load in flight, which lets a test act while the dialog is
 * waiting.
 */
#include "ui/peer_activity/peer_activity_dialog.h"

#include "core/completion.h"
#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "support/async.h"
#include "support/test_bots.h"
#include "ui/chat/details/details_fakes.h"
#include "ui/peer_activity/peer_activity_texts.h"

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <deque>

namespace orvo {
namespace {

namespace texts = peer_activity_texts;

// Pads the number to two digits, so 28 gives an id that starts with abcdef28. The letters in the
// prefix give upper-casing something to change, which the focus test relies on. Numbers stay below
// 100 to keep the usual uuid shape.
QString peerUuid(int n)
{
    return QStringLiteral("abcdef%1-0000-4000-8000-000000000000").arg(n, 2, 10, QLatin1Char('0'));
}

// Id and sequence number normally agree, so message 28 has peerUuid(28). Only a negative idNumber
// falls back to the sequence, which leaves 0 usable as an explicit id.
PeerMessageRecord peerMessage(int seq, const QString &from, const QString &to, int idNumber = -1)
{
    PeerMessageRecord record;
    record.id = peerUuid(idNumber < 0 ? seq : idNumber);
    record.seq = seq;
    record.senderBotId = from;
    record.senderName = from == u"nova" ? QStringLiteral("Nova") : from;
    record.recipientBotId = to;
    record.recipientName = to == u"nova" ? QStringLiteral("Nova") : to;
    record.content = QStringLiteral("Message %1").arg(seq);
    // Each sequence step is one minute later, so order by time and order by sequence agree.
    record.createdAt = Instant::fromMillis(1'700'000'000'000LL + seq * 60'000, true);
    return record;
}

PeerHandoffRecord peerHandoff(int seq, const QString &status,
                              std::optional<QString> reason = std::nullopt,
                              std::optional<Json> result = std::nullopt)
{
    PeerHandoffRecord record;
    // The offset keeps handoff ids apart from those of low-numbered messages: handoff 1 gets
    // abcdef51 and handoff 2 gets abcdef52. The footer and tile tests look for exactly these.
    record.id = peerUuid(50 + seq);
    record.seq = seq;
    record.senderName = QStringLiteral("Nova");
    record.recipientName = QStringLiteral("Atlas");
    record.status = status;
    record.pendingReason = std::move(reason);
    record.task = QStringLiteral("Book the trip");
    record.createdAt = Instant::fromMillis(1'700'000'000'000LL, true);
    // Without a result the pointer stays as the record made it, so a missing result can be told
    // apart from one that holds blank text.
    if (result)
        record.result = std::make_shared<const Json>(*result);
    return record;
}

// Builds a page whose cursor is the sequence of its last record, and only when more pages follow.
// Messages 1 and 2 with truncated set give cursor 2. An empty page never gets a cursor, even if it
// is marked truncated, because there is no record to continue from.
template <typename Record> PeerActivityPage<Record> peerPage(QList<Record> records, bool truncated)
{
    PeerActivityPage<Record> page;
    page.records = std::move(records);
    page.truncated = truncated;
    if (truncated && !page.records.isEmpty())
        page.nextCursor = page.records.last().seq;
    return page;
}

// The two cursors of one load. A value of 0 asks for the list from its beginning, as a refresh
// does.
struct PeerCall {
    std::int64_t afterMessage;
    std::int64_t afterHandoff;
};

// Pages given in order; a failure or a hold in place of a page.
struct PeerScript {
    // A snapshot is returned, a string is thrown as an error, and a completion suspends the load
    // until the test completes it, after which the following step decides the outcome.
    std::deque<std::variant<PeerActivitySnapshot, QString, Completion<bool>>> steps;
    QList<PeerCall> calls;
};

// Plays one step for each call, or two when the first is a gate. The script is held by pointer
// across the suspension, so it must outlive any load still waiting. Running out of steps throws,
// which makes an unexpected extra load show up as an error in the dialog.
QCoro::Task<PeerActivitySnapshot> scriptedPeerLoad(PeerScript *script, std::int64_t afterMessage,
                                                   std::int64_t afterHandoff)
{
    // Logged before anything can throw or suspend, so failed and held loads count in the call
    // totals as well.
    script->calls.append({afterMessage, afterHandoff});
    if (script->steps.empty())
        throw ControlPlaneException(QStringLiteral("No more pages."));
    // Copied out because pop_front destroys the front element.
    auto step = script->steps.front();
    script->steps.pop_front();
    if (auto *gate = std::get_if<Completion<bool>>(&step)) {
        co_await gate->wait();
        // The step behind a gate is read only once the gate opens, so a test may queue it while
        // the load is already waiting. It has to be a page or a failure: a second gate in a row
        // would reach std::get below and throw bad_variant_access.
        if (script->steps.empty())
            throw ControlPlaneException(QStringLiteral("No more pages."));
        step = script->steps.front();
        script->steps.pop_front();
    }
    if (const auto *failure = std::get_if<QString>(&step)) {
        // An empty failure becomes a plain runtime_error, an exception with no sentence meant for
        // the user. Any other text travels as a ControlPlaneException, whose message the dialog
        // shows as it is.
        if (failure->isEmpty())
            throw std::runtime_error("socket closed");
        throw ControlPlaneException(*failure);
    }
    co_return std::get<PeerActivitySnapshot>(step);
}

// The two lists are cut off independently, so one can have more pages while the other is finished.
// Leaving out the handoffs gives an empty, finished list.
PeerActivitySnapshot snapshot(QList<PeerMessageRecord> messages, bool messagesTruncated,
                              QList<PeerHandoffRecord> handoffs = {},
                              bool handoffsTruncated = false)
{
    return {peerPage(std::move(messages), messagesTruncated),
            peerPage(std::move(handoffs), handoffsTruncated)};
}

// The pending reason matters only while a handoff is pending_peer: a queued one with reason busy
// still reads Queued and has no note. Of the reasons tried, only busy reaches the pill, while the
// others change just the longer note.
TEST(PeerActivityTexts, HandoffPillsNotesAndResults)
{
    EXPECT_EQ(texts::handoffStatus(QStringLiteral("pending_peer"), QStringLiteral("busy")),
              QStringLiteral("Waiting · busy"));
    EXPECT_EQ(texts::pendingLabel(QStringLiteral("pending_peer"), QStringLiteral("busy")),
              QStringLiteral("Waiting for this teammate to finish its current task."));
    // The last row uses a status that the texts do not know, which must read as unavailable and
    // not be shown raw.
    const struct {
        const char *status;
        std::optional<QString> reason;
        const char *pill;
        std::optional<QString> note;
    } cases[] = {
        {"pending_peer", std::nullopt, "Waiting", std::nullopt},
        {"pending_peer", QStringLiteral("unavailable"), "Waiting",
         QStringLiteral("Waiting for this teammate’s computer to become available.")},
        {"pending_peer", QStringLiteral("other"), "Waiting",
         QStringLiteral("Waiting for this teammate to accept the task.")},
        {"queued", QStringLiteral("busy"), "Queued", std::nullopt},
        {"running", std::nullopt, "In progress", std::nullopt},
        {"completed", std::nullopt, "Completed", std::nullopt},
        {"failed", std::nullopt, "Failed", std::nullopt},
        {"cancelled", std::nullopt, "Cancelled", std::nullopt},
        {"needs_reconciliation", std::nullopt, "Outcome unknown", std::nullopt},
        {"paused", std::nullopt, "Status unavailable", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(texts::handoffStatus(QLatin1String(c.status), c.reason),
                  QString::fromUtf8(c.pill))
            << c.status;
        EXPECT_EQ(texts::pendingLabel(QLatin1String(c.status), c.reason), c.note) << c.status;
    }

    // A blank result falls back to the fixed sentence for the status. A result that itself says
    // unknown outweighs the completed status of its record, while needs_reconciliation is unknown
    // even with no result and then has no text to show.
    const struct {
        PeerHandoffRecord handoff;
        bool unknown;
        std::optional<QString> text;
    } results[] = {
        {peerHandoff(1, QStringLiteral("completed"), {}, Json{{"result", "   "}}), false,
         QStringLiteral("The delegated task completed.")},
        {peerHandoff(2, QStringLiteral("completed"), {}, Json{{"result", "Booked."}}), false,
         QStringLiteral("Booked.")},
        {peerHandoff(3, QStringLiteral("completed"), {}, Json{{"status", "unknown"}}), true,
         QStringLiteral("The task may have changed the computer. Its outcome is unknown; it was "
                        "not retried.")},
        {peerHandoff(4, QStringLiteral("failed"), {}, Json{{"status", "failed"}}), false,
         QStringLiteral("The delegated task failed.")},
        {peerHandoff(5, QStringLiteral("cancelled"), {}, Json{{"status", "cancelled"}}), false,
         QStringLiteral("The delegated task was cancelled.")},
        {peerHandoff(6, QStringLiteral("needs_reconciliation")), true, std::nullopt},
    };
    for (const auto &r : results) {
        EXPECT_EQ(texts::outcomeUnknown(r.handoff), r.unknown) << r.handoff.seq;
        EXPECT_EQ(texts::resultText(r.handoff), r.text) << r.handoff.seq;
    }
}

// The instants are built from local wall-clock values, so the expected strings do not depend on
// the zone of the machine running the test.
TEST(PeerActivityTexts, TimesReadInLocalTime)
{
    const Instant local =
        Instant::fromQDateTime(QDateTime(QDate(2024, 3, 7), QTime(21, 5, 9, 123), Qt::LocalTime));
    // The short form uses a 12-hour clock without AM or PM, so 21:05 reads 9:05.
    EXPECT_EQ(texts::activityTime(local), QStringLiteral("9:05"));
    EXPECT_EQ(texts::fullTime(local), QStringLiteral("2024-03-07 21:05:09.123"));
    // Microseconds are written only when there are some: adding 456 turns .123 into .123456.
    EXPECT_EQ(texts::fullTime(local.addMicros(456)), QStringLiteral("2024-03-07 21:05:09.123456"));
    PeerHandoffRecord handoff = peerHandoff(1, QStringLiteral("queued"));
    handoff.createdAt = local;
    // The footer joins the full time with the first eight characters of the id, here abcdef51 from
    // sequence 1 plus the offset of 50.
    EXPECT_EQ(texts::handoffFooter(handoff), QStringLiteral("2024-03-07 21:05:09.123 · abcdef51"));
    // Hour 0 must read as 12, not 0. Twelve hours later it is noon, which reads the same. That
    // step is 43,200,000,000 microseconds, too large for 32 bits, hence the LL suffix.
    const Instant midnight =
        Instant::fromQDateTime(QDateTime(QDate(2024, 3, 7), QTime(0, 7), Qt::LocalTime));
    EXPECT_EQ(texts::activityTime(midnight), QStringLiteral("12:07"));
    EXPECT_EQ(texts::activityTime(midnight.addMicros(12LL * 3600 * 1'000'000)),
              QStringLiteral("12:07"));
}

// The view is declared last and is therefore destroyed first, while the script and registry that
// it and its loader use are still alive.
struct PeerActivityFixture : ::testing::Test {
    PeerScript script;
    BotPtr nova = test::namedBot(QStringLiteral("nova"), QStringLiteral("Nova"));
    std::shared_ptr<SessionRequestRegistry> registry = std::make_shared<SessionRequestRegistry>();
    std::unique_ptr<PeerActivityDialog> view;

    // Queue the steps of the first load before calling this, because that load runs while the
    // window settles. The peer limits the dialog to one teammate's exchange, and the focus names a
    // message to seek.
    void open(std::optional<QString> peer = std::nullopt, std::optional<QString> focus = {})
    {
        view = std::make_unique<PeerActivityDialog>(PeerActivityInputs{
            nova,
            [this](QString, std::int64_t afterMessage, std::int64_t afterHandoff) {
                return scriptedPeerLoad(&script, afterMessage, afterHandoff);
            },
            peer, std::nullopt, std::move(focus), registry, true});
        view->resize(650, 510);
        view->show();
        settle();
    }
    void settle() { test::details::afterFrame(); }
    // A widget that does not exist counts as not shown, so a negative check holds whether the
    // dialog hides it or never creates it. Visibility is taken relative to the dialog, not the
    // screen.
    bool shown(const char *key) const
    {
        QWidget *found = view->findChild<QWidget *>(QLatin1String(key));
        return found && found->isVisibleTo(view.get());
    }
    // The key must name an existing button, since the pointer is used unchecked. Qt ignores
    // click() on a disabled button, so a load that fails to start may mean the button was off.
    void click(const char *key)
    {
        view->findChild<QAbstractButton *>(QLatin1String(key))->click();
        settle();
    }
};

TEST_F(PeerActivityFixture, SeeksTheFocusedMessageAtMostTwelvePagesALoad)
{
    // Truncated pages of Nova with Atlas; the focus (in upper case) lies on page 14.
    for (int page = 0; page < 20; ++page)
        script.steps.push_back(snapshot({peerMessage(page * 2 + 1, "nova", "atlas"),
                                         peerMessage(page * 2 + 2, "atlas", "nova")},
                                        page < 19));
    // Page p, counted from 0, holds ids 2p+1 and 2p+2, so id 28 sits on p = 13, the fourteenth
    // page. That is two beyond the first load's limit of twelve. The upper-case focus must still
    // match the lower-case record id.
    open(QStringLiteral("atlas"), peerUuid(28).toUpper());
    EXPECT_EQ(script.calls.size(), 12);
    // The first page ended at sequence 2, and its cursor becomes the start of the second request.
    EXPECT_EQ(script.calls[1].afterMessage, 2);
    EXPECT_TRUE(view->linkedMessageFarther());
    EXPECT_TRUE(shown("peer-activity-farther"));
    EXPECT_TRUE(shown("peer-activity-load-messages"));

    click("peer-activity-load-messages");
    EXPECT_EQ(script.calls.size(), 14) << "the next load seeks on and stops once found";
    // Twelve pages of two messages end at sequence 24, so the thirteenth request continues from
    // there and does not start over.
    EXPECT_EQ(script.calls[12].afterMessage, 24);
    EXPECT_TRUE(view->linkedMessageFarther()) << "only a refresh clears the note";
    EXPECT_EQ(view->messages().size(), 28);
}

TEST_F(PeerActivityFixture, OtherTeammatesMessagesLoadButStayHidden)
{
    // The two records with sequence 2 also share an id, as the builder derives it from the
    // sequence, so they stand for one message delivered twice.
    script.steps.push_back(
        snapshot({peerMessage(1, "nova", "juniper"), peerMessage(2, "juniper", "nova"),
                  peerMessage(2, "juniper", "nova")},
                 false));
    open(QStringLiteral("atlas"));
    EXPECT_EQ(view->messages().size(), 2) << "a repeated record appears once";
    EXPECT_TRUE(shown("peer-activity-messages-empty"));
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("peer-activity-messages-empty"))->text(),
              QStringLiteral("No messages in this exchange yet."));
    EXPECT_FALSE(shown("peer-activity-load-messages"));
}

TEST_F(PeerActivityFixture, CursorsFollowPagesThatCountAndRefreshReplacesBoth)
{
    script.steps.push_back(snapshot({peerMessage(1, "nova", "atlas")}, true,
                                    {peerHandoff(1, QStringLiteral("queued"))}, true));
    open();
    EXPECT_EQ(view->messageCursor(), 1);
    EXPECT_EQ(view->handoffCursor(), 1);

    // A later page without messages keeps the message cursor.
    script.steps.push_back(snapshot({}, false, {peerHandoff(2, QStringLiteral("running"))}, false));
    // One load asks for both lists, so pressing the handoff button sends the message cursor along
    // too.
    click("peer-activity-load-handoffs");
    EXPECT_EQ(script.calls.last().afterMessage, 1);
    EXPECT_EQ(script.calls.last().afterHandoff, 1);
    // The empty message page brings no cursor and must not erase the old one. The handoff page did
    // bring a record and is the last, so its cursor is cleared.
    EXPECT_EQ(view->messageCursor(), 1);
    EXPECT_EQ(view->handoffCursor(), std::nullopt);
    EXPECT_EQ(view->handoffs().size(), 2);

    // A refresh keeps the old lists until its first page, which replaces both cursors.
    Completion<bool> gate;
    // The script stores a copy of the gate, and completing the local one releases the load that
    // waits on the copy.
    script.steps.push_back(gate);
    script.steps.push_back(snapshot({peerMessage(5, "nova", "atlas")}, false));
    view->findChild<QToolButton *>(QStringLiteral("peer-activity-refresh"))->click();
    settle();
    EXPECT_EQ(script.calls.last().afterMessage, 0);
    // Still the two old handoffs: the refresh has been sent, but its first page is held by the
    // gate.
    EXPECT_EQ(view->handoffs().size(), 2);
    EXPECT_TRUE(shown("peer-activity-progress"));
    EXPECT_FALSE(
        view->findChild<QToolButton *>(QStringLiteral("peer-activity-refresh"))->isEnabled());
    gate.complete(true);
    settle();
    EXPECT_EQ(view->messages().size(), 1);
    EXPECT_EQ(view->handoffs().size(), 0);
    EXPECT_EQ(view->messageCursor(), std::nullopt);
    EXPECT_TRUE(shown("peer-activity-handoffs-empty"));
}

TEST_F(PeerActivityFixture, ASessionEndWhileWaitingEmptiesEverything)
{
    script.steps.push_back(snapshot({peerMessage(1, "nova", "atlas")}, true));
    open();
    Completion<bool> gate;
    script.steps.push_back(gate);
    script.steps.push_back(snapshot({peerMessage(2, "nova", "atlas")}, false));
    view->findChild<QTabBar *>(QStringLiteral("peer-activity-tabs"))->setCurrentIndex(1);
    click("peer-activity-load-messages");
    // The session closes while the second load is suspended. Opening the gate afterwards lets that
    // load resume with a page ready, and its message must not appear. The message loaded earlier
    // has to go as well.
    registry->closeAll();
    gate.complete(true);
    settle();
    EXPECT_TRUE(view->messages().isEmpty());
    EXPECT_TRUE(shown("peer-activity-session-ended"));
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("peer-activity-session-ended"))->text(),
              QStringLiteral("Your Orvo session ended. Sign in again to view activity."));
    EXPECT_FALSE(
        view->findChild<QToolButton *>(QStringLiteral("peer-activity-refresh"))->isEnabled());
    // One call for opening and one for the held load: the end of the session starts no further
    // request.
    EXPECT_EQ(script.calls.size(), 2);
}

TEST_F(PeerActivityFixture, RetryRepeatsTheLoadThatFailedRefreshIncluded)
{
    script.steps.push_back(QString()); // not a server sentence
    open();
    // An exception that is not from the control plane gets a general sentence, so "socket closed"
    // never reaches the user.
    EXPECT_EQ(view->error(), QStringLiteral("Could not load teammate activity."));
    EXPECT_TRUE(shown("peer-activity-handoffs-loading")) << "the first load failed";

    script.steps.push_back(snapshot({}, false));
    click("peer-activity-retry");
    EXPECT_EQ(view->error(), std::nullopt);

    // A failed refresh with no cursors left is retried as a refresh.
    script.steps.push_back(QStringLiteral("The Orvo server returned an invalid peer message."));
    view->findChild<QToolButton *>(QStringLiteral("peer-activity-refresh"))->click();
    settle();
    EXPECT_EQ(view->error(), QStringLiteral("The Orvo server returned an invalid peer message."));
    script.steps.push_back(snapshot({peerMessage(1, "nova", "atlas")}, false));
    click("peer-activity-retry");
    // The failed first load, its retry, the failed refresh and the retry of that refresh make four
    // calls.
    EXPECT_EQ(script.calls.size(), 4);
    EXPECT_EQ(view->error(), std::nullopt);
    EXPECT_EQ(view->messages().size(), 1);
}

TEST_F(PeerActivityFixture, HandoffTilesTellStatusPendingAndOutcome)
{
    script.steps.push_back(snapshot(
        {}, false,
        {peerHandoff(1, QStringLiteral("pending_peer"), QStringLiteral("busy")),
         peerHandoff(2, QStringLiteral("needs_reconciliation"), {}, Json{{"result", "Half done"}})},
        false));
    open();
    // The tile's object name ends in the whole record id, which is 51 for handoff 1. Labels inside
    // tiles reuse the same names, so they are looked up within their own tile and not from the
    // dialog.
    QWidget *busy =
        view->findChild<QWidget *>(QStringLiteral("peer-activity-handoff-") + peerUuid(51));
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->findChild<QLabel *>(QStringLiteral("peer-activity-handoff-status"))->text(),
              QStringLiteral("Waiting · busy"));
    EXPECT_EQ(busy->findChild<QLabel *>(QStringLiteral("peer-activity-handoff-pending"))->text(),
              QStringLiteral("Waiting for this teammate to finish its current task."));
    QWidget *unknown =
        view->findChild<QWidget *>(QStringLiteral("peer-activity-handoff-") + peerUuid(52));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->findChild<QLabel *>(QStringLiteral("peer-activity-handoff-status"))->text(),
              QStringLiteral("Outcome unknown"));
    // The result text is kept even though the outcome is unknown, and the accessible name puts the
    // warning in front of it so that a screen reader user hears both.
    EXPECT_TRUE(unknown->accessibleName().contains(QStringLiteral("OUTCOME UNKNOWN: Half done")));
}

TEST(ShowPeerExchange, AMessageWithoutPeerIdsOpensNothing)
{
    QWidget window;
    window.show();
    // Only the message id and the peer bot are filled in, and the remaining peer fields keep their
    // defaults. That must be enough to stop before a dialog is made or a page is requested.
    ChatMessage message;
    message.id = QStringLiteral("m1");
    message.peerBotId = QStringLiteral("atlas");
    PeerScript script;
    const PeerActivityLoader loader = [&script](QString, std::int64_t afterMessage,
                                                std::int64_t afterHandoff) {
        return scriptedPeerLoad(&script, afterMessage, afterHandoff);
    };
    // Awaited to its end, so the checks below see the final state and the loader's reference to
    // the local script stays valid throughout.
    test::await(showPeerExchange(&window, std::make_shared<const ChatMessage>(message),
                                 test::namedBot(QStringLiteral("nova"), QStringLiteral("Nova")),
                                 loader, nullptr));
    EXPECT_FALSE(window.findChild<QDialog *>(QStringLiteral("peer-exchange-dialog")));
    EXPECT_TRUE(script.calls.isEmpty());
}

} // namespace
} // namespace orvo
