/*
 * Gives each text role its measurements and colour and applies them to widgets. textStyle looks up
 * the plain values, font turns them into a QFont, and applyTextStyle sets that font and, where the
 * style has one, the colour on a widget. The line height stays behind in TextStyle, since QFont
 * has no such attribute, so code that lays out lines has to read it there.
 */
#include "ui/design/typography.h"

#include <QWidget>

namespace orvo::design {
namespace {

// The defaults let a row in the table stop after the last value it needs. For example, style(13,
// 400, 0, 1.5, Role::muted) is 13 pixels, regular weight, no extra spacing, lines of 19.5 pixels
// and muted text.
constexpr TextStyle style(double size, int weight, double letterSpacing = 0, double lineHeight = 0,
                          std::optional<Role> colour = std::nullopt, bool monospace = false)
{
    return TextStyle{size, weight, letterSpacing, lineHeight, colour, monospace};
}

} // namespace

TextStyle textStyle(TextRole role)
{
    // There is no default case, so a compiler that checks enum switches can point out a role added
    // without a style.
    switch (role) {
    case TextRole::headlineLarge:
    case TextRole::headlineMedium:
        return style(28, 600, -0.7, 1.2);
    case TextRole::headlineSmall:
        return style(22, 600, -0.4);
    case TextRole::titleLarge:
    case TextRole::appBarTitle:
    case TextRole::dialogTitle:
        return style(18, 600);
    case TextRole::titleMedium:
        return style(15, 600, 0, 1.4);
    case TextRole::titleSmall:
        return style(14, 600);
    case TextRole::bodyLarge:
    case TextRole::bodyMedium:
        return style(14, 400, 0, 1.5);
    case TextRole::bodySmall:
        return style(13, 400, 0, 1.5, Role::muted);
    case TextRole::labelLarge:
    case TextRole::buttonLabel:
        return style(13, 600);
    case TextRole::labelMedium:
    case TextRole::labelSmall:
        return style(12, 400, 0, 1.5, Role::muted);
    case TextRole::fieldHint:
        return style(13, 400, 0, 0, Role::muted);
    case TextRole::fieldLabel:
        return style(12, 700);
    case TextRole::pageHeading:
        return style(30, 700, -0.7, 1.2);
    case TextRole::brandCaption:
        return style(13, 700, 2.0, 0, Role::accent);
    case TextRole::brandStatement:
        return style(34, 700, -0.9, 1.15);
    case TextRole::monospaceSmall:
        return style(10, 400, 0, 0, std::nullopt, true);
    case TextRole::topBarTitle:
        return style(14, 600);
    case TextRole::topBarSubtitle:
        return style(11, 400, 0, 0, Role::muted);
    case TextRole::tabLabel:
        return style(11, 400);
    case TextRole::bannerMessage:
        return style(12, 400, 0, 0, Role::text);
    case TextRole::updateBannerMessage:
        return style(13, 400, 0, 0, Role::text);
    case TextRole::sidebarSectionTitle:
        return style(9, 700, 1.15, 0, Role::muted);
    case TextRole::accountInitial:
        return style(13, 700, 0, 0, Role::accent);
    case TextRole::accountMenuCaption:
        return style(11, 400, 0, 0, Role::muted);
    case TextRole::calmTitle:
        return style(28, 600);
    case TextRole::calmSubtitle:
        return style(13, 400, 0, 0, Role::muted);
    case TextRole::calmSectionTitle:
        return style(15, 600);
    case TextRole::calmRowTitle:
        return style(14, 500);
    case TextRole::calmRowSubtitle:
        return style(12, 400, 0, 0, Role::muted);
    case TextRole::calmMessage:
        return style(13, 400, 0, 1.5, Role::muted);
    case TextRole::dialogText:
        return style(12, 400, 0, 1.45, Role::muted);
    case TextRole::dialogRowTitle:
        return style(13, 500);
    case TextRole::dialogRowSubtitle:
        return style(11, 400, 0, 0, Role::muted);
    case TextRole::dialogNote:
        return style(12, 400, 0, 0, Role::accent);
    case TextRole::screenDiagnostics:
        return style(11, 400, 0, 0, Role::screenDiagnosticsText);
    }
    // Reached only by a value that is not a named role. It gets the struct's defaults: 14 pixels
    // at weight 400.
    return {};
}

QFont font(const TextStyle &style)
{
    QFont result(QString::fromLatin1(style.monospace ? monospaceFamily : fontFamily));
    // If the monospace family is not installed, the hint steers Qt towards another fixed-width
    // font.
    if (style.monospace)
        result.setStyleHint(QFont::TypeWriter);
    // setPixelSize takes an int, so a fractional size is rounded to the nearest pixel.
    result.setPixelSize(qRound(style.size));
    // Qt 6 counts font weights on the same scale as CSS, so 600 converts directly to semi-bold.
    result.setWeight(static_cast<QFont::Weight>(style.weight));
    if (style.letterSpacing != 0)
        result.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    return result;
}

void applyTextStyle(QWidget *widget, TextRole role)
{
    const TextStyle style = textStyle(role);
    widget->setFont(font(style));
    // A style without a colour leaves the palette alone. Applying one after a coloured style
    // therefore keeps the earlier colour.
    if (style.color) {
        QPalette palette = widget->palette();
        // Labels draw with WindowText and input widgets with Text, so both are set to make the
        // style work on either.
        palette.setColor(QPalette::WindowText, color(*style.color));
        palette.setColor(QPalette::Text, color(*style.color));
        widget->setPalette(palette);
    }
}

} // namespace orvo::design
