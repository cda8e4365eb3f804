#pragma once

#include <QColor>

#include <cstdint>

// Sizes and state colours of the chat panel. The panel's views name them here and never hold a
// literal pixel size or colour; what every feature shares stays in ui/design.
namespace orvo::chat::metrics {

// Panel layout.
inline constexpr int activityCardReserve = 324; // room kept right of the timeline for the card
inline constexpr int activityCardMinChatWidth = 1000;
inline constexpr int rowPadding = 12;      // notices, the sync row and the draft error row
inline constexpr int sectionGap = 8;       // between stacked rows of the panel
inline constexpr int composerPadding = 16; // around the composer block
inline constexpr int findBarTop = 10;
inline constexpr int findBarBottom = 8;
inline constexpr int findBarRight = 18;
inline constexpr int findBarMaxWidth = 348;
inline constexpr int cardTop = 12;
inline constexpr int cardRight = 14;

// Composer.
inline constexpr int maxPendingFiles = 8;
inline constexpr int maxFileNameUnits = 255;
inline constexpr std::int64_t maxFileBytes = 10'485'760;
inline constexpr int composerMinLines = 1;
inline constexpr int composerMaxLines = 5;
inline constexpr int chipGap = 6;
inline constexpr int chipNameMaxWidth = 180;
inline constexpr int sendButtonSize = 40;
inline constexpr int hintTextSize = 11;

// Question prompt.
inline constexpr int promptMaxRowWidth = 850;
inline constexpr int promptSidePadding = 24;
inline constexpr int promptMaxWidth = 610;
inline constexpr int promptAvatarSize = 28;
inline constexpr int promptAvatarGap = 8;
inline constexpr int promptMinHeight = 190;
inline constexpr int promptMaxHeight = 290;
inline constexpr double promptScreenShare = 0.42;
inline constexpr int promptWideWidth = 420; // from here the field and the button share a row
inline constexpr int optionGap = 5;
inline constexpr int optionFadeMillis = 200;
inline constexpr int replyFieldMaxLines = 2;

// Run notice: from this width the close button stays in the text's row.
inline constexpr int runNoticeWideWidth = 520;

// Transient notice.
inline constexpr int toastMillis = 3000;
// A reaction that could not be removed is told a little longer.
inline constexpr int reactionNoticeMillis = 4000;

} // namespace orvo::chat::metrics

namespace orvo::chat::palette {

// State colours of the chat views, by what they mark (opaque ARGB).
inline constexpr std::uint32_t failedFile = 0xFFFF9C88;  // failed chip border and icon, errors
inline constexpr std::uint32_t quietBorder = 0xFF2B2C31; // chip and unselected option border
inline constexpr std::uint32_t stopButton = 0xFF35363B;  // send button in stop or sending mode
inline constexpr std::uint32_t warningFill = 0xFF382723; // run notice needing review
inline constexpr std::uint32_t warningBorder = 0xFF70483D;
inline constexpr std::uint32_t infoFill = 0xFF30241F; // run notice, information
inline constexpr std::uint32_t infoBorder = 0xFF644233;
inline constexpr std::uint32_t selectedOptionFill = 0xFF2B3831;

inline QColor color(std::uint32_t argb)
{
    return QColor::fromRgba(argb);
}

} // namespace orvo::chat::palette
