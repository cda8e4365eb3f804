/*
 * Drives the calls page, its wording helpers and its transcript model with scripted answers in
 * place of a server. A test queues pages or failures in ScriptedLoaders, hands the page its
 * inputs, clicks or types, lets the events run with settle(), and then checks both what the page
 * shows and which requests it sent. Call history is paged backwards by a session id, while a
 * transcript is paged forwards by the sequence number of the last entry held. Answers are consumed
 * in the order they were queued, so a script has to be in place before the action that triggers
 * its request. The transcript model is also tested on its own, down to the row signals it sends.
 */
#include "core/clock.h"
#include "core/completion.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/voice/voice_call_controller.h"
#include "ui/design/theme.h"
#include "ui/voice/calls_format.h"
#include "ui/voice/calls_page.h"
#include "ui/voice/transcript_entries.h"

#include "support/async.h"
#include "support/docs_picture.h"
#include "support/fake_voice_room.h"
#include "support/local_zone.h"
#include "support/test_bots.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPainter>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <deque>
#include <variant>

namespace orvo {
namespace {

// Pads n to twelve decimal digits, so sid(1) ends in 000000000001. Equal numbers give equal ids,
// which lets a test name a call by its number both in the script and in the expected rows.
QString sid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Each step in n puts the call one minute earlier, so ascending numbers run from newest to oldest,
// the order in which the tests list them. The defaults give a finished in-app call of 75 seconds
// with no call status.
BotVoiceSessionHistory callOf(int n, const QString &status = QStringLiteral("completed"))
{
    BotVoiceSessionHistory call;
    call.sessionId = sid(n);
    call.status = status;
    call.createdAt = Instant::fromMillis(1'772'360'100'000 - n * 60'000, true);
    call.kind = QStringLiteral("in_app");
    call.durationSeconds = 75;
    return call;
}

// Every entry carries the same time and is not interrupted, so entries differ by sequence, text
// and speaker alone. A test that needs an interrupted entry sets the flag on the result.
VoiceSessionTranscriptEntry entryOf(std::int64_t sequence, const QString &text,
                                    const QString &speaker = QStringLiteral("assistant"))
{
    return {sequence, speaker, text, Instant::fromMillis(1'772'360'100'000, true), false};
}

// Builds one answer whose cursor is the sequence of the last entry in the list, or 0 when the list
// is empty. The last entry is taken as it stands, not the highest, so entries should be given in
// ascending order when the test goes on to check the next request.
VoiceSessionTranscriptPage transcriptOf(const QString &session,
                                        QList<VoiceSessionTranscriptEntry> entries,
                                        const QString &capture = QStringLiteral("complete"),
                                        bool more = false)
{
    // Has to be read before the return statement moves the entries away; afterwards the list could
    // no longer be relied on to hold its last sequence.
    const std::int64_t next = entries.isEmpty() ? 0 : entries.last().sequence;
    return {session, std::move(entries), next, more, capture};
}

// The loaders, scripted: each request takes the next answer (a page, a failure, or a wait the
// test releases); every request is recorded.
struct ScriptedLoaders {
    using HistoryAnswer = std::variant<BotVoiceSessionHistoryPage, ControlPlaneException>;
    using TranscriptAnswer = std::variant<VoiceSessionTranscriptPage, ControlPlaneException>;
    // Answers are taken from the front. An empty history queue yields an empty page with no
    // cursor, while an empty transcript queue is a failure, so an unplanned transcript request
    // shows up as an error.
    std::deque<HistoryAnswer> history;
    std::deque<TranscriptAnswer> transcripts;
    QStringList historyAsks;    // "bot before limit"
    QStringList transcriptAsks; // "session after limit"
    // While set, a history request stops after it has been recorded and before it takes its
    // answer, so a test can change the page's inputs in between.
    std::optional<Completion<bool>> holdHistory;

    // A static coroutine that takes its arguments by value, because they must outlive a
    // suspension: the frame keeps its own copies of the strings. The self pointer is not owned, so
    // the loaders have to live until the task has finished.
    static QCoro::Task<BotVoiceSessionHistoryPage> loadHistory(ScriptedLoaders *self, QString bot,
                                                               std::optional<QString> before,
                                                               std::int64_t limit)
    {
        // Recorded before anything can wait or fail, so held and failing requests count too. A
        // missing cursor is written as a dash: the first page for nova reads "nova - 20".
        self->historyAsks << bot + QLatin1Char(' ') + before.value_or(QStringLiteral("-")) +
                                 QLatin1Char(' ') + QString::number(limit);
        if (self->holdHistory) {
            // Waits on a copy, since the test may reset holdHistory while this coroutine is
            // suspended, and that would destroy the object inside the optional.
            Completion<bool> hold = *self->holdHistory;
            co_await hold.wait();
        }
        // Checked after the wait, so a held request gets what is queued when it is released, not
        // what was queued when it was sent.
        if (self->history.empty())
            co_return BotVoiceSessionHistoryPage{};
        // Copied out before the pop, which destroys the element in the queue.
        HistoryAnswer answer = self->history.front();
        self->history.pop_front();
        // Thrown inside a coroutine, the failure is stored in the task and reaches the page when
        // it awaits the result, as a failed request would.
        if (auto *failure = std::get_if<ControlPlaneException>(&answer))
            throw *failure;
        co_return std::get<BotVoiceSessionHistoryPage>(answer);
    }
    // Same contract as loadHistory without the hold. The record reads "session after limit", so
    // opening a call gives its id followed by " 0 100".
    static QCoro::Task<VoiceSessionTranscriptPage>
    loadTranscript(ScriptedLoaders *self, QString session, std::int64_t after, std::int64_t limit)
    {
        self->transcriptAsks << session + QLatin1Char(' ') + QString::number(after) +
                                    QLatin1Char(' ') + QString::number(limit);
        if (self->transcripts.empty())
            throw ControlPlaneException(QStringLiteral("no script"));
        TranscriptAnswer answer = self->transcripts.front();
        self->transcripts.pop_front();
        if (auto *failure = std::get_if<ControlPlaneException>(&answer))
            throw *failure;
        co_return std::get<VoiceSessionTranscriptPage>(answer);
    }
};

// Holds one page together with all it depends on. The order of the members matters: the controller
// is built from the rooms and the clock above it, and the page comes last so that it is destroyed
// first, while the controller, loaders and clock it was given still exist.
class CallsPageTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the page already exists when the theme is applied, but
    // it has not been shown yet.
    void SetUp() override { design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme()); }

