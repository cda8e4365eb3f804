#pragma once

#include "ui/design/typography.h"

// Sizes and text styles of the context sidebar, its rows and its sheet, in logical pixels. The
// colours are roles of the palette; the opacities here are what the sidebar puts on them.
namespace orvo::design::metrics::sidebar {

// Sections and their lists.
inline constexpr int inset = 10;         // left and right inset of a section's column
inline constexpr int fieldGap = 8;       // below the search field
inline constexpr int captionHeight = 28; // "YOUR BOTS" with its count, "GROUP CHATS"
inline constexpr int choiceHeight = 36;  // a context choice
inline constexpr int choiceRadius = 9;
inline constexpr int choiceIcon = 16;
inline constexpr int choiceAvatar = 23;
inline constexpr int choiceGap = 10; // between the leading icon or avatar and the label
inline constexpr int choicePadding = 10;
inline constexpr double choiceSelectedFill = 0.12;
inline constexpr int headingTop = 14;
inline constexpr int headingBottom = 6;
inline constexpr int iconActionWidth = 32;
inline constexpr int iconActionHeight = 34;
inline constexpr int iconActionIcon = 16;
inline constexpr int searchIcon = 18;
inline constexpr int emptyTop = 24;

// Conversation and bot rows.
inline constexpr int rowHeight = 58;
inline constexpr int botRowHeight = 54;
inline constexpr int rowRadius = 10;
inline constexpr int rowPadding = 8;
inline constexpr int rowGap = 10;           // between the avatar and the texts
inline constexpr int rowLineGap = 3;        // between the title and the preview
inline constexpr int rowTrailingWidth = 52; // the time label and the options button
inline constexpr int conversationAvatar = 40;
inline constexpr int groupAvatarBox = 42;
inline constexpr int groupAvatar = 27;
inline constexpr int groupAvatarTop = 7;
inline constexpr int placeholderRadius = 20;
inline constexpr int placeholderIcon = 20;
inline constexpr int botRowAvatar = 38;
inline constexpr int muteIcon = 13;
inline constexpr int badgeGap = 5;
inline constexpr int pillHeight = 16;
inline constexpr int pillPadding = 5;
inline constexpr int optionsButton = 24;
inline constexpr int optionsIcon = 18;
inline constexpr int optionsFadeMillis = 100;

// Popup menus.
inline constexpr int popupItemHeight = 40;
inline constexpr int popupIcon = 17;
inline constexpr int popupPadding = 12;
inline constexpr int popupGap = 10;
inline constexpr int popupMinWidth = 200;

// The home panel.
inline constexpr int homePanelInset = 20;
inline constexpr int homePanelTitleGap = 16;
inline constexpr int homePanelTextGap = 20;

// The sheet of a narrow window.
inline constexpr int sheetWindowMargin = 16;
inline constexpr int sheetMaxWidth = 320;
inline constexpr double sheetHeightFraction = 0.82;
inline constexpr int sheetRadius = 14;

// Text styles (sizes in logical pixels, CSS weights).
inline constexpr TextStyle rowTitleSelected{12, 600, 0, 0, Role::text};
inline constexpr TextStyle rowTitle{12, 500, 0, 0, Role::quietText};
inline constexpr TextStyle rowPreview{10.5, 400, 0, 0, Role::muted};
inline constexpr TextStyle rowTime{9, 400, 0, 0, Role::muted};
inline constexpr TextStyle pillText{9, 700, 0, 0, Role::onAccent};
inline constexpr TextStyle choiceSelected{11, 600, 0, 0, Role::text};
inline constexpr TextStyle choice{11, 400, 0, 0, Role::muted};
inline constexpr TextStyle heading{9, 700, 1.1, 0, Role::muted};
inline constexpr TextStyle emptyList{11, 400, 0, 0, Role::muted};
inline constexpr TextStyle popupLabel{12, 400, 0, 0, Role::text};
inline constexpr TextStyle homePanelTitle{20, 600, 0, 0, Role::text};
inline constexpr TextStyle homePanelText{12, 400, 0, 1.5, Role::muted};

} // namespace orvo::design::metrics::sidebar
