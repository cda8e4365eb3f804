/*
 * Runs the texts page against canned gateway answers and a manual clock, covering the thread list,
 * an open thread, asking the bot to write, and polling. The fixture supplies default answers; a
 * test replaces some of them before it builds the page, then acts by keyboard or by calling the
 * page. Results are read from three places: widgets found by object name, rows painted inside a
 * list view, and the requests the server recorded. Rows are not widgets, so they are looked up by
 * key through a probe. Time moves for the page just when a test advances the clock.
 */
#include "ui/texts/texts_page.h"

#include "core/clock.h"
#include "ui/design/theme.h"

#include "support/async.h"
#include "support/docs_picture.h"
#include "support/gateway_fixture.h"
#include "support/painted_rows_probe.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// These ids appear in the answers, the request paths and the row keys, which ties a thread in the
// list to its own page.
const QString kAnn = QStringLiteral("33333333-3333-4333-8333-333333333333");
const QString kStop = QStringLiteral("44444444-4444-4444-8444-444444444444");

// Handling one event can post another, so several rounds are run. Deferred deletes are delivered
// last, so that widgets already given up are not found by later lookups.
void textsSettle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Fixture with two threads: one with a named contact and unread texts, one with a bare number that
// has opted out. Tests override an answer by registering the same method and path again before the
// request is made.
class TextsPageTest : public test::GatewayTest {
protected:
    void SetUp() override
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        answer("GET", "/v1/computers/nova/phone-number",
               R"({"number":{"e164":"+14155550123"},"can_send":true})");
        // The first thread has 3 unread texts and a last text from the owner. The second has no
        // contact name, sender or unread count, so it also exercises the defaults for absent
        // fields.
        answer("GET", "/v1/computers/nova/texts",
               QStringLiteral(R"({"threads":[
                   {"id":"%1","peer_e164":"+12125550123","contact_name":"Ann","last_body":"See you",
                    "last_sender":"owner","unread_count":3,"last_message_at":1700000000},
                   {"id":"%2","peer_e164":"+442071234567","last_body":"STOP","opted_out":true}]})")
                   .arg(kAnn, kStop)
                   .toUtf8());
        // Four messages cover the three senders and four statuses, one of them unknown to the
        // page. The times are in seconds.
        answer("GET", ("/v1/computers/nova/texts/" + kAnn).toUtf8(),
               R"({"thread":{"opted_out":false},"messages":[
                   {"sender":"contact","body":"Are we on?","status":"received","created_at":1700000000},
                   {"sender":"owner","body":"Yes","status":"delivered","created_at":1700000000},
                   {"sender":"bot","body":"Booked","status":"mystery","created_at":1700000000},
                   {"sender":"bot","body":"Retry","status":"failed","created_at":1700000000}]})");
        answer("POST", ("/v1/computers/nova/texts/" + kAnn + "/read").toUtf8(), "{}");
        // The thread page's flag wins over the list's.
        answer("GET", ("/v1/computers/nova/texts/" + kStop).toUtf8(),
               R"({"thread":{"opted_out":true},"messages":[]})");
    }

    // Builds the inputs for one bot. The callbacks capture the gateway pointer and the fixture
    // itself, so a page given these inputs must not outlive the fixture; the tests hold it in a
    // local variable.
    TextsPageInputs inputs(bool shown = true)
    {
        TextsPageInputs made;
        made.bot.id = QStringLiteral("nova");
        made.bot.name = QStringLiteral("Nova");
        made.shown = shown;
        made.configured = true;
        test::ProbeGateway *probe = gateway.get();
        // Hands each step the probe gateway directly, so requests reach the recorded server
        // without the app's own connection handling.
        made.messagingRunner = [probe](std::function<QCoro::Task<>(ControlPlaneGateway &)> step) {
            return step(*probe);
        };
        made.sendToChat = [this](QString prompt) { return sent(std::move(prompt)); };
        return made;
    }

    // Stands in for the chat: it records the prompt and reports success, which is what lets the
    // page clear its box. The prompt is taken by value so that it lives in the coroutine's frame.
    QCoro::Task<bool> sent(QString prompt)
    {
        prompts << prompt;
        co_return true;
    }

    // Shows the page, gives it its inputs and returns once the first load is done, so later
    // request counts already include that load. EXPECT is used because ASSERT cannot return from a
    // function with a result.
    std::unique_ptr<TextsPage> shownPage(TextsPageInputs given)
    {
        auto page = std::make_unique<TextsPage>(clock);
        page->resize(800, 700);
        page->show();
        page->setInputs(std::move(given));
        EXPECT_TRUE(test::processEventsUntil([&] { return !page->loading(); }));
        textsSettle();
        return page;
    }

    // Gives null when no child has that name and type, which some tests use to check that a widget
    // is absent.
    template <typename T = QWidget> static T *find(QWidget &page, const QString &key)
    {
        return page.findChild<T *>(key);
    }

    // Looks up a row that is painted by a list view and has no widget of its own. The result
    // converts to false when there is no such row.
    static test::PaintedRow row(QWidget &page, const QString &key)
    {
        return test::paintedRow(page, key);
    }

    // The path must match exactly, so a count for the thread list leaves out requests for a single
    // thread or its read mark.
    int requestsTo(const QByteArray &method, const QString &path) const
    {
        int count = 0;
        for (const test::RecordedRequest &request : server.requests())
            count += request.method == method && QString::fromUtf8(request.path) == path;
        return count;
    }

    ManualClock clock;
    QStringList prompts;
};