    // Makes a fresh set of inputs around the fixture's current state. The marker is copied at the
    // time of the call, so a test simulates a new connection by replacing marker and passing
    // inputs() to the page again. The callbacks capture the fixture and must not be called after
    // it is gone.
    CallsPageInputs inputs(bool shown = true)
    {
        CallsPageInputs made;
        made.bot = *test::namedBot(QStringLiteral("nova"), QStringLiteral("Nova"));
        made.connectionMarker = marker;
        made.shown = shown;
        made.configured = true;
        made.controller = &controller;
        made.sessionGuard = [this] { return sessionCurrent; };
        // A plain lambda that returns the coroutine's task. Were it a coroutine itself, its
        // captures would live in the lambda object and not in the frame, and could be gone when it
        // resumed.
        made.loadHistory = [this](QString bot, std::optional<QString> before, std::int64_t limit) {
            return ScriptedLoaders::loadHistory(&loaders, bot, before, limit);
        };
        made.loadTranscript = [this](QString session, std::int64_t after, std::int64_t limit) {
            return ScriptedLoaders::loadTranscript(&loaders, session, after, limit);
        };
        return made;
    }
    // Runs the pending events, then deletes what was handed to deleteLater. The second step is
    // explicit because no event loop runs around a test body; without it, discarded widgets would
    // remain among the page's children and could still be found by name.
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Matches the object name and the type together, so asking for a QPushButton where the page
    // has a QToolButton gives null. Callers that dereference the result directly count on the
    // widget being there.
    template <typename T = QWidget> T *find(const QString &key)
    {
        return page->findChild<T *>(key);
    }
    // False when no such widget exists. Visibility is judged relative to the page, so the answer
    // depends on what the page hides and not on whether its window is on screen.
    bool shows(const QString &key) { return find(key) && find(key)->isVisibleTo(page.get()); }
    // Compares the whole text of each visible label, so a sentence that is part of a longer label
    // does not count.
    bool showsText(const QString &text)
    {
        for (const QLabel *label : page->findChildren<QLabel *>())
            if (label->isVisibleTo(page.get()) && label->text() == text)
                return true;
        return false;
    }
    void showPage()
    {
        page->resize(800, 700);
        page->show();
        settle();
    }
    // Collects the ids of the visible call rows in the order of the page's children. The prefix
    // "call-history-" is 13 characters long, so mid(13) leaves the session id.
    QStringList rowIds()
    {
        QStringList ids;
        for (const QAbstractButton *row : page->findChildren<QAbstractButton *>())
            if (row->objectName().startsWith(u"call-history-") && row->isVisibleTo(page.get()))
                ids << row->objectName().mid(13);
        return ids;
    }
    // The transcript's rows as the list shows them: their keys, or their speakers.
    QStringList entryRows(int role = TranscriptEntriesModel::KeyRole)
    {
        QStringList rows;
        const QWidget *list = find(QStringLiteral("call-transcript-entries"));
        if (!list || !list->isVisibleTo(page.get()))
            return rows;
        const TranscriptEntriesModel &model = page->transcriptEntries();
        for (int row = 0; row < model.rowCount(); ++row)
            rows << model.index(row).data(role).toString();
        return rows;
    }
    bool showsEntry(int sequence)
    {
        return entryRows().contains(QStringLiteral("transcript-entry-") +
                                    QString::number(sequence));
    }
    // Renders the page's own transcript as "sequence:text", such as "1:a". It dereferences the
    // optional without a check, so a transcript has to be open.
    QStringList entryTexts()
    {
        QStringList texts;
        for (const VoiceSessionTranscriptEntry &entry : page->transcript()->entries)
            texts << QString::number(entry.sequence) + QLatin1Char(':') + entry.text;
        return texts;
    }
    // Clicks the row of call n and lets the transcript request finish, so its answer must be
    // queued beforehand. If the row is missing, the assertion marks the test as failed but leaves
    // just this helper; the test body goes on.
    void open(int n)
    {
        auto *row = find<QAbstractButton>(QStringLiteral("call-history-") + sid(n));
        ASSERT_TRUE(row);
        row->click();
        settle();
    }

