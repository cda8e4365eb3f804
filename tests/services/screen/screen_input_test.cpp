/*
 * Checks the encoder that turns JSON input events into text messages for a remote screen, and the
 * mapping from cursor names to Qt cursors. The encoder carries two counters from call to call: "s"
 * numbers the batches, and "n" counts moves and pointer events together. Expected values therefore
 * depend on the order of calls on one encoder. A batch is closed by its number of events or by the
 * UTF-8 size of its typed text.
 */
#include "core/json.h"
#include "services/screen/screen_input.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Presses and releases alternate, starting with a press at index 0.
Json keyEvents(int count)
{
    Json events = Json::array();
    for (int i = 0; i < count; ++i)
        events.push_back(Json{{"type", "key"}, {"code", "KeyA"}, {"down", i % 2 == 0}});
    return events;
}

Json textEvent(const QString &text)
{
    return Json{{"type", "text"}, {"text", text.toStdString()}};
}

using test::parsed;

TEST(ScreenInputEncoder, BatchesSixteenEventsAndNumbersEachBatch)
{
    ScreenInputEncoder encoder;
    const QList<QByteArray> messages = encoder.encodeEvents(keyEvents(40));
    ASSERT_EQ(messages.size(), 3);
    // 40 events split as 16 + 16 + 8, with batch numbers starting at 1.
    const std::vector<std::pair<int, std::size_t>> expected{{1, 16}, {2, 16}, {3, 8}};
    for (int i = 0; i < 3; ++i) {
        const Json message = parsed(messages[i]);
        EXPECT_EQ(message["t"], "in");
        EXPECT_EQ(message["s"], expected[i].first);
        // Key events are not pointer events, so they leave this counter at 0.
        EXPECT_EQ(message["n"], 0);
        EXPECT_EQ(message["e"].size(), expected[i].second);
    }
    EXPECT_EQ(parsed(messages[0])["e"][0], keyEvents(1)[0]);
    // Compared as raw text, because looking up parsed fields would not show the order of the keys.
    EXPECT_TRUE(messages[0].startsWith(R"({"t":"in","s":1,"n":0,"e":[{"type":"key")"));
    // Each event as it came, in order, in a message numbered after the earlier ones.
    const Json mixed = Json::array({Json{{"type", "pointer.button"}, {"button", 0}},
                                    textEvent(QStringLiteral("é\"")), Json{{"type", "key"}}});
    // The same encoder goes on from batch 3, hence "s" 4; the single button event lifts "n" to 1,
    // while text and key add nothing.
    EXPECT_EQ(
        encoder.encodeEvents(mixed),
        QList<QByteArray>{
            R"({"t":"in","s":4,"n":1,"e":[{"type":"pointer.button","button":0},{"type":"text","text":"é\""},{"type":"key"}]})"});
}

TEST(ScreenInputEncoder, CountsTypedTextInUtf8Bytes)
{
    struct Case {
        const char *name;
        QList<QString> texts;
        QList<int> batchSizes;
    };
    // Sizes add up per batch: 10000 + 10000 is too much, and so is 1 + 6000 * 3 = 18001, while
    // 8192 + 8192 = 16384 still fits. A text that is too large by itself is neither cut nor
    // dropped but gets a batch of its own.
    const std::vector<Case> cases{
        {"two texts of 10000 bytes", {QString(10000, 'a'), QString(10000, 'b')}, {1, 1}},
        {"one text of 20000 bytes travels alone, then the next",
         {QString(20000, 'a'), QStringLiteral("b")},
         {1, 1}},
        {"6000 three-byte characters count 18000 bytes",
         {QStringLiteral("x"), QString(6000, QChar(0x20AC))},
         {1, 1}},
        {"two texts of exactly 8192 bytes share", {QString(8192, 'a'), QString(8192, 'b')}, {2}},
    };
    for (const Case &test : cases) {
        ScreenInputEncoder encoder;
        Json events = Json::array();
        for (const QString &text : test.texts)
            events.push_back(textEvent(text));
        QList<int> sizes;
        for (const QByteArray &message : encoder.encodeEvents(events))
            sizes.append(static_cast<int>(parsed(message)["e"].size()));
        EXPECT_EQ(sizes, test.batchSizes) << test.name;
    }
}

