/*
 * Builds the look of the whole program and installs it on the QApplication. buildPalette and
 * buildStyleSheet both take their colours by Role from the shared palette functions, so widgets
 * drawn from the QPalette and those drawn from the sheet agree. buildOrvoDesignTheme gathers these
 * two, a style name and a font into a DesignTheme without touching the application, and
 * applyDesignTheme then installs that value. The sheet picks button and container looks through
 * the "variant" property, and several of its rules depend on the order in which they are appended.
 */
#include "ui/design/theme.h"

#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <cmath>

namespace orvo::design {
namespace {

// Fills the roles for all three colour groups first and then replaces the disabled text colours,
// so a disabled control differs in its text while its surfaces keep their colours.
QPalette buildPalette()
{
    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole role, Role colour) {
        palette.setColor(QPalette::All, role, color(colour));
    };
    set(QPalette::Window, Role::background);
    set(QPalette::WindowText, Role::text);
    set(QPalette::Base, Role::raisedSurface);
    set(QPalette::AlternateBase, Role::lowContainer);
    set(QPalette::Text, Role::text);
    set(QPalette::PlaceholderText, Role::muted);
    set(QPalette::Button, Role::surface);
    set(QPalette::ButtonText, Role::text);
    set(QPalette::Highlight, Role::accent);
    set(QPalette::HighlightedText, Role::onAccent);
    set(QPalette::ToolTipBase, Role::raisedSurface);
    set(QPalette::ToolTipText, Role::text);
    set(QPalette::Link, Role::accent);
    set(QPalette::LinkVisited, Role::accent);
    set(QPalette::BrightText, Role::error);
    set(QPalette::Light, Role::raisedSurface);
    set(QPalette::Midlight, Role::raisedSurface);
    set(QPalette::Mid, Role::outline);
    set(QPalette::Dark, Role::lowContainer);
    set(QPalette::Shadow, Role::background);
    // QPalette::All writes the Disabled group too, so these overrides have to follow the calls
    // above. Made earlier, they would be overwritten by the full-strength colours.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, color(Role::text, 0.38));
    // Faded from muted instead of text, so that a disabled placeholder still reads fainter than
    // disabled input.
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, color(Role::muted, 0.38));
    return palette;
}