    ManualClock clock;
    test::FakeVoiceRooms rooms;
    // Built from the rooms' factory and the clock, both declared above because members are
    // initialised in declaration order.
    VoiceCallController controller{voiceCallClients({rooms.factory(), &clock}), &clock};
    ScriptedLoaders loaders;
    std::shared_ptr<const int> marker = std::make_shared<const int>(0);
    bool sessionCurrent = true;
    std::unique_ptr<CallsPage> page = std::make_unique<CallsPage>(nullptr, &clock);
};

TEST(CallsFormat, PutsDurationsTimesAndOutcomesIntoWords)
{
    // The hour field appears from 3600 seconds on: 3599 is "59:59", 3600 is "01:00:00", and 3725
    // is one hour, two minutes and five seconds.
    const std::pair<std::int64_t, const char *> durations[] = {
        {0, "00:00"}, {75, "01:15"}, {3599, "59:59"}, {3600, "01:00:00"}, {3725, "01:02:05"}};
    for (const auto &[seconds, text] : durations)
        EXPECT_EQ(calls_format::formatDuration(seconds), QString::fromUtf8(text)) << seconds;

    // The formatters give local time, so the zone is pinned; otherwise the expected texts would
    // depend on the machine running the test.
    const test::PinnedLocalZone zone("UTC");
    const auto at = [](int h, int m) {
        return Instant::fromQDateTime(QDateTime(QDate(2026, 3, 7), QTime(h, m), Qt::UTC));
    };
    // The edges of the twelve-hour clock: the hour after midnight is written as 12 AM, noon as 12
    // PM, and 13:07 becomes 1:07 PM without a leading zero.
    const std::tuple<int, int, const char *> clocks[] = {
        {0, 5, "12:05 AM"}, {12, 0, "12:00 PM"}, {13, 7, "1:07 PM"}, {11, 59, "11:59 AM"}};
    for (const auto &[h, m, text] : clocks)
        EXPECT_EQ(calls_format::formatClock(at(h, m)), QString::fromUtf8(text)) << h << ":" << m;
    EXPECT_EQ(calls_format::formatTimestamp(at(13, 7)), QStringLiteral("03/07/2026 · 13:07"));
    EXPECT_EQ(calls_format::formatTimestamp(at(0, 5)), QStringLiteral("03/07/2026 · 00:05"));

    struct Case {
        const char *kind;
        const char *status;
        const char *callStatus;
        const char *title;
    };
    // The rows fix which field wins. For a phone call a final call status beats the session
    // status: ended with no_answer is "No answer". An expired session beats a call still dialing
    // and gives "Call timed out". For an in-app call the call status has no say: cancelled with
    // busy stays "Call cancelled".
    const Case titles[] = {
        {"phone", "ended", "no_answer", "No answer"},
        {"phone", "completed", "busy", "Busy or declined"},
        {"phone", "failed", "carrier_error", "Carrier could not connect"},
        {"phone", "completed", "completed", "Call ended"},
        {"phone", "active", "ringing", "Ringing"},
        {"phone", "active", "dialing", "Calling"},
        {"phone", "active", "active", "Connected"},
        {"phone", "connecting", "failed", "Call did not connect"},
        {"phone", "expired", "dialing", "Call timed out"},
        {"phone", "active", "", "Call in progress"},
        {"in_app", "expired", "", "Call timed out"},
        {"in_app", "cancelled", "busy", "Call cancelled"},
        {"in_app", "failed", "", "Call did not connect"},
        {"in_app", "revoked", "", "Call ended"},
        {"in_app", "pending", "", "Voice call"},
    };
    for (const Case &c : titles) {
        BotVoiceSessionHistory call = callOf(1, QString::fromUtf8(c.status));
        call.kind = QString::fromUtf8(c.kind);
        // An empty string in the table means the field is left unset, which is not the same as
        // setting it to an empty text.
        if (*c.callStatus)
            call.callStatus = QString::fromUtf8(c.callStatus);
        EXPECT_EQ(calls_format::callTitle(call), QString::fromUtf8(c.title))
            << c.kind << " " << c.status << " " << c.callStatus;
    }
}

TEST_F(CallsPageTest, ShowsTheHistoryAndAppendsOlderCallsOnce)
{
    // The second page repeats call 2, which is already listed, and contains call 3 twice.
    // Duplicates have to be dropped both against the list and within one answer, leaving 1, 2, 3,
    // 4.
    loaders.history = {
        BotVoiceSessionHistoryPage{{callOf(1), callOf(2)}, sid(2)},
        BotVoiceSessionHistoryPage{{callOf(2), callOf(3), callOf(3), callOf(4)}, std::nullopt}};
    page->setInputs(inputs());
    showPage();
    EXPECT_EQ(loaders.historyAsks, QStringList{QStringLiteral("nova - 20")});
    EXPECT_EQ(rowIds(), (QStringList{sid(1), sid(2)}));
    ASSERT_TRUE(shows(QStringLiteral("calls-load-older")));
    find<QPushButton>(QStringLiteral("calls-load-older"))->click();
    settle();
    // The cursor from the first page, sid(2), goes back as the "before" argument.
    EXPECT_EQ(loaders.historyAsks.last(), QStringLiteral("nova ") + sid(2) + QStringLiteral(" 20"));
    EXPECT_EQ(rowIds(), (QStringList{sid(1), sid(2), sid(3), sid(4)}));
    // The second page came without a cursor, which means there is nothing older to ask for.
    EXPECT_FALSE(shows(QStringLiteral("calls-load-older")));
}

TEST_F(CallsPageTest, AFailedOlderLoadKeepsTheListAndSaysSoBriefly)
{
    // The first page's cursor makes the button for older calls appear; the queued failure is then
    // the answer to clicking it.
    loaders.history = {BotVoiceSessionHistoryPage{{callOf(1)}, sid(1)},
                       ControlPlaneException(QStringLiteral("offline"))};
    page->setInputs(inputs());
    showPage();
    find<QPushButton>(QStringLiteral("calls-load-older"))->click();
    settle();
    EXPECT_EQ(rowIds(), QStringList{sid(1)});
    // A failed older page is kept apart from historyError, which would bring up the failure state.
    // The button stays visible and enabled, so the same page can be asked for again.
    EXPECT_EQ(page->historyError(), std::nullopt);
    EXPECT_TRUE(shows(QStringLiteral("calls-load-older")));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("calls-load-older"))->isEnabled());
}