// Reasons the page knows get a sentence of their own. An unknown reason and no reason both give
// nullopt, so the caller has to supply any general wording itself.
TEST(TextsTexts, PausedNoticesByReason)
{
    EXPECT_EQ(textingPausedNotice(QStringLiteral("registration_pending")),
              QStringLiteral("Texting is paused until message registration is approved. Texts "
                             "people send still arrive here."));
    EXPECT_EQ(
        textingPausedNotice(QStringLiteral("provider_unavailable")),
        QString::fromUtf8("Your texting provider can’t be reached. Check it in Settings > Voice."));
    EXPECT_EQ(textingPausedNotice(QStringLiteral("other")), std::nullopt);
    EXPECT_EQ(textingPausedNotice(std::nullopt), std::nullopt);
}

// The number's answer decides whether the list is requested at all: with a null number the page
// stops at its message.
TEST_F(TextsPageTest, NoNumberAsksForNoList)
{
    answer("GET", "/v1/computers/nova/phone-number", R"({"number":null,"can_send":false})");
    auto page = shownPage(inputs());
    EXPECT_EQ(
        find<QLabel>(*page, "texts-state-no-number-message")->text(),
        QString::fromUtf8("Nova doesn’t have a phone number yet. Get one in Bot information."));
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/v1/computers/nova/texts")), 0);
}

// The answer allows sending yet carries a paused reason. The reason shows as a notice on the list,
// while the line inside a thread depends on whether sending is allowed, so the two can differ.
TEST_F(TextsPageTest, ListRowsNumbersAndTheProviderNotice)
{
    answer(
        "GET", "/v1/computers/nova/phone-number",
        R"({"number":{"e164":"+14155550123"},"can_send":true,"paused_reason":"provider_unavailable"})");
    auto page = shownPage(inputs());
    // The number +14155550123 is shown in national form, while the +44 number further down keeps
    // its international form.
    EXPECT_EQ(find<QLabel>(*page, "texts-title")->text(),
              QString::fromUtf8("Texts · (415) 555-0123"));
    ASSERT_TRUE(find(*page, "texts-paused"));
    const test::PaintedRow ann = row(*page, QStringLiteral("texts-thread-") + kAnn);
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann.face<mail_parts::ThreadRowFace>().badgeKey,
              QStringLiteral("texts-unread-") + kAnn);
    // What a screen reader hears is checked at both ends: the name and the last text first, with
    // "You:" because the owner sent it, and the unread count at the end.
    EXPECT_TRUE(ann.spoken().endsWith(QStringLiteral(", 3 unread")));
    EXPECT_TRUE(ann.spoken().startsWith(QStringLiteral("Ann, You: See you")));
    // Outside North America the number stays as the server gave it.
    EXPECT_TRUE(row(*page, QStringLiteral("texts-thread-") + kStop)
                    .spoken()
                    .startsWith(QStringLiteral("+442071234567, STOP")));

    // Sending is allowed: no paused line in the thread.
    test::await(page->open(page->threads()[0]));
    textsSettle();
    EXPECT_FALSE(find(*page, "texts-ask-paused"));
    EXPECT_EQ(find<QLabel>(*page, "texts-thread-title")->text(), QStringLiteral("Ann"));
    EXPECT_EQ(find<QLabel>(*page, "texts-thread-number")->text(), QStringLiteral("(212) 555-0123"));
}

