/*
 * Drives the find in a shown ChatPanel with key presses and mouse clicks, then reads back the
 * counter, the focus and the rows. The fixture builds a new panel for each test and feeds it
 * through inputs(), whose group flag decides whether Control+F opens the find bar or the history
 * search dialog. Tests of the bar start with findText() and wait with rowShows(), because
 * scrolling and row updates may need further events. The expected counters rest on the shared
 * chat, in which seven of nine messages match budget. One test paints a single row without a
 * panel, and the last grabs the whole panel as an image.
 */
#include "support/test_bots.h"
#include "ui/chat/search/chat_find.h"

#include "core/clock.h"
#include "support/async.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/chat_text_field.h"
#include "ui/chat/search/chat_find_bar.h"
#include "ui/chat/search/chat_history_search.h"
#include "ui/chat/timeline/chat_timeline.h"
#include "ui/chat/timeline/timeline_metrics.h"
#include "ui/chat/timeline/timeline_row_painter.h"
#include "ui/chat/timeline/timeline_row_widget.h"
#include "ui/design/theme.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A fixed start, so ids, times and order are the same in every run.
const Instant kChatFindStart = Instant::fromMillis(1'750'000'000'000LL, true);

// The minute gives both the id and the time, so two messages of one conversation must not share
// it: minute 4 becomes m4, 240 seconds after the start.
ChatMessagePtr chatFindMessage(int minute, MessageRole role, const QString &text,
                               const QString &bot = QStringLiteral("ada"), QStringList files = {})
{
    ChatMessage message;
    message.id = QStringLiteral("m%1").arg(minute);
    message.role = role;
    message.content = text;
    message.botId = bot;
    message.createdAt = kChatFindStart.addMicros(std::int64_t(minute) * 60'000'000);
    if (role == MessageRole::user)
        message.receipt = MessageReceipt::read;
    for (const QString &file : files)
        message.attachments.append(ChatAttachmentRef{file, file, 48'213, QString(), std::nullopt});
    return std::make_shared<const ChatMessage>(message);
}

// A planning chat in which "budget" turns up seven times: six in text, in any letter case, and
// once only in a file name.
QList<ChatMessagePtr> chatFindMessages()
{
    const MessageRole user = MessageRole::user;
    const MessageRole bot = MessageRole::assistant;
    // The matches are m1, m2, m4, m5, m6, m8 and m9. m3 and m7 hold none, so result positions and
    // message numbers drift apart: result 6 of 7 is m8. A change to these texts changes the
    // counters expected in several tests.
    return {
        chatFindMessage(1, user, QStringLiteral("Can you draft the Q3 budget for the launch?")),
        chatFindMessage(2, bot,
                        QStringLiteral("Sure. I'll start from last quarter's Budget and the "
                                       "partner list.")),
        chatFindMessage(3, user, QStringLiteral("Keep travel under 10k.")),
        chatFindMessage(4, bot, QStringLiteral("Here is the first draft."), QStringLiteral("ada"),
                        {QStringLiteral("Launch-BUDGET-v1.xlsx")}),
        chatFindMessage(5, user, QStringLiteral("Looks good. What about the events budget?")),
        chatFindMessage(6, bot,
                        QStringLiteral("Events take 40% of the budget: two meetups and the "
                                       "launch party.")),
        chatFindMessage(7, user, QStringLiteral("aaaa")),
        chatFindMessage(8, bot,
                        QStringLiteral("I moved 5k from events to ads; the BUDGET still "
                                       "balances.")),
        chatFindMessage(9, user, QStringLiteral("Great, send the final budget to finance.")),
    };
}

// Builds a new immutable conversation on each call, so a test updates the panel by replacing the
// whole conversation and never by changing the one it already has. The id doubles as the title.
ConversationPtr chatFindConversation(const QString &id, QStringList bots,
                                     QList<ChatMessagePtr> messages)
{
    Conversation conversation;
    conversation.id = id;
    conversation.title = id;
    conversation.botIds = std::move(bots);
    conversation.messages = std::move(messages);
    return std::make_shared<const Conversation>(conversation);
}

// Counts the call and answers with one hit that repeats the query, with no cursor and so no older
// page. The query is taken by value, since a coroutine's frame keeps its own copy of such a
// parameter, while a reference could outlive the caller's text.
QCoro::Task<ChatSearchPage> chatFindPanelSearch(int *calls, QString query, std::optional<QString>)
{
    ++*calls;
    ChatSearchItem hit;
    // The id matters to the test that clicks the hit: it finds the row by this text as its object
    // name.
    hit.id = QStringLiteral("r:1");
    hit.role = MessageRole::assistant;
    hit.content = QStringLiteral("Found: ") + query;
    hit.createdAt = kChatFindStart;
    co_return ChatSearchPage{{hit}, std::nullopt};
}

// Reads succeed at once with the content the hit already has, so the hit dialog needs no server.
QCoro::Task<QString> chatFindPanelRead(ChatSearchItem hit)
{
    co_return hit.content;
}

// Holds one active panel for each test, showing the group chat until the test sets other inputs.
class ChatFindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        panel = std::make_unique<ChatPanel>();
        panel->resize(1000, 760);
        panel->setInputs(inputs());
        panel->show();
        // Key presses go to the focused widget, and Qt reports a focus widget only while one of
        // its windows is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    }
    void TearDown() override
    {
        // Open dialogs are deleted first, while the panel they are children of still exists.
        // findChildren returns a list of its own, so the panel's child list may change during the
        // loop.
        for (QDialog *dialog : panel->findChildren<QDialog *>())
            delete dialog;
        panel.reset();
        // A scroll to a result still on its way ends at its next check, after the reveal.
        QTest::qWait(chat::timeline::revealMillis + 100);
    }

    // A direct chat with a server has a history searcher; a group never does.
    ChatPanelInputs inputs(bool group = true, QList<ChatMessagePtr> messages = chatFindMessages(),
                           const QString &conversationId = QStringLiteral("c1"))
    {
        // The defaults give the group chat with the nine messages. A test passes other messages to
        // act out an update, or another id to act out a switch of conversation.
        ChatPanelInputs result;
        result.bots = {ada, bo};
        result.recipient = ada;
        result.conversation = chatFindConversation(
            conversationId, group ? QStringList{ada->id, bo->id} : QStringList{ada->id},
            std::move(messages));
        result.agentRunsAvailable = true;
        result.serverConfigured = true;
        result.chatVisible = true;
        result.sessionToken = token;
        if (!group) {
            // The lambda captures a pointer to the counter and not a copy, so calls made through
            // different sets of inputs add to the same `searches`. The fixture must outlive the
            // panel that holds the lambda.
            int *calls = &searches;
            result.searchHistory = [calls](QString query, std::optional<QString> before) {
                return chatFindPanelSearch(calls, query, before);
            };
            result.readSearchMessage = &chatFindPanelRead;
        }
        return result;
    }

    ChatFind *find() const { return panel->find(); }
    ChatFindBar *bar() const { return find()->bar(); }
    // Null when the panel's content is not a timeline. The callers use the result unchecked, so
    // call this only while a chat is on show.
    ChatTimeline *timeline() const { return qobject_cast<ChatTimeline *>(panel->content()); }
    ChatTextField *composer() const { return panel->composer()->field(); }
    // Finds a button of the bar by its object name, and gives null for a name the bar does not
    // have.
    QToolButton *action(const char *key) const
    {
        return bar()->findChild<QToolButton *>(QString::fromLatin1(key));
    }
    void pressControlF()
    {
        // The key goes to the widget that has the focus, as a real press would; the composer takes
        // it when no widget has the focus.
        QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : composer();
        QTest::keyClick(focus, Qt::Key_F, Qt::ControlModifier);
    }
    // Opens the find bar and types `query` into its field.
    void findText(const QString &query)
    {
        composer()->setFocus();
        pressControlF();
        // The typing waits until the field has the focus, which may take further events after the
        // shortcut. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(test::processEventsUntil([&] { return bar()->field()->hasFocus(); }));
        QTest::keyClicks(bar()->field(), query);
    }
    // The built row of a message once the timeline has it, painted as the current match or not.
    bool rowShows(const QString &id, bool currentMatch)
    {
        // Polls until the row is built, carries the wanted flag and has its top edge inside the
        // viewport; gives false when the wait runs out. The row is looked up again on each pass,
        // as it may not exist at first. A row cut off at the bottom still counts, one that starts
        // above the viewport does not.
        return test::processEventsUntil([&] {
            TimelineRowWidget *row = timeline()->rowWidget(id);
            return row && row->rowLayout()->inputs().isCurrentMatch == currentMatch &&
                   row->y() >= 0 && row->y() < timeline()->viewport()->height();
        });
    }

    BotPtr ada = test::namedBot(QStringLiteral("ada"), QStringLiteral("Ada"));
    BotPtr bo = test::namedBot(QStringLiteral("bo"), QStringLiteral("Bo"));
    // Made once for the fixture, so two calls of inputs() carry the same session token and a test
    // changes only what it means to change.
    std::shared_ptr<const int> token = std::make_shared<const int>(1);
    int searches = 0;
    // Declared last and so destroyed first, before the counter that the panel's search callback
    // points to.
    std::unique_ptr<ChatPanel> panel;
};

TEST_F(ChatFindTest, ControlFOpensTheFindInAGroupAndTheServerSearchInADirectChat)
{
    struct Case {
        const char *chat;
        bool group;
        bool findOpens;
    };
    for (const Case &c : {Case{"group", true, true}, Case{"direct", false, false}}) {
        // Each case has a conversation id of its own, so the second case is also a switch away
        // from the group chat.
        panel->setInputs(inputs(c.group, chatFindMessages(), QString::fromLatin1(c.chat)));
        composer()->setFocus();
        pressControlF();
        QCoreApplication::processEvents();
        EXPECT_EQ(find()->isOpen(), c.findOpens) << c.chat;
        EXPECT_EQ(bar()->isVisible(), c.findOpens) << c.chat;
        QDialog *search = panel->findChild<QDialog *>(QStringLiteral("chat-history-search-dialog"));
        // Just one of the two opens: the bar without a dialog in the group, the dialog without the
        // bar in the direct chat.
        EXPECT_EQ(search != nullptr, !c.findOpens) << c.chat;
        if (search) {
            EXPECT_EQ(search->size(), QSize(760, 640));
            // The text is read as a property, so the check does not depend on the class of the
            // title widget.
            EXPECT_EQ(search->findChild<QWidget *>(QStringLiteral("history-search-title"))
                          ->property("text")
                          .toString(),
                      QStringLiteral("Search Ada"));
            search->reject();
            // The dialog is not expected to be gone as soon as it is rejected, so its removal is
            // awaited before the open state is checked.
            ASSERT_TRUE(test::processEventsUntil([&] {
                return !panel->findChild<QDialog *>(QStringLiteral("chat-history-search-dialog"));
            }));
            EXPECT_FALSE(panel->historySearchOpenState()); // gone with its dialog
        }
        find()->close();
    }
}

TEST_F(ChatFindTest, TheCounterStepsThroughSevenResultsAndWrapsBothWays)
{
    findText(QStringLiteral("budget"));
    EXPECT_EQ(bar()->counterText(), QStringLiteral("1/7"));
    EXPECT_TRUE(rowShows(QStringLiteral("m1"), true)); // the oldest result first

    struct Step {
        const char *button;
        QString counter;
        QString current;
    };
    // Each step starts where the one before it ended, from 1/7. The seventh result is m9, since m3
    // and m7 do not match.
    const Step steps[] = {
        {"chat-search-next", QStringLiteral("2/7"), QStringLiteral("m2")},
        {"chat-search-previous", QStringLiteral("1/7"), QStringLiteral("m1")},
        {"chat-search-previous", QStringLiteral("7/7"), QStringLiteral("m9")}, // first to last
        {"chat-search-next", QStringLiteral("1/7"), QStringLiteral("m1")},     // last to first
    };
    for (const Step &s : steps) {
        QTest::mouseClick(action(s.button), Qt::LeftButton);
        EXPECT_EQ(bar()->counterText(), s.counter) << s.button;
        EXPECT_TRUE(rowShows(s.current, true)) << s.current.toStdString();
    }
    // Every result shows the query; the other results are not the current match.
    EXPECT_TRUE(rowShows(QStringLiteral("m2"), false));
    // The loop ended on m1, so m2 is now a result without being the current one, and it must still
    // carry the query for its highlight.
    EXPECT_EQ(timeline()->rowWidget(QStringLiteral("m2"))->rowLayout()->inputs().searchQuery,
              QStringLiteral("budget"));
}

TEST_F(ChatFindTest, ASpacesQueryFindsNothingAndDisablesStepping)
{
    // Spaces are text in the field but count as no query, so there is nothing to step through and
    // only closing stays possible.
    findText(QStringLiteral("   "));
    EXPECT_EQ(bar()->counterText(), QStringLiteral("0"));
    EXPECT_FALSE(action("chat-search-previous")->isEnabled());
    EXPECT_FALSE(action("chat-search-next")->isEnabled());
    EXPECT_TRUE(action("chat-search-close")->isEnabled());
    EXPECT_EQ(action("chat-search-previous")->toolTip(), QStringLiteral("Previous result"));
    EXPECT_EQ(action("chat-search-next")->toolTip(), QStringLiteral("Next result"));
    EXPECT_EQ(action("chat-search-close")->toolTip(), QStringLiteral("Close search"));
    EXPECT_EQ(bar()->field()->placeholderText(), QStringLiteral("Find in this chat"));
}

TEST_F(ChatFindTest, CaseIsIgnoredInTextAndInFileNames)
{
    findText(QStringLiteral("BUDGET"));
    QStringList ids;
    for (const ChatFindResult &result : find()->results())
        ids.append(result.messageId);
    // The order is that of the messages. m4 is here for its file name alone, as its text has no
    // budget in it.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m4"),
                                QStringLiteral("m5"), QStringLiteral("m6"), QStringLiteral("m8"),
                                QStringLiteral("m9")}));
}