TEST_F(CallsPageTest, TheHistoryStatesInTheirOrder)
{
    // Not configured: no request at all.
    CallsPageInputs offline = inputs();
    offline.configured = false;
    page->setInputs(offline);
    showPage();
    EXPECT_TRUE(loaders.historyAsks.isEmpty());
    EXPECT_TRUE(showsText(QStringLiteral("Connect to Orvo to view call history.")));

    // A failure with nothing listed: the sentence and a retry.
    loaders.history = {ControlPlaneException(QStringLiteral("server text"), 500)};
    // Going from unconfigured to configured is enough to start the load. The text of the failure
    // never reaches the user; the page shows its own sentence instead.
    page->setInputs(inputs());
    settle();
    EXPECT_TRUE(showsText(QStringLiteral("Could not load call history. Check the connection.")));
    ASSERT_TRUE(shows(QStringLiteral("calls-history-retry")));

    // Empty: the empty state names the bot.
    find<QPushButton>(QStringLiteral("calls-history-retry"))->click();
    // The queue is empty by now, so the retry gets loadHistory's default: an empty page and no
    // cursor.
    settle();
    EXPECT_TRUE(shows(QStringLiteral("calls-empty-state")));
    EXPECT_TRUE(showsText(QStringLiteral("No calls with Nova yet")));
    EXPECT_TRUE(showsText(QStringLiteral(
        "Start a call with the call button above, or ask Nova to phone someone for you.")));

    // A failed refresh over a list keeps the list under the sentence.
    loaders.history = {BotVoiceSessionHistoryPage{{callOf(1)}, std::nullopt},
                       ControlPlaneException(QStringLiteral("offline"))};
    // The first refresh lists call 1 and the second fails. Settling between the two clicks lets
    // the first request finish before the next one starts.
    find<QToolButton>(QStringLiteral("calls-history-refresh"))->click();
    settle();
    find<QToolButton>(QStringLiteral("calls-history-refresh"))->click();
    settle();
    EXPECT_EQ(rowIds(), QStringList{sid(1)});
    EXPECT_TRUE(shows(QStringLiteral("calls-history-retry")));
    EXPECT_EQ(find<QToolButton>(QStringLiteral("calls-history-refresh"))->toolTip(),
              QStringLiteral("Refresh call history"));
}

TEST_F(CallsPageTest, ReloadsWhenTheCallEndsOrTheRevisionMoves)
{
    loaders.history = {BotVoiceSessionHistoryPage{{callOf(1)}, std::nullopt}};
    page->setInputs(inputs());
    showPage();
    ASSERT_EQ(loaders.historyAsks.size(), 1);

    VoiceCallStart start;
    start.botId = QStringLiteral("nova");
    // With no coroutine keyword in its body this is an ordinary function, so it throws at the call
    // itself, before any task exists. The call is refused without reaching a room.
    start.createSession = [](QString, QString,
                             std::optional<QString>) -> QCoro::Task<VoiceSessionGrant> {
        throw ControlPlaneException(QStringLiteral("refused"), 400);
    };
    start.endSession = [](QString) -> QCoro::Task<> { co_return; };
    start.guard = [] { return true; };
    start.isCallContextCurrent = [] { return true; };
    test::await(controller.start(start)); // busy, then not: one reload
    settle();
    // One request from showing the page and one from the end of the call. The second finds the
    // queue empty and gets an empty page; the count alone matters here.
    EXPECT_EQ(loaders.historyAsks.size(), 2);
}