TEST_F(TextsPageTest, OpeningMarksReadWithoutARefreshAndLabelsBubbles)
{
    auto page = shownPage(inputs());
    // Drops the requests of the first load, so the counts below belong to opening the thread.
    server.clearRequests();
    const test::PaintedRow ann = row(*page, QStringLiteral("texts-thread-") + kAnn);
    ASSERT_TRUE(ann);
    ann.view->setFocus();
    ann.view->showRow(ann.row);
    // Opens the thread by keyboard; the view needs the focus and the row must be current for
    // Return to act on it.
    QTest::keyClick(ann.view, Qt::Key_Return);
    ASSERT_TRUE(test::processEventsUntil([&] { return page->threads()[0].unreadCount == 0; }));
    textsSettle();
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/v1/computers/nova/texts/") + kAnn + "/read"), 1);
    // A refresh asks for the phone number again, so the absence of that request shows that the
    // unread count was cleared locally.
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/v1/computers/nova/phone-number")), 0)
        << "no refresh follows";

    // The server's 1700000000 seconds become milliseconds here. The text is made with the page's
    // own formatter and the test clock, so the expectation does not depend on the zone or the date
    // of the run.
    const QString at = mail_parts::messageTimeText(Instant::fromMillis(1'700'000'000'000LL, true),
                                                   clock.nowLocal());
    // A contact's bubble shows the time alone. The owner's text names the bot it went through, and
    // the unknown status "mystery" reads as Sent.
    const QString expected[] = {
        at,
        QString::fromUtf8("You, via Nova · ") + at + QString::fromUtf8(" · Delivered"),
        QString::fromUtf8("Nova · ") + at + QString::fromUtf8(" · Sent"),
        QString::fromUtf8("Nova · ") + at + QString::fromUtf8(" · Not delivered"),
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(row(*page, QStringLiteral("texts-message-%1").arg(i)).face<TextBubbleFace>().meta,
                  expected[i])
            << i;
    const TextBubbleFace::Side sides[] = {TextBubbleFace::Side::contact,
                                          TextBubbleFace::Side::owner, TextBubbleFace::Side::bot,
                                          TextBubbleFace::Side::bot};
    for (int i = 0; i < 4; ++i) {
        const TextBubbleFace &bubble =
            row(*page, QStringLiteral("texts-message-%1").arg(i)).face<TextBubbleFace>();
        EXPECT_EQ(bubble.side, sides[i]) << i;
        // Just the last message counts as failed; an unknown status must not be drawn as a
        // failure.
        EXPECT_EQ(bubble.failed, i == 3) << i;
    }

    // ORVO_UPDATE_DOCS_IMAGES=1 saves docs/texts.png.
    test::saveDocsPicture(page->grab().toImage(), QStringLiteral("texts.png"));

    // Back, and the badge stays gone; a thread with nothing unread sends no mark.
    find<QWidget>(*page, "texts-back")->setFocus();
    QTest::keyClick(find(*page, "texts-back"), Qt::Key_Space);
    textsSettle();
    EXPECT_TRUE(row(*page, QStringLiteral("texts-thread-") + kAnn)
                    .face<mail_parts::ThreadRowFace>()
                    .badgeKey.isEmpty());
    server.clearRequests();
    // The second thread came without an unread count, which is taken as zero, so opening it must
    // not post a read mark.
    test::await(page->open(page->threads()[1]));
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/v1/computers/nova/texts/") + kStop + "/read"), 0);
}

// A long thread shows in order; a poll that brings the same texts touches no bubble and keeps the
// scroll position, and one more text adds one bubble.
TEST_F(TextsPageTest, ALongThreadShowsInOrderAndPollsKeepItsBubbles)
{
    // Builds a thread page with the given number of messages, the even ones from the contact and
    // the odd ones from the bot. A comma goes before each message but the first, to keep the array
    // valid JSON. Numbered bodies make a misplaced bubble easy to spot.
    auto threadOf = [](int count) {
        QByteArray messages;
        for (int i = 0; i < count; ++i)
            messages += QStringLiteral(R"(%1{"sender":"%2","body":"Text %3","status":"delivered",
                "created_at":1700000000})")
                            .arg(i ? QStringLiteral(",") : QString(),
                                 i % 2 ? QStringLiteral("bot") : QStringLiteral("contact"))
                            .arg(i)
                            .toUtf8();
        return R"({"thread":{"opted_out":false},"messages":[)" + messages + "]}";
    };
    const QByteArray path = ("/v1/computers/nova/texts/" + kAnn).toUtf8();
    answer("GET", path, threadOf(300));
    auto page = shownPage(inputs());
    test::await(page->open(page->threads()[0]));
    // It opens at its first bubble, which stays in place as the rest come in.
    const test::PaintedRow opened = row(*page, "texts-message-0");
    ASSERT_TRUE(opened);
    // The top of the first row is at the viewport's top. It is checked again once row 299 exists,
    // because rows added while the page fills must not push it away.
    EXPECT_EQ(opened.view->visualRect(opened.index()).top(), 0);
    ASSERT_TRUE(test::processEventsUntil([&] { return bool(row(*page, "texts-message-299")); }));
    textsSettle();
    EXPECT_EQ(opened.view->visualRect(opened.index()).top(), 0);
    // Samples both ends, a neighbour and the middle. The key, the row number and the body must
    // agree, which would fail if a batch were added in the wrong place or twice.
    for (int i : {0, 1, 150, 299}) {
        const test::PaintedRow bubble = row(*page, QStringLiteral("texts-message-%1").arg(i));
        ASSERT_TRUE(bubble) << i;
        EXPECT_EQ(bubble.row, i);
        EXPECT_EQ(bubble.spoken().section(QLatin1Char(','), 0, 0), QStringLiteral("Text %1").arg(i));
    }
    mail_parts::PaintedRowsView *list = row(*page, "texts-message-150").view;
    EXPECT_LT(list->visualRect(list->model()->index(150, 0)).y(),
              list->visualRect(list->model()->index(151, 0)).y());

    // The thread scrolls by itself, a bubble at a time out of view costing nothing.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    const int position = list->verticalScrollBar()->value();
    // At position 0 the later checks would pass even if a refresh reset the scroll bar, so the
    // test needs a real offset.
    ASSERT_GT(position, 0);
    // Records the model's change signals from here on. An empty record after the refresh means
    // that the 300 identical messages caused no insert, removal or update.
    test::Announcements heard(list->model());
    test::await(page->refresh());
    textsSettle();
    EXPECT_EQ(heard.take(), QStringList());
    EXPECT_EQ(row(*page, "texts-message-150").view, list);
    EXPECT_EQ(list->verticalScrollBar()->value(), position);

    // Message 300 is new and the other 300 are the same, so the model should report one inserted
    // row at index 300 and leave the scroll position alone.
    answer("GET", path, threadOf(301));
    test::await(page->refresh());
    ASSERT_TRUE(test::processEventsUntil([&] { return bool(row(*page, "texts-message-300")); }));
    textsSettle();
    EXPECT_EQ(heard.take(), QStringList{"+300..300"});
    EXPECT_EQ(list->verticalScrollBar()->value(), position);

    // The far end scrolls into view, its bubble whole.
    const QRect last = row(*page, "texts-message-300").rect();
    EXPECT_TRUE(list->viewport()->rect().contains(last))
        << last.top() << ".." << last.bottom() << " of " << list->viewport()->height();
}

