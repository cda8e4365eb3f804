#pragma once

// Sizes in logical pixels that the views rely on. A view never holds a literal pixel size; it
// names one here.
namespace orvo::design::metrics {

// Shapes shared by every view.
inline constexpr int minTapSize = 44;      // every button is at least this wide and tall
inline constexpr int controlRadius = 10;   // buttons and text fields
inline constexpr int containerRadius = 14; // cards, dialogs, snack bars, bottom sheets
inline constexpr int borderWidth = 1;      // cards, dialogs, fields, outlined buttons
inline constexpr double focusedBorderWidth = 1.4;
inline constexpr int dividerThickness = 1;
inline constexpr int fieldPaddingVertical = 11;
inline constexpr int fieldPaddingHorizontal = 14;
inline constexpr int buttonPaddingHorizontal = 18;
// A segment of a tab switch shares a narrow sidebar with its siblings.
inline constexpr int segmentPaddingHorizontal = 4;
inline constexpr int smallSpinnerSize = 18; // a progress indicator inside a button
inline constexpr int pageSpinnerSize = 36;  // a page that only waits
inline constexpr int spinnerStroke = 3;
inline constexpr int iconSize = 20;
inline constexpr int thinProgressHeight = 2; // the busy bar under a header or an item

// The sign-in page.
namespace signIn {
inline constexpr int wideBreakpoint = 900; // from this width the brand panel stands beside the form
inline constexpr int pageMaxWidth = 1280;
inline constexpr int formMaxWidth = 410;
inline constexpr int pagePadding = 24;
inline constexpr int panelFormGap = 32;
inline constexpr int markSize = 56;
inline constexpr int brandMarkSize = 40;
inline constexpr int brandPanelPadding = 40;
inline constexpr int headingGap = 8;  // between heading and subtitle
inline constexpr int sectionGap = 28; // between the subtitle and the first field
inline constexpr int labelGap = 6;    // between a field label and its field
inline constexpr int fieldGap = 16;
inline constexpr int buttonGap = 10;
inline constexpr int messagePadding = 12;
} // namespace signIn

// The server settings dialog.
namespace serverSettings {
inline constexpr int contentWidth = 480;
inline constexpr int padding = 24;
inline constexpr int gap = 12;
inline constexpr int caMinLines = 3;
inline constexpr int caMaxLines = 6;
} // namespace serverSettings

// The saved-send review dialog.
namespace savedSendReview {
inline constexpr int width = 560;
inline constexpr int padding = 24;
inline constexpr int gap = 12;
inline constexpr int buttonGap = 10;
} // namespace savedSendReview

} // namespace orvo::design::metrics