TEST_F(CallsPageTest, AConnectionChangeResetsAndReloadsOnlyWhenShown)
{
    loaders.history = {BotVoiceSessionHistoryPage{{callOf(1)}, std::nullopt},
                       BotVoiceSessionHistoryPage{{callOf(7)}, std::nullopt}};
    page->setInputs(inputs());
    showPage();
    EXPECT_EQ(rowIds(), QStringList{sid(1)});

    // A new marker stands for a new connection. Given to a hidden page, it clears the calls of the
    // old connection at once but sends no request, so the count stays at 1 until the page is
    // shown.
    marker = std::make_shared<const int>(1);
    page->setInputs(inputs(false));
    settle();
    EXPECT_TRUE(page->sessions().isEmpty());
    EXPECT_EQ(loaders.historyAsks.size(), 1);
    page->setInputs(inputs(true));
    settle();
    EXPECT_EQ(loaders.historyAsks.size(), 2);
    EXPECT_EQ(rowIds(), QStringList{sid(7)});

    // An answer from before a change is dropped.
    Completion<bool> late;
    // The refresh below is recorded and then waits, with call 9 as its answer once it is released.
    loaders.holdHistory = late;
    loaders.history = {BotVoiceSessionHistoryPage{{callOf(9)}, std::nullopt}};
    find<QToolButton>(QStringLiteral("calls-history-refresh"))->click();
    marker = std::make_shared<const int>(2);
    // Lets later requests through without waiting. A request that is already waiting keeps its own
    // copy of the hold and stays suspended.
    loaders.holdHistory.reset();
    page->setInputs(inputs(false));
    // The old request now gets call 9, but the marker has changed since it was sent, so the list
    // has to stay empty.
    late.complete(true);
    settle();
    EXPECT_TRUE(page->sessions().isEmpty());
}

TEST_F(CallsPageTest, OpensATranscriptWithTheKeyboardAndGoesBack)
{
    loaders.history = {BotVoiceSessionHistoryPage{{callOf(1), callOf(2)}, std::nullopt}};
    loaders.transcripts = {
        transcriptOf(sid(2), {entryOf(1, QStringLiteral("Hello Maya.")),
                              entryOf(2, QStringLiteral("Hi Nova."), QStringLiteral("user"))})};
    page->setInputs(inputs());
    showPage();
    auto *row = find<QAbstractButton>(QStringLiteral("call-history-") + sid(2));
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->accessibleName().isEmpty());
    row->setFocus();
    // The row must open from the keyboard alone, so it gets the focus and a Return key instead of
    // a click.
    QTest::keyClick(row, Qt::Key_Return);
    settle();
    EXPECT_EQ(loaders.transcriptAsks, QStringList{sid(2) + QStringLiteral(" 0 100")});
    EXPECT_TRUE(shows(QStringLiteral("call-transcript-") + sid(2)));
    EXPECT_TRUE(showsEntry(1));
    // Speakers are shown by name: "assistant" becomes the bot's display name and "user" becomes
    // "You".
    EXPECT_EQ(entryRows(TranscriptEntriesModel::SpeakerRole), (QStringList{"Nova", "You"}));
    EXPECT_TRUE(showsText(QStringLiteral("Automatically transcribed. Review for accuracy.")));

    find<QToolButton>(QStringLiteral("call-transcript-back"))->click();
    settle();
    EXPECT_TRUE(shows(QStringLiteral("call-history")));
    EXPECT_EQ(rowIds(), (QStringList{sid(1), sid(2)}));
    // Going back drops the transcript, so opening a call again sends a new request.
    EXPECT_EQ(page->transcript(), std::nullopt);
}

TEST_F(CallsPageTest, TranscriptFailuresAndTheMissingTranscript)
{
    loaders.history = {BotVoiceSessionHistoryPage{{callOf(1)}, std::nullopt}};
    page->setInputs(inputs());
    showPage();
    struct Case {
        const char *name;
        ScriptedLoaders::TranscriptAnswer answer;
        std::optional<QString> error;
        bool unavailable;
    };
    const QString failed =
        QStringLiteral("Could not load this call transcript. Check the connection.");
    // Separates "there is none" from "could not load". A 404 or a capture marked unavailable gives
    // the plain notice without a retry; a 500 gives the error with one. An answer for another
    // session, here sid(5) while sid(1) is open, counts as a failure and its entries are not
    // shown.
    const Case cases[] = {
        {"none on the server", ControlPlaneException(QStringLiteral("gone"), 404), std::nullopt,
         true},
        {"a server failure", ControlPlaneException(QStringLiteral("oops"), 500), failed, false},
        {"another session", transcriptOf(sid(5), {entryOf(1, QStringLiteral("x"))}), failed, false},
        {"captured as unavailable", transcriptOf(sid(1), {}, QStringLiteral("unavailable")),
         std::nullopt, true},
    };
    for (const Case &c : cases) {
        loaders.transcripts = {c.answer};
        open(1);
        EXPECT_EQ(page->transcriptError(), c.error) << c.name;
        EXPECT_EQ(showsText(QStringLiteral("A transcript is not available for this call.")),
                  c.unavailable)
            << c.name;
        EXPECT_EQ(shows(QStringLiteral("call-transcript-retry")), c.error.has_value()) << c.name;
        // Each case has to leave the transcript, because the next one opens the same call from the
        // history list.
        find<QToolButton>(QStringLiteral("call-transcript-back"))->click();
        settle();
    }
}

