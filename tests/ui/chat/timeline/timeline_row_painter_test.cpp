/*
 * Checks how a single chat row is measured and painted, with no timeline around it. A message goes
 * into TimelineRowInputs, and TimelineRowLayout::measure turns it and a width into a layout, which
 * the tests ask for its kind, its keyed parts and its rectangles. One test also paints a layout
 * into an image and reads pixels back, and one looks at the receipt ticks widget alone. The small
 * builders give a plain message that a test changes before measuring; a changed message has to be
 * measured again, since a layout is built from a copy.
 */
#include "ui/chat/timeline/timeline_row_painter.h"

#include "core/clock.h"
#include "ui/chat/timeline/timeline_metrics.h"
#include "ui/chat/timeline/timeline_row_widget.h"
#include "ui/design/typography.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Fixed, so results don't depend on when the tests run. It dates the messages and is also the time
// handed to paint().
const Instant kRowPainterTime = Instant::fromMillis(1'750'000'000'000LL, true);

// The id "m1" returns in part keys such as "context-label-m1", and the content holds the word
// "plan" that the search test looks for.
ChatMessage rowPainterMessage(MessageRole role = MessageRole::assistant)
{
    ChatMessage message;
    message.id = QStringLiteral("m1");
    message.role = role;
    message.content = QStringLiteral("Here is the plan for **Monday**.");
    message.createdAt = kRowPainterTime;
    message.botId = QStringLiteral("ada");
    return message;
}

// The name doubles as the id, so attachments of one message need different names to have different
// ids.
ChatAttachmentRef rowPainterAttachment(const QString &name)
{
    ChatAttachmentRef ref;
    ref.id = name;
    ref.filename = name;
    ref.sizeBytes = 2048;
    return ref;
}

// The message is copied into the shared inputs, so a test may go on changing its own message and
// measure it again. At the default width the row covers columns 0 to 699.
std::shared_ptr<const TimelineRowLayout> rowPainterMeasure(const ChatMessage &message,
                                                           int width = 700)
{
    TimelineRowInputs inputs;
    inputs.message = std::make_shared<const ChatMessage>(message);
    inputs.previousTime = message.createdAt; // no day pill
    return TimelineRowLayout::measure(inputs, width);
}

// Keeps the order of parts(), so comparing the list checks the order and also that no further part
// is there.
QStringList rowPainterKeys(const TimelineRowLayout &layout)
{
    QStringList keys;
    for (const TimelineRowPart &part : layout.parts())
        keys.append(part.key);
    return keys;
}

TEST(TimelineRowPainter, TheRowKindFollowsTheFirstMatch)
{
    // Carries an attachment, a reaction and research at once, to show that the system line wins
    // over them.
    ChatMessage system = rowPainterMessage();
    system.systemLine = true;
    system.attachments = {rowPainterAttachment(QStringLiteral("a.pdf"))};
    system.reactions = {ChatReaction{}};
    system.research = ResearchRef{};
    const auto line = rowPainterMeasure(system);
    EXPECT_EQ(line->kind(), TimelineRowKind::systemLine);
    // Only its text: no bubble, no attachment, no controls.
    EXPECT_EQ(rowPainterKeys(*line), QStringList{QStringLiteral("chat-system-line-m1")});
    EXPECT_TRUE(line->ticksRect().isNull());

    // Research and an alert together: research is matched first. Its part key is built from the
    // job's id, not the message's.
    ChatMessage both = rowPainterMessage();
    ResearchRef job;
    job.jobId = QStringLiteral("job-7");
    job.title = QStringLiteral("Market scan");
    both.research = job;
    OwnerAlert alert;
    alert.alertId = QStringLiteral("al-1");
    both.alert = alert;
    const auto research = rowPainterMeasure(both);
    EXPECT_EQ(research->kind(), TimelineRowKind::research);
    EXPECT_TRUE(research->partRect(QStringLiteral("research-job-7")));

    ChatMessage peer = rowPainterMessage();
    peer.peerMessageId = QStringLiteral("p1");
    EXPECT_EQ(rowPainterMeasure(peer)->kind(), TimelineRowKind::peerNote);
    EXPECT_EQ(rowPainterMeasure(rowPainterMessage())->kind(), TimelineRowKind::bubble);
}

