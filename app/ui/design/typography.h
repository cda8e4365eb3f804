#pragma once

#include "ui/design/palette.h"

#include <QFont>

#include <optional>

class QWidget;

// The text styles of the theme. Sizes are logical pixels; weights are CSS weights (600 is
// semi-bold). Views take a style by role and never set a font size of their own.
namespace orvo::design {

inline constexpr const char *fontFamily = "Arial"; // resolves to Liberation Sans
inline constexpr const char *monospaceFamily = "Liberation Mono";

enum class TextRole {
    headlineLarge,
    headlineMedium,
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall,
    appBarTitle,
    buttonLabel, // filled and outlined buttons
    fieldHint,
    fieldLabel,     // the small bold label above a field
    pageHeading,    // "Welcome back" of the sign-in page
    brandCaption,   // the word mark under or beside the product mark
    brandStatement, // the large statement of the brand panel
    dialogTitle,
    monospaceSmall, // certificate text
    // The workspace chrome.
    topBarTitle,         // the title of a page's top bar
    topBarSubtitle,      // the muted line under it
    tabLabel,            // a tab of a bot's workspace
    bannerMessage,       // the sentence of the storage banner
    updateBannerMessage, // the sentence of the update banner
    sidebarSectionTitle, // the upper-case title row of a sidebar list
    accountInitial,      // the initial in the account badge
    accountMenuCaption,  // small lines of the account menu
    calmTitle,           // a calm page header
    calmSubtitle,        // the muted line under a calm header, calm counts and details
    calmSectionTitle,    // the title of a calm section card
    calmRowTitle,        // the title of a calm row
    calmRowSubtitle,     // the muted line under a calm row title
    calmMessage,         // a quiet message inside a calm section
    // Small workspace dialogs (group creator, delete confirmation).
    dialogText,        // the grey explanation under a dialog's title
    dialogRowTitle,    // the name in a dialog's list row
    dialogRowSubtitle, // the grey one-line description under it
    dialogNote,        // a short note in the accent colour
    // The live desktop's diagnostics overlay: small white figures.
    screenDiagnostics,
};

struct TextStyle {
    double size = 14;
    int weight = 400;
    double letterSpacing = 0;  // absolute, in logical pixels
    double lineHeight = 0;     // multiple of the size; 0 for the font's own
    std::optional<Role> color; // none: the surrounding text colour
    bool monospace = false;
};

TextStyle textStyle(TextRole role);
QFont font(const TextStyle &style);
inline QFont font(TextRole role)
{
    return font(textStyle(role));
}

// Gives `widget` the style's font and, when the style has one, its colour as the foreground.
void applyTextStyle(QWidget *widget, TextRole role);

} // namespace orvo::design