TEST_F(CallsPageTest, ALiveTranscriptAppendsAndReplacesBySequence)
{
    loaders.history = {
        BotVoiceSessionHistoryPage{{callOf(1, QStringLiteral("active"))}, std::nullopt}};
    page->setInputs(inputs());
    showPage();
    // Four answers for one opening and three refreshes. The first two are live, so the request
    // after each of them continues from the last entry held. The third ends the capture, so the
    // fourth request starts over.
    loaders.transcripts = {
        transcriptOf(sid(1), {entryOf(1, QStringLiteral("a")), entryOf(2, QStringLiteral("b"))},
                     QStringLiteral("live")),
        transcriptOf(sid(1),
                     {entryOf(2, QStringLiteral("b, corrected")), entryOf(3, QStringLiteral("c"))},
                     QStringLiteral("live")),
        transcriptOf(sid(1), {entryOf(4, QStringLiteral("d"))}, QStringLiteral("complete")),
        transcriptOf(sid(1), {entryOf(1, QStringLiteral("A")), entryOf(4, QStringLiteral("D"))},
                     QStringLiteral("complete")),
    };
    open(1);
    EXPECT_TRUE(showsText(QStringLiteral(
        "This transcript is still being captured. Refresh to check for new messages.")));
    // The pointer is used for all three refreshes, so the button must survive the updates of the
    // transcript.
    auto *refresh = find<QToolButton>(QStringLiteral("call-transcript-refresh"));
    refresh->click();
    settle();
    // The first answer ended at sequence 2, so the request asks for what follows 2. The answer
    // sends 2 again with corrected text, which must replace the old entry and not add a second
    // one.
    EXPECT_EQ(loaders.transcriptAsks.last(), sid(1) + QStringLiteral(" 2 100"));
    EXPECT_EQ(entryTexts(), (QStringList{"1:a", "2:b, corrected", "3:c"}));
    refresh->click();
    settle();
    // The transcript was still live when this was sent, so its answer is appended even though it
    // reports the capture as complete.
    EXPECT_EQ(loaders.transcriptAsks.last(), sid(1) + QStringLiteral(" 3 100"));
    EXPECT_EQ(entryTexts(), (QStringList{"1:a", "2:b, corrected", "3:c", "4:d"}));
    EXPECT_TRUE(showsEntry(4));
    // No longer live: a refresh asks from the start and replaces.
    refresh->click();
    settle();
    EXPECT_EQ(loaders.transcriptAsks.last(), sid(1) + QStringLiteral(" 0 100"));
    // A request from 0 replaces the whole transcript: entries 2 and 3 are absent from the answer
    // and must disappear, where a merge would have kept them.
    EXPECT_EQ(entryTexts(), (QStringList{"1:A", "4:D"}));
    EXPECT_FALSE(showsEntry(2));
    EXPECT_TRUE(showsEntry(4));
}

TEST_F(CallsPageTest, LoadsEarlierMessagesPageByPage)
{
    loaders.history = {BotVoiceSessionHistoryPage{{callOf(1)}, std::nullopt}};
    page->setInputs(inputs());
    showPage();
    // The first page says there is more, which shows the button; the second says there is not,
    // which hides it.
    loaders.transcripts = {
        transcriptOf(sid(1), {entryOf(1, QStringLiteral("a"))}, QStringLiteral("partial"), true),
        transcriptOf(sid(1), {entryOf(2, QStringLiteral("b"))}, QStringLiteral("partial"), false),
    };
    open(1);
    EXPECT_TRUE(showsText(QStringLiteral("This transcript is incomplete.")));
    ASSERT_TRUE(shows(QStringLiteral("call-transcript-load-more")));
    find<QPushButton>(QStringLiteral("call-transcript-load-more"))->click();
    settle();
    // Despite its name the button pages forwards: it asks for what follows sequence 1, the last
    // entry held, and adds the result below.
    EXPECT_EQ(loaders.transcriptAsks.last(), sid(1) + QStringLiteral(" 1 100"));
    EXPECT_EQ(entryTexts(), (QStringList{"1:a", "2:b"}));
    EXPECT_FALSE(shows(QStringLiteral("call-transcript-load-more")));
}

