#pragma once

#include "ui/chat/chat_metrics.h"

#include <QColor>

#include <cstdint>

// Sizes and state colours of the chat timeline, its rows, day pills, header, welcome and thinking
// row. The timeline's views name them here and never hold a literal pixel size or colour.
namespace orvo::chat::timeline {

// The list.
inline constexpr int paddingLeft = 24;
inline constexpr int paddingTop = 20;
inline constexpr int paddingRight = 24; // plus the activity card's reserve
inline constexpr int paddingBottom = 22;
inline constexpr int maxRowWidth = 850;
inline constexpr int rowGap = 14; // below every row
inline constexpr int historySpinnerSize = 20;
inline constexpr int historyItemHeight = 36;
inline constexpr int buildMargin = 600;      // rows this far outside the view are still built
inline constexpr int measureNowMargin = 240; // measured with the view: a quick scroll step
// Rows this far outside the view are measured ahead of the scroll, between frames, in slices of
// at most this much UI-thread time.
inline constexpr int measureAheadMargin = 1400;
inline constexpr int measureAheadSliceMicros = 3000;
inline constexpr int estimatedRowHeight = 72;

// Rows and bubbles.
inline constexpr int avatarSize = 28;
inline constexpr int avatarGap = 8;
inline constexpr int maxBubbleWidth = 610;
inline constexpr int maxBubbleWidthWithAttachments = 420;
inline constexpr int bubblePaddingX = 12;
inline constexpr int bubblePaddingY = 9;
inline constexpr int bubbleRadius = 16;
inline constexpr int bubbleTailRadius = 5;
inline constexpr double matchBorderWidth = 1.2;
inline constexpr int errorBorderWidth = 1;
inline constexpr double textSize = 13;
inline constexpr double textLineHeight = 1.45;
inline constexpr double systemLineSize = 10.5;
inline constexpr double authorSize = 10;
inline constexpr double contextLabelSize = 10;
inline constexpr double quoteSize = 11;
inline constexpr int quoteBarWidth = 3;
inline constexpr int quoteRadius = 4;
inline constexpr int quotePadding = 7;
inline constexpr int partGap = 5; // between the context label, quote and text
inline constexpr int textAttachmentGap = 7;
inline constexpr int timestampGap = 5;
inline constexpr double timestampSize = 9;
inline constexpr int ticksSize = 12;
inline constexpr int ticksGap = 4;
inline constexpr int attachmentHeight = 48;
inline constexpr int attachmentIconSize = 32;
inline constexpr int attachmentRadius = 9;
inline constexpr double attachmentNameSize = 13;
inline constexpr double attachmentDetailSize = 11;
inline constexpr int peerFooterMaxWidth = 560;
inline constexpr int peerFooterHeight = 24;
inline constexpr double peerFooterSize = 10;
inline constexpr int retryHeight = 30;
inline constexpr int cardWidth = 560;
inline constexpr int cardHeight = 96; // until the hosted card is measured
inline constexpr int chipsAbove = 4;  // reaction chips under the bubble
inline constexpr int chipsIndent = 3; // under a bot's bubble

// Day pills.
inline constexpr int pillAbove = 4;
inline constexpr int pillBelow = 14;
inline constexpr double pillTextSize = 11;
inline constexpr int pillPaddingX = 12;
inline constexpr int pillPaddingY = 4;
inline constexpr int stickyTopInset = 8;
inline constexpr int stickyHideMillis = 1500;
inline constexpr int stickyFadeMillis = 250;

// Scrolling.
inline constexpr int revealMillis = 180;
inline constexpr int findCorrectionMillis = 100;
inline constexpr int focusRevealMillis = 120;
inline constexpr double revealAlignment = 0.25;
inline constexpr double revealAlignmentFind = 0.45;
inline constexpr int findBarClearance = 26;

// Header, welcome and thinking row.
inline constexpr int headerAvatarOne = 38;
inline constexpr int headerAvatarMany = 42;
inline constexpr double headerPairShare = 0.64;
inline constexpr double headerPairDrop = 0.16;
inline constexpr double emptyAvatarIconShare = 0.42;
inline constexpr int welcomeCompactBelow = 140;
inline constexpr int welcomeAvatar = 50;
inline constexpr int welcomeAvatarCompact = 30;
inline constexpr int welcomeInset = 24;
inline constexpr int welcomeInsetCompact = 8;
inline constexpr int welcomeAvatarGap = 15;
inline constexpr int welcomeAvatarGapCompact = 7;
inline constexpr double welcomeTitleSize = 17;
inline constexpr double welcomeTitleSizeCompact = 14;
inline constexpr int welcomeNoteGap = 6;
inline constexpr double welcomeNoteSize = 11;
inline constexpr int welcomeNoteMaxWidth = 340;
inline constexpr int thinkingBelow = 6;
inline constexpr int thinkingBubbleWidth = 58;
inline constexpr int thinkingBubbleHeight = 34;
inline constexpr int dotDiameter = 5;
inline constexpr int dotGap = 4;
inline constexpr int thinkingCycleMillis = 900;

} // namespace orvo::chat::timeline

namespace orvo::chat::timeline::palette {

// State colours of the timeline (opaque ARGB).
inline constexpr std::uint32_t userBubble = 0xFF273A33;
inline constexpr std::uint32_t botBubble = 0xFF222328;
inline constexpr std::uint32_t errorBubble = 0xFF382723;
inline constexpr std::uint32_t errorBorder = 0xFF70483D;
inline constexpr std::uint32_t errorText = 0xFFF0D4CB;
inline constexpr std::uint32_t errorStatus = 0xFFFFA08A;
inline constexpr std::uint32_t bubbleText = 0xFFE9E7E3;
inline constexpr std::uint32_t userTimestamp = 0xFFAAC1B5;
inline constexpr std::uint32_t readTicks = 0xFF5AB0FF;
inline constexpr std::uint32_t otherTicks = 0xFFAAC1B5;
inline constexpr std::uint32_t quoteBar = 0xFF8A8B90;
inline constexpr std::uint32_t quoteFill = 0x14FFFFFF; // white at 8 percent
inline constexpr std::uint32_t link = 0xFF7FC7A8;
inline constexpr std::uint32_t findMatch = 0xFF57472B;
inline constexpr std::uint32_t findCurrentMatch = 0xFF75531F;
inline constexpr std::uint32_t findMatchText = 0xFFFFE1A2;
inline constexpr std::uint32_t pillFill = 0xFF1B1C20;
inline constexpr std::uint32_t pillBorder = 0xFF2B2C31;

using chat::palette::color;

} // namespace orvo::chat::timeline::palette
