#pragma once

#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;

namespace orvo::design {

// The one visual theme of the program (dark). Every view draws with this palette and style sheet;
// variants of controls are chosen with the "variant" property (see setVariant).
struct DesignTheme {
    QString styleName; // the widget style underneath the sheet
    QPalette palette;
    QFont font;
    QString styleSheet;
};

DesignTheme buildOrvoDesignTheme();

// Installs `theme` on the application: style, palette, font and style sheet.
void applyDesignTheme(QApplication &application, const DesignTheme &theme);

} // namespace orvo::design