// The list entry has no opted-out flag, so the block can come just from the thread's own answer,
// which the fixture sets to true. Both the box and the button are disabled, so neither typing nor
// clicking can start a request to the bot.
TEST_F(TextsPageTest, OptedOutThreadsCannotBeAskedAbout)
{
    // The list says nothing of opting out; the thread page does.
    answer("GET", "/v1/computers/nova/texts",
           QStringLiteral(R"({"threads":[{"id":"%1","peer_e164":"+10125550123"}]})")
               .arg(kStop)
               .toUtf8());
    auto page = shownPage(inputs());
    test::await(page->open(page->threads()[0]));
    textsSettle();
    ASSERT_TRUE(find(*page, "texts-opted-out"));
    EXPECT_EQ(
        find(*page, "texts-opted-out")->accessibleName(),
        QString::fromUtf8("This person opted out. Nova can’t text them until they reply START."));
    EXPECT_FALSE(find<QPlainTextEdit>(*page, "texts-ask-box")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(*page, "texts-ask-send")->isEnabled());
    // The number has the +1 prefix and the right length, but North American area codes do not
    // begin with 0, so it is shown as received. It serves as the title because the thread has no
    // contact name.
    EXPECT_EQ(find<QLabel>(*page, "texts-thread-title")->text(), QStringLiteral("+10125550123"));
}