// Appends the rules as one string. Qt style sheets settle a conflict by specificity first and then
// by position, and a pseudo-state such as :hover weighs as much as an attribute such as
// [variant="filled"]. Moving a rule can therefore change which one wins.
QString buildStyleSheet()
{
    using namespace metrics;
    // The sheet's borders are whole pixels, so a fractional width is rounded up: 1.5 would give 2.
    // The focus rule below uses this same number for its padding.
    const int focused = static_cast<int>(std::ceil(focusedBorderWidth));
    const auto c = [](Role role, double opacity = 1.0) { return cssColor(role, opacity); };
    // Derived from the accent, so a changed accent carries its hover and pressed shades along.
    // lighter(108) raises the brightness by 8 percent and darker(110) divides it by 1.1.
    const QString accentHover = cssColor(color(Role::accent).lighter(108));
    const QString accentPressed = cssColor(color(Role::accent).darker(110));

    QString sheet;
    // The two-string arg fills %1 and %2 in one pass, and each later arg fills the lowest marker
    // still left. The calls must therefore follow the numbering of the markers, here and in the
    // rules below.
    sheet +=
        QStringLiteral(
            "QToolTip { color: %1; background-color: %2; border: %3px solid %4; padding: 4px; }\n")
            .arg(c(Role::text), c(Role::raisedSurface))
            .arg(borderWidth)
            .arg(c(Role::outline));

    // Buttons: outlined unless a variant says otherwise.
    sheet +=
        QStringLiteral("QPushButton { min-height: %1px; min-width: %1px; border-radius: %2px; "
                       "padding: 0px %3px; font-family: \"%4\"; font-size: %5px; font-weight: %6; "
                       "color: %7; background-color: transparent; border: %8px solid %9; }\n")
            .arg(minTapSize - 2 * borderWidth)
            .arg(controlRadius)
            .arg(buttonPaddingHorizontal)
            .arg(QString::fromLatin1(fontFamily))
            .arg(textStyle(TextRole::buttonLabel).size)
            .arg(textStyle(TextRole::buttonLabel).weight)
            .arg(c(Role::text))
            .arg(borderWidth)
            .arg(c(Role::outline));
    sheet +=
        QStringLiteral("QPushButton:hover { background-color: %1; }\n").arg(c(Role::text, 0.05));
    // A button held down is usually hovered as well and matches both rules. They weigh the same,
    // so this one has to come after the hover rule to show.
    sheet +=
        QStringLiteral("QPushButton:pressed { background-color: %1; }\n").arg(c(Role::text, 0.10));
    sheet += QStringLiteral("QPushButton:disabled { color: %1; border-color: %2; }\n")
                 .arg(c(Role::text, 0.38), c(Role::outline, 0.6));

    // Lifts the square minimum width of the plain button, so a segment can be as narrow as its
    // label and padding.
    sheet +=
        QStringLiteral("QPushButton[variant=\"segment\"] { padding: 0px %1px; min-width: 0px; }\n")
            .arg(segmentPaddingHorizontal);
    // Without a border the minimum height is the full tap size. The outlined button subtracts its
    // two borders instead: with a tap size of 48 and a border of 1, it asks for 46 and also ends
    // up 48 high.
    sheet += QStringLiteral(
                 "QPushButton[variant=\"filled\"] { background-color: %1; color: %2; border: none; "
                 "min-height: %3px; }\n")
                 .arg(c(Role::accent), c(Role::onAccent))
                 .arg(minTapSize);
    // The filled rule above weighs as much as the plain hover rule and comes later, so it would
    // keep the accent under the pointer. This variant needs hover and pressed rules of its own.
    sheet += QStringLiteral("QPushButton[variant=\"filled\"]:hover { background-color: %1; }\n")
                 .arg(accentHover);
    sheet += QStringLiteral("QPushButton[variant=\"filled\"]:pressed { background-color: %1; }\n")
                 .arg(accentPressed);
    // The plain disabled rule sets no background, so the fill is replaced here together with the
    // label colour.
    sheet += QStringLiteral(
                 "QPushButton[variant=\"filled\"]:disabled { background-color: %1; color: %2; }\n")
                 .arg(c(Role::text, 0.12), c(Role::text, 0.38));

    sheet += QStringLiteral("QPushButton[variant=\"destructive\"] { background-color: %1; color: "
                            "%2; border: none; min-height: %3px; }\n")
                 .arg(c(Role::destructiveFill), c(Role::text))
                 .arg(minTapSize);

    sheet += QStringLiteral("QPushButton[variant=\"text\"] { background-color: transparent; color: "
                            "%1; border: none; "
                            "min-height: %2px; padding: 0px 12px; }\n")
                 .arg(c(Role::muted))
                 .arg(minTapSize);
    sheet += QStringLiteral("QPushButton[variant=\"text\"]:hover { background-color: %1; }\n")
                 .arg(c(Role::textButtonOverlay, 0.08));
    sheet += QStringLiteral("QPushButton[variant=\"text\"]:pressed { background-color: %1; }\n")
                 .arg(c(Role::textButtonOverlay, 0.12));
    sheet += QStringLiteral("QPushButton[variant=\"text\"]:disabled { color: %1; }\n")
                 .arg(c(Role::muted, 0.38));

    // QToolButton is named as well because the base button rules reach QPushButton alone. One arg
    // call replaces both places where %2 stands, which keeps the button's minimum size square.
    sheet +=
        QStringLiteral(
            "QPushButton[variant=\"icon\"], QToolButton[variant=\"icon\"] { background-color: "
            "transparent; border: none; border-radius: %1px; min-width: %2px; min-height: %2px; "
            "padding: 0px; color: %3; }\n")
            .arg(controlRadius)
            .arg(minTapSize)
            .arg(c(Role::muted));
    sheet +=
        QStringLiteral("QPushButton[variant=\"icon\"]:hover, QToolButton[variant=\"icon\"]:hover { "
                       "background-color: %1; }\n")
            .arg(c(Role::iconButtonHover));

    // Filled text fields with an outline that turns accent on focus.
    sheet +=
        QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit { background-color: %1; color: %2; "
                       "border: %3px solid %4; border-radius: %5px; padding: %6px %7px; "
                       "selection-background-color: %8; selection-color: %9; }\n")
            .arg(c(Role::raisedSurface), c(Role::text))
            .arg(borderWidth)
            .arg(c(Role::outline))
            .arg(controlRadius)
            .arg(fieldPaddingVertical)
            .arg(fieldPaddingHorizontal)
            .arg(c(Role::accent), c(Role::onAccent));
    // Hidden text shows one bullet (U+2022) per character.
    sheet += QStringLiteral("QLineEdit { lineedit-password-character: 8226; }\n");
    // The padding gives up what the border gains, so the text does not move when the field takes
    // focus. With a border of 1, a focused border of 2 and a padding of 10, the padding becomes 9
    // and the sum stays 11.
    sheet += QStringLiteral(
                 "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: %1px solid %2; "
                 "padding: %3px %4px; }\n")
                 .arg(focused)
                 .arg(c(Role::accent))
                 .arg(fieldPaddingVertical - (focused - borderWidth))
                 .arg(fieldPaddingHorizontal - (focused - borderWidth));
    sheet += QStringLiteral("QLineEdit:disabled, QPlainTextEdit:disabled { color: %1; }\n")
                 .arg(c(Role::text, 0.38));

    // Containers.
    sheet += QStringLiteral("*[variant=\"card\"] { background-color: %1; border: %2px solid %3; "
                            "border-radius: %4px; }\n")
                 .arg(c(Role::surface))
                 .arg(borderWidth)
                 .arg(c(Role::outline))
                 .arg(containerRadius);
    // The universal selector lets a widget of any class take the container look through its
    // property alone.
    sheet += QStringLiteral("*[variant=\"panel\"] { background-color: %1; border: %2px solid %3; "
                            "border-radius: %4px; }\n")
                 .arg(c(Role::lowContainer))
                 .arg(borderWidth)
                 .arg(c(Role::outline))
                 .arg(containerRadius);
    sheet +=
        QStringLiteral("*[variant=\"error-box\"] { background-color: %1; border: %2px solid %3; "
                       "border-radius: %4px; color: %5; padding: %6px; }\n")
            .arg(c(Role::errorBoxFill))
            .arg(borderWidth)
            .arg(c(Role::error))
            .arg(controlRadius)
            .arg(c(Role::errorBoxText))
            .arg(signIn::messagePadding);
    sheet += QStringLiteral("QDialog, *[variant=\"dialog\"] { background-color: %1; }\n")
                 .arg(c(Role::surface));
    // The second selector reaches the content widget, which is the child of the scroll area's
    // viewport, so that what lies behind the scroll area shows through.
    sheet += QStringLiteral("QScrollArea { background: transparent; border: none; }\n"
                            "QScrollArea > QWidget > QWidget { background: transparent; }\n");
    // The margin leaves 8 of the 10 pixels to the handle, and a radius of 4 rounds its ends fully.
    // Zero-height line controls remove the arrow buttons.
    sheet +=
        QStringLiteral(
            "QScrollBar:vertical { background: transparent; width: 10px; margin: 0px; }\n"
            "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px; "
            "margin: 1px; }\n"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }\n"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }\n")
            .arg(c(Role::outline));
    sheet += QStringLiteral(
                 "QMenu { background-color: %1; color: %2; border: %3px solid %4; padding: 4px; }\n"
                 "QMenu::item { padding: 8px 16px; border-radius: 6px; }\n"
                 "QMenu::item:selected { background-color: %5; }\n")
                 .arg(c(Role::surface), c(Role::text))
                 .arg(borderWidth)
                 .arg(c(Role::outline), c(Role::raisedSurface));
    return sheet;
}

} // namespace

DesignTheme buildOrvoDesignTheme()
{
    DesignTheme theme;
    // Fusion draws its controls from the palette on each platform, where a native style may ignore
    // palette colours.
    theme.styleName = QStringLiteral("Fusion");
    theme.palette = buildPalette();
    // The font of widgets that are given no text style of their own.
    theme.font = font(TextRole::bodyMedium);
    theme.styleSheet = buildStyleSheet();
    return theme;
}

// The style goes first because setting a style can put the application's palette back to a
// default, which would undo a palette set earlier.
void applyDesignTheme(QApplication &application, const DesignTheme &theme)
{
    // The factory returns null for a style name it does not know. The current style then stays and
    // the rest of the theme is still applied. The application takes ownership of the new style.
    if (QStyle *style = QStyleFactory::create(theme.styleName))
        QApplication::setStyle(style);
    QApplication::setPalette(theme.palette);
    QApplication::setFont(theme.font);
    application.setStyleSheet(theme.styleSheet);
}

} // namespace orvo::design