TEST(TimelineRowPainter, EmptyTextWithTwoAttachmentsHasOneDividerAndTheTimeAtTheRight)
{
    ChatMessage message = rowPainterMessage(MessageRole::user);
    message.content.clear();
    message.receipt = MessageReceipt::queued;
    message.attachments = {rowPainterAttachment(QStringLiteral("report.pdf")),
                           rowPainterAttachment(QStringLiteral("data.csv"))};
    const auto layout = rowPainterMeasure(message);
    EXPECT_FALSE(layout->hasText());
    EXPECT_FALSE(layout->alignsEnd()); // with attachments the parts start at the left
    // Attachment keys end in the position within the message, counted from 0, not in the
    // attachment's id.
    const QRect first = *layout->partRect(QStringLiteral("chat-attachment-m1-0"));
    const QRect second = *layout->partRect(QStringLiteral("chat-attachment-m1-1"));
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1. If the first ended
    // at row 49 and the second began at 51, 51 - 49 - 1 leaves one row, 50.
    EXPECT_EQ(second.top() - first.bottom() - 1, 1); // the divider's row
    const QRect bubble = layout->bubbleRect();
    EXPECT_EQ(layout->timestampRect().right(), bubble.right() - chat::timeline::bubblePaddingX);
    // The user's bubble itself stands at the right edge.
    EXPECT_EQ(bubble.right(), 699);

    // The same user message with text and no attachments has its parts at the end side instead.
    message.attachments.clear();
    message.content = QStringLiteral("ok");
    EXPECT_TRUE(rowPainterMeasure(message)->alignsEnd());
}

TEST(TimelineRowPainter, AnErrorBubbleKeepsItsFillAndBorderAsTheCurrentMatch)
{
    ChatMessage message = rowPainterMessage();
    message.error = true;
    TimelineRowInputs inputs;
    inputs.message = std::make_shared<const ChatMessage>(message);
    inputs.previousTime = message.createdAt;
    // Makes the row the current search hit as well, with a query its text contains, so that the
    // look of a match competes with the look of an error.
    inputs.isCurrentMatch = true;
    inputs.searchQuery = QStringLiteral("plan");
    const auto layout = TimelineRowLayout::measure(inputs, 700);
    EXPECT_EQ(layout->statusText(), QStringLiteral("Run failed"));

    QImage image(700, layout->height(), QImage::Format_ARGB32);
    // A new QImage has undefined contents, so it needs a known colour before anything is painted
    // on it.
    image.fill(Qt::black);
    QPainter painter(&image);
    layout->paint(painter, kRowPainterTime);
    // Painting has to be finished before the pixels are read.
    painter.end();
    const QRect bubble = layout->bubbleRect();
    // In the middle column the bubble's top row shows the border, and the row three below it shows
    // the fill.
    EXPECT_EQ(image.pixel(bubble.center().x(), bubble.top() + 3),
              chat::timeline::palette::errorBubble);
    EXPECT_EQ(image.pixel(bubble.center().x(), bubble.top()), chat::timeline::palette::errorBorder);

    // A label of the message's own replaces the default "Run failed".
    message.statusLabel = QStringLiteral("Timed out");
    EXPECT_EQ(rowPainterMeasure(message)->statusText(), QStringLiteral("Timed out"));
}

TEST(TimelineRowPainter, TicksOnlyWhenTheMessageIsAddressable)
{
    struct Case {
        std::optional<bool> addressable;
        MessageReceipt receipt;
        MessageRole role;
        bool ticks;
    };
    // Only an explicit false hides the ticks; an unset value counts as addressable. Even then a
    // user message without a receipt, or an assistant's message, shows none.
    const Case cases[] = {
        {false, MessageReceipt::queued, MessageRole::user, false},
        {std::nullopt, MessageReceipt::queued, MessageRole::user, true},
        {true, MessageReceipt::read, MessageRole::user, true},
        {true, MessageReceipt::none, MessageRole::user, false},
        {true, MessageReceipt::queued, MessageRole::assistant, false},
    };
    for (const Case &c : cases) {
        ChatMessage message = rowPainterMessage(c.role);
        message.addressable = c.addressable;
        message.receipt = c.receipt;
        EXPECT_EQ(!rowPainterMeasure(message)->ticksRect().isNull(), c.ticks)
            << int(c.receipt) << " " << c.addressable.value_or(-1);
    }
}