// Sending is not allowed here and no reason is given, so the general sentence appears. Asking
// still works, since the request goes to the bot's chat and not to the texting service.
TEST_F(TextsPageTest, AskingNamesTheContactAndItsNumber)
{
    answer("GET", "/v1/computers/nova/phone-number",
           R"({"number":{"e164":"+14155550123"},"can_send":false})");
    auto page = shownPage(inputs());
    test::await(page->open(page->threads()[0]));
    textsSettle();
    EXPECT_EQ(find<QLabel>(*page, "texts-ask-paused")->text(),
              QStringLiteral("Texting is paused."));
    auto *box = find<QPlainTextEdit>(*page, "texts-ask-box");
    EXPECT_EQ(box->placeholderText(), QString::fromUtf8("Ask Nova to text Ann…"));
    box->setPlainText(QStringLiteral(" hi "));
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Return);
    // Waits for both the recorded prompt and the end of asking, because the box is emptied after
    // the chat has accepted the prompt.
    ASSERT_TRUE(test::processEventsUntil([&] { return !prompts.isEmpty() && !page->asking(); }));
    // The typed text is trimmed, and the full number is added beside the name so that the bot
    // knows which contact is meant.
    EXPECT_EQ(prompts, QStringList{QStringLiteral("Text Ann (+12125550123): hi")});
    EXPECT_EQ(box->toPlainText(), QString());
}

// The phone-number request is made once per refresh and so serves as the counter: one for the
// first load, a second after 15 seconds.
TEST_F(TextsPageTest, PollsEveryFifteenSecondsWhileShown)
{
    auto page = shownPage(inputs());
    const QString status = QStringLiteral("/v1/computers/nova/phone-number");
    EXPECT_EQ(requestsTo("GET", status), 1);
    clock.advance(15'000);
    ASSERT_TRUE(test::processEventsUntil([&] { return requestsTo("GET", status) == 2; }));
    // The second refresh has to be over before the page is hidden, or its remaining requests would
    // overlap with the next step.
    ASSERT_TRUE(test::processEventsUntil([&] { return !page->loading(); }));
    page->setInputs(inputs(false));
    // Three polling periods pass while the page is not shown, and the count must stay at two.
    clock.advance(45'000);
    textsSettle();
    EXPECT_EQ(requestsTo("GET", status), 2);
}

} // namespace
} // namespace orvo
