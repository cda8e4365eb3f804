#pragma once

class QWidget;

// Control variants of the theme. The style sheet of buildOrvoDesignTheme draws each variant; a view
// picks one with setVariant instead of styling the control itself.
namespace orvo::design {

enum class Variant {
    filledButton,   // the main action: accent fill
    outlinedButton, // a secondary action with an outline border
    textButton,     // a quiet action in the muted colour
    iconButton,     // an icon alone, hover tint
    card,           // surface fill, outline border, radius 14
    panel,          // low-container fill, outline border, radius 14
    errorBox,       // an inline error message: dark red fill, red border, light red text
    dialog,         // the surface of a dialog
    destructiveButton, // an action that deletes for good: dark red fill, light text
};

const char *variantName(Variant variant);

// Sets the "variant" property and re-polishes the widget so that the sheet applies at once.
void setVariant(QWidget *widget, Variant variant);

} // namespace orvo::design