TEST_F(CallsPageTest, TheHistoryBesideAnOpenTranscript)
{
    // Pinned before anything is drawn, so the times in the saved picture are the same on every
    // machine.
    const test::PinnedLocalZone zone("UTC");
    BotVoiceSessionHistory phone = callOf(2);
    phone.kind = QStringLiteral("phone");
    phone.destination = QStringLiteral("+1 212 555 0187");
    phone.callerNumber = QStringLiteral("+1 628 555 0199");
    phone.callStatus = QStringLiteral("completed");
    phone.purpose = QStringLiteral("Book a table for six at Lucia's on Thursday at 7 pm.");
    BotVoiceSessionHistory missed = callOf(3, QStringLiteral("ended"));
    missed.kind = QStringLiteral("phone");
    missed.destination = QStringLiteral("+1 415 555 0110");
    missed.callStatus = QStringLiteral("no_answer");
    // An unanswered call has no length, so the default of 75 seconds is removed.
    missed.durationSeconds.reset();
    loaders.history = {BotVoiceSessionHistoryPage{{callOf(1), phone, missed, callOf(4)}, sid(4)}};
    page->setInputs(inputs());
    page->resize(900, 640);
    page->show();
    settle();
    // Taken before a call is opened, since the transcript takes the place of the history on the
    // page.
    const QImage history = page->grab().toImage();

    loaders.transcripts = {transcriptOf(
        sid(2),
        {entryOf(1, QStringLiteral("Hello, I'd like to book a table for six this Thursday at 7 "
                                   "pm, under Lindqvist.")),
         entryOf(2, QStringLiteral("Let me check… yes, we have a table by the window at seven."),
                 QStringLiteral("user")),
         entryOf(3, QStringLiteral("That's perfect. Thank you!"))},
        QStringLiteral("complete"))};
    open(2);
    // Without the wait the second grab could catch the transcript half faded in.
    QTest::qWait(260); // the fade-in
    const QImage details = page->grab().toImage();
    QImage both(history.width() + details.width(), std::max(history.height(), details.height()),
                QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is filled before the two grabs are drawn side by
    // side.
    both.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is used again; an image should not be
        // read or saved while a painter is still active on it.
        QPainter painter(&both);
        painter.drawImage(0, 0, history);
        painter.drawImage(history.width(), 0, details);
    }
    EXPECT_TRUE(showsText(QStringLiteral("Phone call")));
    EXPECT_TRUE(showsText(QStringLiteral("Recipient")));
    EXPECT_TRUE(showsText(QStringLiteral("+1 212 555 0187")));
    test::saveDocsPicture(both, QStringLiteral("calls.png"));
}

// The transcript's rows merged from pages, watched by Qt's model checker.
class TranscriptMerge : public ::testing::Test {
protected:
    QStringList texts() const
    {
        QStringList out;
        for (const auto &entry : model.entries())
            out << QString::number(entry.sequence) + entry.text;
        return out;
    }

