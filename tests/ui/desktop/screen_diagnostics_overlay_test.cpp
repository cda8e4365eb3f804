/*
 * Checks the text block of the screen diagnostics overlay, first as built from a map of values and
 * then as the widget shows it while its notifier changes.
 */
#include "ui/desktop/screen_diagnostics_overlay.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A missing value shows as a dash, so the eight lines keep their places.
const QString kEmptyBlock = QStringLiteral("Path: –\nEncoder: –\nFrames: –\nRound trip: –\n"
                                           "Decode: –\nVideo buffer: –\nInput round trip: –\n"
                                           "Dropped: –");

TEST(ScreenDiagnosticsOverlay, EightLinesThenOffsetAndReconnecting)
{
    EXPECT_EQ(ScreenDiagnosticsOverlay::blockFor({}), kEmptyBlock);
    // An invalid QVariant counts as missing, and reconnecting adds its line only when true.
    EXPECT_EQ(ScreenDiagnosticsOverlay::blockFor({{"fps", QVariant()}, {"reconnecting", false}}),
              kEmptyBlock);
    const QVariantMap full{
        {"pair", "relay"},         {"encoder", "vp8"},    {"fps", 30},
        {"rtt_ms", qlonglong(12)}, {"decode_ms", 4},      {"buffer_ms", 40},
        {"ping_ms", 18},           {"frames_dropped", 0}, {"clock_offset_ms", -250},
        {"reconnecting", true}};
    // Zero is a value, so dropped frames show 0 and not a dash. The offset line appears only when
    // its key is present, sign included.
    EXPECT_EQ(ScreenDiagnosticsOverlay::blockFor(full),
              QStringLiteral("Path: relay\nEncoder: vp8\nFrames: 30 fps\nRound trip: 12 ms\n"
                             "Decode: 4 ms\nVideo buffer: 40 ms\nInput round trip: 18 ms\n"
                             "Dropped: 0\nClock offset: -250 ms\nReconnecting…"));
}

TEST(ScreenDiagnosticsOverlay, FollowsTheNotifierAndNamesItselfByItsText)
{
    ScreenValueNotifier<QVariantMap> diagnostics;
    ScreenDiagnosticsOverlay overlay(&diagnostics);
    EXPECT_EQ(overlay.objectName(), QStringLiteral("screen-diagnostics"));
    // The current value is shown on construction, before any change arrives.
    EXPECT_EQ(overlay.text(), kEmptyBlock);
    EXPECT_EQ(overlay.accessibleName(), kEmptyBlock);
    diagnostics.setValue({{"fps", 24}});
    EXPECT_TRUE(overlay.text().contains(QStringLiteral("\nFrames: 24 fps\n")));
    EXPECT_EQ(overlay.accessibleName(), overlay.text());
    // Without a source the text falls back to the dashes, and the old notifier's 25 no longer
    // reaches it.
    overlay.setSource(nullptr);
    diagnostics.setValue({{"fps", 25}});
    EXPECT_EQ(overlay.text(), kEmptyBlock);
}

} // namespace
} // namespace orvo