TEST(ScreenInputEncoder, PointerSequenceCountsMovesAndPointerEvents)
{
    ScreenInputEncoder encoder;
    // Starting at 1 makes the expected "n" equal to i, and the doubled y would reveal swapped
    // coordinates.
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(encoder.encodeMove(i, 2 * i),
                  QByteArray(R"({"t":"mv","n":)") + QByteArray::number(i) + R"(,"x":)" +
                      QByteArray::number(i) + R"(,"y":)" + QByteArray::number(2 * i) + "}");
    Json buttons = Json::array();
    for (int i = 0; i < 3; ++i)
        buttons.push_back(Json{{"type", "pointer.button"}, {"button", 0}, {"down", i != 1}});
    buttons.push_back(Json{{"type", "key"}});
    const QList<QByteArray> batch = encoder.encodeEvents(buttons);
    ASSERT_EQ(batch.size(), 1);
    // Five moves and three button events make 8; the key is not counted. The batch carries the
    // count after its own events, so the next move gets 9.
    EXPECT_EQ(parsed(batch[0])["n"], 8);
    EXPECT_EQ(parsed(encoder.encodeMove(0, 0))["n"], 9);
}

TEST(ScreenInputEncoder, AnEmptyListSendsNothing)
{
    ScreenInputEncoder encoder;
    // Sends one batch first, so that the empty call can be seen to leave the sequence at 1 and use
    // no number.
    encoder.encodeEvents(keyEvents(1));
    EXPECT_TRUE(encoder.encodeEvents(Json::array()).isEmpty());
    EXPECT_EQ(encoder.batchSequence(), 1);
    EXPECT_EQ(encoder.encodeEvents(keyEvents(1)).size(), 1);
    EXPECT_EQ(encoder.batchSequence(), 2);
}

TEST(ScreenInputEncoder, PingAndBarrierMessages)
{
    // Both builders are static and touch no counter. The time is larger than 32 bits can hold, so
    // it has to stay a 64-bit value.
    EXPECT_EQ(ScreenInputEncoder::ping(3, 1700000000123),
              QByteArray(R"({"t":"ping","id":3,"c":1700000000123})"));
    EXPECT_EQ(ScreenInputEncoder::barrier(QStringLiteral("00ff")),
              QByteArray(R"({"t":"barrier","nonce":"00ff"})"));
}

TEST(ScreenMouseCursor, MapsShapesOntoQtCursors)
{
    // "basic", an unlisted name such as "hand" and a missing shape end at the arrow, so an unknown
    // cursor never hides the pointer.
    const std::vector<std::pair<std::optional<QString>, Qt::CursorShape>> cases{
        {QStringLiteral("text"), Qt::IBeamCursor},
        {QStringLiteral("click"), Qt::PointingHandCursor},
        {QStringLiteral("wait"), Qt::WaitCursor},
        {QStringLiteral("move"), Qt::SizeAllCursor},
        {QStringLiteral("resize_col"), Qt::SplitHCursor},
        {QStringLiteral("resize_row"), Qt::SplitVCursor},
        {QStringLiteral("forbidden"), Qt::ForbiddenCursor},
        {QStringLiteral("none"), Qt::BlankCursor},
        {QStringLiteral("basic"), Qt::ArrowCursor},
        {QStringLiteral("hand"), Qt::ArrowCursor},
        {std::nullopt, Qt::ArrowCursor},
    };
    for (const auto &[shape, cursor] : cases)
        EXPECT_EQ(screenMouseCursor(shape), cursor) << shape.value_or("null").toStdString();
}

} // namespace
} // namespace orvo