    TranscriptEntriesModel model;
    // Listens to the model through every change and aborts the run when a signal or index breaks
    // the model rules. Declared after the model, so it is destroyed before it.
    QAbstractItemModelTester tester{&model,
                                    QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(TranscriptMerge, KeepsOneEntryPerSequenceInOrder)
{
    model.setEntries({entryOf(1, "a"), entryOf(3, "c")});
    // Sequence 2 goes between its neighbours, 3 replaces "c" with "C", and 5 is added at the end.
    model.mergePage({entryOf(2, "b"), entryOf(3, "C"), entryOf(5, "e")});
    EXPECT_EQ(texts(), (QStringList{"1a", "2b", "3C", "5e"}));
    // Setting replaces whatever was there, so nothing of the earlier four entries may come through
    // the merge that follows.
    model.setEntries({entryOf(1, "a")});
    model.mergePage({entryOf(2, "b")});
    EXPECT_EQ(texts(), (QStringList{"1a", "2b"}));
    model.clear();
    model.mergePage({entryOf(4, "d")});
    EXPECT_EQ(texts(), QStringList{"4d"});
    // Within one answer too: out of order, and the later of a repeated sequence kept.
    model.setEntries({entryOf(3, "x"), entryOf(2, "b"), entryOf(3, "y")});
    EXPECT_EQ(texts(), (QStringList{"2b", "3y"}));
    // The page is sorted and its duplicates resolved before it joins the model: 5 comes before 6,
    // and "F" wins over "f" because it came later.
    model.mergePage({entryOf(6, "f"), entryOf(5, "e"), entryOf(6, "F")});
    EXPECT_EQ(texts(), (QStringList{"2b", "3y", "5e", "6F"}));
}

TEST_F(TranscriptMerge, APageAnnouncesOnlyTheRowsItChanges)
{
    model.setEntries({entryOf(1, "a"), entryOf(2, "b"), entryOf(3, "c")});
    // Attached after the first setEntries, so the reset it causes is not counted.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // The arguments of rowsInserted are the parent, the first row and the last row, so the range
    // sits at positions 1 and 2.
    const auto rowsOf = [](const QSignalSpy &spy, int i) {
        return std::pair(spy[i][1].toInt(), spy[i][2].toInt());
    };
    const auto changedRows = [&changed](int i) {
        return std::pair(changed[i][0].value<QModelIndex>().row(),
                         changed[i][1].value<QModelIndex>().row());
    };

    // A live refresh: the entry it ended with, still being spoken, and two new ones.
    model.mergePage({entryOf(3, "c, and more"), entryOf(4, "d"), entryOf(5, "e")});
    ASSERT_EQ(changed.size(), 1);
    // Sequence 3 sits in row 2, and that row alone is announced as changed.
    EXPECT_EQ(changedRows(0), std::pair(2, 2));
    ASSERT_EQ(inserted.size(), 1);
    // Two neighbouring new entries arrive as one insertion covering rows 3 to 4.
    EXPECT_EQ(rowsOf(inserted, 0), std::pair(3, 4));

    // The same entry again changes nothing; one missing in the middle goes in its place.
    model.setEntries({entryOf(1, "a"), entryOf(3, "c"), entryOf(5, "e")});
    // Forgets the signals of the first part; the reset spy is left alone so the last check covers
    // the whole test.
    changed.clear();
    inserted.clear();
    model.mergePage({entryOf(2, "b"), entryOf(5, "e"), entryOf(6, "f")});
    // Entry 5 came back identical, so announcing it would only cause needless work in the view.
    EXPECT_EQ(changed.size(), 0);
    ASSERT_EQ(inserted.size(), 2);
    EXPECT_EQ(rowsOf(inserted, 0), std::pair(1, 1));
    // Row 4 already counts the entry inserted at row 1: after 1, 2, 3 and 5, sequence 6 is the
    // fifth row.
    EXPECT_EQ(rowsOf(inserted, 1), std::pair(4, 4));
    EXPECT_EQ(texts(), (QStringList{"1a", "2b", "3c", "5e", "6f"}));
    EXPECT_EQ(reset.size(), 1); // the setEntries only
}

TEST_F(CallsPageTest, TheTranscriptListReadsScrollsAndCopiesWithTheKeyboard)
{
    loaders.history = {BotVoiceSessionHistoryPage{{callOf(1)}, std::nullopt}};
    QList<VoiceSessionTranscriptEntry> entries;
    // Forty lines are more than the list can show at once, which the scrolling check needs. Odd
    // numbers are spoken by the bot and even ones by the user.
    for (int n = 1; n <= 40; ++n)
        entries.append(entryOf(n, QStringLiteral("Line %1 of the call.").arg(n),
                               n % 2 ? QStringLiteral("assistant") : QStringLiteral("user")));
    loaders.transcripts = {transcriptOf(sid(1), entries)};
    page->setInputs(inputs());
    showPage();
    open(1);
    auto *list = find<QListView>(QStringLiteral("call-transcript-entries"));
    ASSERT_TRUE(list && list->isVisibleTo(page.get()));
    EXPECT_EQ(list->accessibleName(), QStringLiteral("Call transcript"));
    const QAbstractItemModel *model = list->model();
    // The accessible text puts the speaker in front of the words, while the display text holds the
    // words alone.
    EXPECT_EQ(model->index(0, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("Nova: Line 1 of the call."));
    EXPECT_EQ(model->index(1, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("You: Line 2 of the call."));
    EXPECT_EQ(model->index(1, 0).data(Qt::DisplayRole).toString(),
              QStringLiteral("Line 2 of the call."));

    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    // Read from the list instead of assumed, since the row reached by two Down keys depends on
    // where the current row started.
    const int current = list->currentIndex().row();
    ASSERT_GE(current, 0);
    // Emptied first, so text left from earlier cannot satisfy the check.
    QApplication::clipboard()->clear();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    // Row r holds line r + 1, so the expected text follows from the current row. It carries no
    // speaker name.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("Line %1 of the call.").arg(current + 1));

    QTest::keyClick(list, Qt::Key_End);
    settle();
    EXPECT_EQ(list->currentIndex().row(), 39);
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
    // End must also bring the row into view; a current index alone could point to a row outside
    // the visible area.
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(list->currentIndex())));
}

TEST_F(CallsPageTest, ATranscriptRowTakesTheHeightOfItsTextAtTheListsWidth)
{
    loaders.history = {
        BotVoiceSessionHistoryPage{{callOf(1, QStringLiteral("active"))}, std::nullopt}};
    const QString longer = QStringLiteral(
        "Returns fell slightly; the outlier is the March batch of the blue jackets, which came "
        "back at almost twice the usual rate because of a sizing fault in the larger sizes.");
    // The text is short again, so the extra height checked at the end comes from the interruption
    // note and not from wrapped lines.
    VoiceSessionTranscriptEntry cut = entryOf(2, QStringLiteral("b"));
    cut.interrupted = true;
    loaders.transcripts = {
        transcriptOf(sid(1), {entryOf(1, QStringLiteral("a")), entryOf(2, QStringLiteral("b"))},
                     QStringLiteral("live")),
        transcriptOf(sid(1), {entryOf(2, longer)}, QStringLiteral("live")),
        transcriptOf(sid(1), {cut}, QStringLiteral("live")),
    };
    page->setInputs(inputs());
    showPage();
    open(1);
    auto *list = find<QListView>(QStringLiteral("call-transcript-entries"));
    ASSERT_TRUE(list);
    // Forces the layout before measuring, because the view postpones it and would otherwise report
    // the old geometry.
    const auto heightOf = [list](int row) {
        list->doItemsLayout();
        return list->visualRect(list->model()->index(row, 0)).height();
    };
    const int oneLine = heightOf(1);
    // Two short entries share one height, the baseline for the comparisons below.
    EXPECT_EQ(heightOf(0), oneLine);

    // The entry still being spoken grows: its row is measured again.
    find<QToolButton>(QStringLiteral("call-transcript-refresh"))->click();
    settle();
    // The same row has new, longer text. If the view kept its old measurement, the height would
    // still equal oneLine.
    const int wrapped = heightOf(1);
    EXPECT_GT(wrapped, oneLine);
    // Narrower, it wraps to more lines; the short one keeps its height.
    page->resize(420, 700);
    settle();
    // The page went from 800 to 420 wide, so the same text needs more lines. The height has to
    // follow the width as well as the text.
    EXPECT_GT(heightOf(1), wrapped);
    EXPECT_EQ(heightOf(0), oneLine);
    // An interrupted entry shows its note under the text.
    find<QToolButton>(QStringLiteral("call-transcript-refresh"))->click();
    settle();
    EXPECT_GT(heightOf(1), heightOf(0));
}

} // namespace
} // namespace orvo
