#pragma once

// Sizes and tints of the home workspace's frame and chrome, in logical pixels. The colours
// themselves are roles of the palette; the tints here are the opacities the chrome puts on them.
namespace orvo::design::metrics::frame {

// Columns.
inline constexpr int railWidth = 68;
inline constexpr int handleWidth = 12;
inline constexpr int pageMinWidth = 320;
inline constexpr int sidebarWindowMin = 640; // below this window width there is no sidebar
inline constexpr int sidebarMin = 240;
inline constexpr int sidebarMax = 480;
inline constexpr int sidebarStep = 16; // one arrow-key step of the resize handle
inline constexpr int handleAnimationMillis = 100;
inline constexpr double handleActiveOpacity = 0.75;
inline constexpr int handleActiveLine = 2;

// The voice call card over the page area.
inline constexpr int callCardInset = 12;
inline constexpr int callCardTopDirect = 44;
inline constexpr int callCardTopGroup = 76;
inline constexpr int callCardTopOther = 68;

// Top bar.
inline constexpr int topBarMinHeight = 66;
inline constexpr int topBarInset = 20;
inline constexpr int topBarLeadingGap = 10;
inline constexpr int topBarTrailingGap = 8;
inline constexpr int topBarPresenceGap = 2;
inline constexpr int topBarSubtitleGap = 3;
inline constexpr int topBarNarrowWidth = 360; // times the text scale
inline constexpr int topBarNarrowGap = 6;
inline constexpr int topBarNarrowInset = 8;
inline constexpr int headerAvatarSize = 38;
inline constexpr int computerReadyDot = 7;
inline constexpr int actionIconSize = 20;

// Tabs of a bot's workspace.
inline constexpr int tabBarHeight = 44;
inline constexpr int tabLine = 2;
inline constexpr int tabPadding = 14;

// Banners.
inline constexpr int bannerPaddingHorizontal = 16;
inline constexpr int bannerPaddingVertical = 6;
inline constexpr int bannerGap = 10;
inline constexpr double storageBannerFill = 0.12;
inline constexpr double storageBannerBorder = 0.35;
inline constexpr double updateBannerFill = 0.10;

// Rail and account footer.
inline constexpr int markSize = 34;
inline constexpr int railButtonSize = 44;
inline constexpr int railGap = 6;
inline constexpr int railIconSize = 22;
inline constexpr double railSelectedFill = 0.13;
inline constexpr double railPressedOverlay = 0.17;
inline constexpr double railHoverOverlay = 0.09;
inline constexpr int footerHeight = 58;
inline constexpr int footerAvatar = 28;
inline constexpr int footerAvatarRadius = 8;
inline constexpr double footerAvatarFill = 0.16;
inline constexpr int menuMinWidth = 220;
inline constexpr int menuMaxWidth = 270;
inline constexpr int menuBadgeRadius = 15;
inline constexpr int menuStorageWidth = 200;
inline constexpr int menuStorageBar = 3;
inline constexpr int menuPadding = 10;

// Calm views.
inline constexpr int calmRadius = 14;
inline constexpr int calmHeaderSubtitleGap = 8;
inline constexpr int calmHeaderTrailingGap = 12;
inline constexpr int calmHeaderBottom = 28;
inline constexpr int calmSectionInset = 20;
inline constexpr int calmSectionTitleTop = 16;
inline constexpr int calmSectionDot = 7;
inline constexpr int calmSectionDotGap = 10;
inline constexpr int calmSectionBottom = 8;
inline constexpr double calmAttentionBorder = 0.35;
inline constexpr int calmRowInsetHorizontal = 20;
inline constexpr int calmRowInsetVertical = 16;
inline constexpr int calmRowSubtitleGap = 5;
inline constexpr int calmRowDetailGap = 8;
inline constexpr int calmMessageInset = 20;
inline constexpr int calmMessageTop = 4;
inline constexpr int calmMessageBottom = 16;
inline constexpr int calmPagePadding = 32;
inline constexpr int sidebarHeaderLeft = 15;
inline constexpr int sidebarHeaderTop = 17;
inline constexpr int sidebarHeaderRight = 10;
inline constexpr int sidebarHeaderBottom = 10;

} // namespace orvo::design::metrics::frame