TEST(TimelineRowPainter, ReceiptTicksNameTheirReceipt)
{
    ReceiptTicks ticks;
    // One widget takes all three receipts in turn, so this also checks that new inputs replace the
    // old texts. "sent" reads "Sending", "queued" reads "Delivered".
    ticks.setInputs(MessageReceipt::queued, std::nullopt);
    EXPECT_EQ(ticks.objectName(), QStringLiteral("receipt-queued"));
    EXPECT_EQ(ticks.toolTip(), QStringLiteral("Delivered"));
    ticks.setInputs(MessageReceipt::read, std::nullopt);
    EXPECT_EQ(ticks.toolTip(), QStringLiteral("Read"));
    ticks.setInputs(MessageReceipt::sent, std::nullopt);
    EXPECT_EQ(ticks.accessibleName(), QStringLiteral("Sending"));
}

TEST(TimelineRowPainter, ADayPillStandsAboveTheFirstRowOfADay)
{
    ChatMessage message = rowPainterMessage();
    // One minute before local midnight, so that adding 120 seconds crosses into March 7.
    const QDateTime evening(QDate(2025, 3, 6), QTime(23, 59), Qt::LocalTime);
    message.createdAt = Instant::fromQDateTime(evening.addSecs(120)); // 00:01 the next day
    TimelineRowInputs inputs;
    inputs.message = std::make_shared<const ChatMessage>(message);
    inputs.previousTime = Instant::fromQDateTime(evening);
    const auto next = TimelineRowLayout::measure(inputs, 700);
    // Month and day stand in the key without leading zeros.
    EXPECT_EQ(next->dayPillKey(), QStringLiteral("chat-day-pill-2025-3-7"));
    EXPECT_GT(next->rowTop(), 0);

    // 23:59 plus 60 seconds is 00:00 on March 7, already the message's own day, so midnight
    // belongs to the new day and no pill is due.
    inputs.previousTime = Instant::fromQDateTime(evening.addSecs(60));
    EXPECT_EQ(TimelineRowLayout::measure(inputs, 700)->dayPillKey(), std::nullopt);
    inputs.previousTime.reset(); // the first row shown always has one
    EXPECT_TRUE(TimelineRowLayout::measure(inputs, 700)->dayPillKey());
}

TEST(TimelineRowPainter, AReplyQuoteIsTappable)
{
    ChatMessage message = rowPainterMessage();
    message.replyTo = ChatReplyRef{QStringLiteral("m0"), QStringLiteral("You"),
                                   QStringLiteral("Can you draft the plan?")};
    const auto layout = rowPainterMeasure(message);
    // The key carries the id of the quoted message, "m0", not that of the row.
    const std::optional<QRect> quote = layout->partRect(QStringLiteral("reply-quote-m0"));
    ASSERT_TRUE(quote);
    EXPECT_TRUE(layout->quoteContains(quote->center()));
    EXPECT_FALSE(layout->quoteContains(quote->bottomRight() + QPoint(0, 4)));
}

TEST(TimelineRowPainter, LabelsWithRoomAreNotCut)
{
    // "Working" is 36.4 pixels wide at the context label's size: a place of its rounded advance
    // was too narrow for it and showed "Worki…".
    ChatMessage message = rowPainterMessage();
    // The same word serves as context label and as quoted author, so one helper can measure both.
    message.contextLabel = QStringLiteral("Working");
    message.replyTo =
        ChatReplyRef{QStringLiteral("m0"), QStringLiteral("Working"), QStringLiteral("ok")};
    const auto layout = rowPainterMeasure(message);
    // Measures in fractions of a pixel: against an advance of 36.4 a width of 37 passes and 36
    // fails, which a rounded advance would let through.
    const auto advance = [](double size, int weight) {
        design::TextStyle style;
        style.size = size;
        style.weight = weight;
        return QFontMetricsF(design::font(style)).horizontalAdvance(QStringLiteral("Working"));
    };
    const std::optional<QRect> context = layout->partRect(QStringLiteral("context-label-m1"));
    ASSERT_TRUE(context);
    EXPECT_GE(context->width(), advance(10, 400));
    const std::optional<QRect> quote = layout->partRect(QStringLiteral("reply-quote-m0"));
    ASSERT_TRUE(quote);
    // The bar, the padding on both sides, and the author.
    EXPECT_GE(quote->width() - 3 - 2 * 7, advance(11, 600));
}

} // namespace
} // namespace orvo