TEST_F(ChatFindTest, EnterStepsForwardShiftEnterBackAndEscapeCloses)
{
    findText(QStringLiteral("budget"));
    // Key_Return is the main key and Key_Enter the one on the keypad, and both must step: 1 to 2,
    // then 2 to 3, before Shift goes back to 2.
    QTest::keyClick(bar()->field(), Qt::Key_Return);
    EXPECT_EQ(bar()->counterText(), QStringLiteral("2/7"));
    QTest::keyClick(bar()->field(), Qt::Key_Enter);
    EXPECT_EQ(bar()->counterText(), QStringLiteral("3/7"));
    QTest::keyClick(bar()->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(bar()->counterText(), QStringLiteral("2/7"));
    QTest::keyClick(bar()->field(), Qt::Key_Escape);
    EXPECT_FALSE(find()->isOpen());
}

TEST_F(ChatFindTest, TypingGoesBackToTheOldestResult)
{
    // This shorter text already matches the same seven messages. The letter added later therefore
    // changes the query but not the results, and the jump back to 1/7 can come only from the
    // typing.
    findText(QStringLiteral("budge"));
    // Five steps from 1/7 reach 6/7, which is m8 and far from the oldest result.
    for (int i = 0; i < 5; ++i)
        QTest::mouseClick(action("chat-search-next"), Qt::LeftButton);
    EXPECT_EQ(bar()->counterText(), QStringLiteral("6/7"));
    EXPECT_TRUE(rowShows(QStringLiteral("m8"), true));
    QTest::keyClicks(bar()->field(), QStringLiteral("t"));
    // The index and the counter are checked at once, without processing events, while the row
    // further down is awaited.
    EXPECT_EQ(find()->currentIndex(), 0);
    EXPECT_EQ(bar()->counterText(), QStringLiteral("1/7"));
    // The timeline must have let go of its bottom edge, or it would not stay at the oldest result.
    EXPECT_FALSE(timeline()->sticksToBottom());
    EXPECT_TRUE(rowShows(QStringLiteral("m1"), true)); // scrolled to after the frame
}

TEST_F(ChatFindTest, ClosingFocusesTheComposerAndRemovesEveryHighlight)
{
    findText(QStringLiteral("budget"));
    // The highlight has to be there first, or the checks after closing would pass without anything
    // having been removed.
    ASSERT_TRUE(rowShows(QStringLiteral("m1"), true));
    QTest::mouseClick(action("chat-search-close"), Qt::LeftButton);
    EXPECT_FALSE(find()->isOpen());
    EXPECT_FALSE(bar()->isVisible());
    EXPECT_TRUE(bar()->field()->text().isEmpty());
    EXPECT_TRUE(composer()->hasFocus());
    const QList<TimelineRowWidget *> rows = timeline()->builtRows();
    // A loop over no rows would prove nothing, so at least one built row is required.
    ASSERT_FALSE(rows.isEmpty());
    for (const TimelineRowWidget *row : rows) {
        // A built row can be hidden; only the rows on show have to be free of the highlight.
        if (!row->isVisible())
            continue;
        EXPECT_TRUE(row->rowLayout()->inputs().searchQuery.isEmpty())
            << row->messageId().toStdString();
        EXPECT_FALSE(row->rowLayout()->inputs().isCurrentMatch);
    }
    // Opening again starts from an empty field.
    pressControlF();
    EXPECT_EQ(bar()->counterText(), QStringLiteral("0"));
}

TEST_F(ChatFindTest, ArrivingMessagesJoinTheResultsAndHidingTheChatClosesTheFind)
{
    findText(QStringLiteral("budget"));
    // One step back from the first result wraps to the last, so the current index is 6 when the
    // list changes.
    QTest::mouseClick(action("chat-search-previous"), Qt::LeftButton);
    EXPECT_EQ(bar()->counterText(), QStringLiteral("7/7"));
    QList<ChatMessagePtr> more = chatFindMessages();
    more.append(
        chatFindMessage(10, MessageRole::assistant, QStringLiteral("Finance has the budget.")));
    // The new message matches and comes last, so the total grows to 8 while the position stays at
    // 7.
    panel->setInputs(inputs(true, more));
    EXPECT_EQ(bar()->counterText(), QStringLiteral("7/8"));

    // A shorter list keeps the current result in range.
    panel->setInputs(inputs(true, chatFindMessages().mid(0, 3)));
    // Among the first three messages only m1 and m2 match. The old index 6 is past the end and
    // drops to 1, the last of two.
    EXPECT_EQ(bar()->counterText(), QStringLiteral("2/2"));

    // The messages are the same as before, so the visibility alone has to close the find.
    ChatPanelInputs hidden = inputs(true, chatFindMessages().mid(0, 3));
    hidden.chatVisible = false;
    panel->setInputs(hidden);
    EXPECT_FALSE(find()->isOpen());
    EXPECT_TRUE(bar()->field()->text().isEmpty());
}

TEST_F(ChatFindTest, TheBarKeepsClearOfTheActivityCard)
{
    findText(QStringLiteral("budget"));
    QWidget *area = bar()->parentWidget();
    // QRect::right() is the left edge plus the width less 1, so 1 is added to get the true edge
    // before it is compared with the margin of 18.
    EXPECT_EQ(bar()->geometry().right() + 1, area->width() - 18);
    EXPECT_EQ(bar()->y(), 10);
    EXPECT_EQ(bar()->width(), 348);
    ChatPanelInputs withCard = inputs();
    // The same reserve as in the geometry rules; the bar has to move by it at once, without a
    // resize of the panel.
    withCard.activityCardReserve = 324;
    panel->setInputs(withCard);
    EXPECT_EQ(bar()->geometry().right() + 1, area->width() - 18 - 324);
    panel->resize(500, 760);
    QCoreApplication::processEvents();
    // In the narrow panel the bar gets what is left after 36 for the margins and 324 for the card:
    // an area 500 wide would leave 140. Below 360 the difference is negative and the width is
    // expected to be 0.
    EXPECT_EQ(bar()->width(), std::max(0, area->width() - 36 - 324));
}

TEST_F(ChatFindTest, ASwitchOfConversationClosesTheSearchAndItsHitDialog)
{
    panel->setInputs(inputs(/*group=*/false));
    composer()->setFocus();
    pressControlF();
    auto *search = panel->findChild<ChatHistorySearch *>();
    ASSERT_TRUE(search);
    // A QPointer turns null when its dialog is deleted, which is what the end of the test waits
    // for.
    QPointer<QDialog> dialog =
        panel->findChild<QDialog *>(QStringLiteral("chat-history-search-dialog"));
    ASSERT_TRUE(test::processEventsUntil([&] { return search->queryField()->hasFocus(); }));
    QTest::keyClicks(search->queryField(), QStringLiteral("launch"));
    QTest::keyClick(search->queryField(), Qt::Key_Return);
    ASSERT_TRUE(test::processEventsUntil([&] { return !search->results().isEmpty(); }));
    // The typed letters and Return together lead to one search, not to one for each letter.
    EXPECT_EQ(searches, 1);
    QTest::mouseClick(search->findChild<QWidget *>(QStringLiteral("r:1")), Qt::LeftButton);
    QPointer<QDialog> hit = search->messageDialog();
    ASSERT_TRUE(hit);

    // Only the conversation id differs from the inputs before, so that change alone must close
    // both dialogs.
    panel->setInputs(inputs(/*group=*/false, chatFindMessages(), QStringLiteral("c2")));
    // Both dialogs have to be deleted and not merely hidden.
    EXPECT_TRUE(test::processEventsUntil([&] { return !hit && !dialog; }));
    EXPECT_FALSE(panel->historySearchOpenState());
}

TEST(ChatFindRow, AMatchInAnAttachmentNameIsPaintedInItsRow)
{
    // The text of this message has no budget in it, so the highlight colour can come only from the
    // file name.
    const ChatMessagePtr message =
        chatFindMessage(4, MessageRole::assistant, QStringLiteral("Here is the first draft."),
                        QStringLiteral("ada"), {QStringLiteral("Launch-BUDGET-v1.xlsx")});
    // Paints the row 700 pixels wide into an image and returns the distinct colours inside the
    // rectangle of the attachment.
    const auto highlighted = [&](const QString &query, bool current) {
        TimelineRowInputs inputs;
        inputs.message = message;
        inputs.previousTime = message->createdAt; // no day pill
        inputs.searchQuery = query;
        inputs.isCurrentMatch = current;
        const auto layout = TimelineRowLayout::measure(inputs, 700);
        QImage image(700, layout->height(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        layout->paint(painter, message->createdAt);
        painter.end();
        // The key ends in the message id and the attachment's index from 0. The result is
        // dereferenced directly, so the layout must have a part of that name.
        const QRect name = *layout->partRect(QStringLiteral("chat-attachment-m4-0"));
        QList<QRgb> found;
        // Both loops include their last value, because bottom() and right() of a QRect are still
        // inside it.
        for (int y = name.top(); y <= name.bottom(); ++y)
            for (int x = name.left(); x <= name.right(); ++x)
                if (!found.contains(image.pixel(x, y)))
                    found.append(image.pixel(x, y));
        return found;
    };
    namespace palette = chat::timeline::palette;
    // It is enough that the exact colour occurs somewhere in the rectangle, since the letters
    // cover or blend with other pixels of the match.
    EXPECT_TRUE(highlighted(QStringLiteral("budget"), false).contains(palette::findMatch));
    EXPECT_TRUE(highlighted(QStringLiteral("budget"), true).contains(palette::findCurrentMatch));
    EXPECT_FALSE(highlighted(QString(), false).contains(palette::findMatch));
    // This query does match the message text, so it shows that a highlight there does not spread
    // to a file name without a match.
    EXPECT_FALSE(highlighted(QStringLiteral("draft"), false).contains(palette::findMatch));
}

// The picture in the README is this grab; ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set
// to the checkout writes it into its docs/.
TEST_F(ChatFindTest, GrabOfTheFindBarOnTheSecondOfSevenResults)
{
    // The header is switched on only for the picture; the other tests keep the default.
    ChatPanelInputs shown = inputs();
    shown.showHeader = true;
    panel->resize(1100, 860);
    panel->setInputs(shown);
    findText(QStringLiteral("budget"));
    QTest::mouseClick(action("chat-search-next"), Qt::LeftButton);
    ASSERT_EQ(bar()->counterText(), QStringLiteral("2/7"));
    ASSERT_TRUE(rowShows(QStringLiteral("m2"), true));
    QTest::qWait(300); // the reveal's animation settles

    const QImage image = panel->grab().toImage();
    // A grab is measured in device pixels, so the expected size grows with the screen's ratio: at
    // 2 it is 2200 by 1720.
    ASSERT_EQ(image.size(), QSize(1100, 860) * panel->devicePixelRatio());
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // Both variables are needed before a file is written; an ordinary run ends with the size
    // check.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        // QImage::save does not create folders, so docs is made first; mkpath also succeeds when
        // it already exists.
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/chat-find.png")));
    }
}

} // namespace
} // namespace orvo
