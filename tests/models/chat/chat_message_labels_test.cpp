/*
 * Checks the short texts shown with a message: clock time, receipt label, attachment type and
 * attachment size. The first two depend on the local zone and run under a fixture pinned to New
 * York, while the attachment labels are computed from a file name or a byte count and need no
 * fixture.
 */
#include "models/chat/chat_message_labels.h"
#include "support/local_zone.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::localInstant;

class ChatMessageLabelsInNewYork : public ::testing::Test {
protected:
    // Without the pin, the UTC cases would give a different clock text on machines set to another
    // zone.
    test::PinnedLocalZone zone{"America/New_York"};
};

TEST_F(ChatMessageLabelsInNewYork, ClockTextIsLocalTimeOnATwelveHourDial)
{
    struct Case {
        Instant time;
        QString text;
    };
    // Hour 0 and hour 12 both show as 12, told apart by AM and PM. The hour has no leading zero
    // but the minutes do, as in 1:07 PM.
    const Case cases[] = {
        {localInstant(2025, 3, 7, 0, 5), QStringLiteral("12:05 AM")},
        {localInstant(2025, 3, 7, 0, 0), QStringLiteral("12:00 AM")},
        {localInstant(2025, 3, 7, 9, 30), QStringLiteral("9:30 AM")},
        {localInstant(2025, 3, 7, 11, 59), QStringLiteral("11:59 AM")},
        {localInstant(2025, 3, 7, 12, 0), QStringLiteral("12:00 PM")},
        {localInstant(2025, 3, 7, 13, 7), QStringLiteral("1:07 PM")},
        {localInstant(2025, 3, 7, 23, 59), QStringLiteral("11:59 PM")},
        // A UTC value is shown in local time: 20:41Z is 15:41 EST, 19:41Z is 15:41 EDT.
        {*Instant::parseIso8601(u"2025-03-07T20:41:00Z"), QStringLiteral("3:41 PM")},
        {*Instant::parseIso8601(u"2025-07-07T19:41:00Z"), QStringLiteral("3:41 PM")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(clockText(c.time), c.text) << c.time.toIso8601().toStdString();
}

TEST_F(ChatMessageLabelsInNewYork, ReceiptLabels)
{
    const Instant readAt = localInstant(2025, 3, 7, 15, 41);
    struct Case {
        MessageReceipt receipt;
        std::optional<Instant> readAt;
        QString label;
    };
    // The read time is used with the read receipt alone: queued with a time still says Delivered,
    // and read without one says just Read.
    const Case cases[] = {
        {MessageReceipt::none, std::nullopt, QString()},
        {MessageReceipt::sent, std::nullopt, QStringLiteral("Sending")},
        {MessageReceipt::queued, std::nullopt, QStringLiteral("Delivered")},
        {MessageReceipt::read, std::nullopt, QStringLiteral("Read")},
        {MessageReceipt::read, readAt, QStringLiteral("Read 3:41 PM")},
        {MessageReceipt::queued, readAt, QStringLiteral("Delivered")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(receiptTicksLabel(c.receipt, c.readAt), c.label)
            << messageReceiptName(c.receipt).toStdString();
}

TEST(ChatAttachmentLabels, TypeWordIsTheExtensionAfterAnInnerLastDot)
{
    struct Case {
        QString filename;
        QString type;
    };
    // A dot counts when something stands on both sides of it, so ".bashrc" and "notes." fall back
    // to FILE. Blanks around the extension are ignored: "draft. md " gives MD, while "a. " has
    // nothing left after its dot.
    const Case cases[] = {
        {QStringLiteral("report.final.pdf"), QStringLiteral("PDF")},
        {QStringLiteral(".bashrc"), QStringLiteral("FILE")},
        {QStringLiteral("notes."), QStringLiteral("FILE")},
        {QStringLiteral("README"), QStringLiteral("FILE")},
        {QStringLiteral("photo.JpEg"), QStringLiteral("JPEG")},
        {QStringLiteral("archive.tar.gz"), QStringLiteral("GZ")},
        {QStringLiteral("draft. md "), QStringLiteral("MD")},
        {QStringLiteral("a. "), QStringLiteral("FILE")},
        {QString(), QStringLiteral("FILE")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chatAttachmentType(c.filename), c.type) << c.filename.toStdString();
}

TEST(ChatAttachmentLabels, SizeTextSwitchesUnitsAtKibiAndMebibytes)
{
    struct Case {
        std::int64_t bytes;
        QString text;
    };
    // The unit is chosen from the byte count before rounding. 1,048,575 bytes is one short of a
    // mebibyte, so it stays in KB and rounds up to 1024.0 KB instead of becoming 1.0 MB.
    const Case cases[] = {
        {0, QStringLiteral("0 B")},
        {1023, QStringLiteral("1023 B")},
        {1024, QStringLiteral("1.0 KB")},
        {1536, QStringLiteral("1.5 KB")},
        {1'048'575, QStringLiteral("1024.0 KB")},
        {1'048'576, QStringLiteral("1.0 MB")},
        {10'485'760, QStringLiteral("10.0 MB")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatAttachmentSize(c.bytes), c.text) << c.bytes;
}

} // namespace
} // namespace orvo
