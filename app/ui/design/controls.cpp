/*
 * Tags a widget with its variant's name in a dynamic property that style sheet selectors can
 * match.
 */
#include "ui/design/controls.h"

#include <QStyle>
#include <QWidget>

namespace orvo::design {

const char *variantName(Variant variant)
{
    switch (variant) {
    case Variant::filledButton:
        return "filled";
    case Variant::outlinedButton:
        return "outlined";
    case Variant::textButton:
        return "text";
    case Variant::iconButton:
        return "icon";
    case Variant::card:
        return "card";
    case Variant::panel:
        return "panel";
    case Variant::errorBox:
        return "error-box";
    case Variant::dialog:
        return "dialog";
    case Variant::destructiveButton:
        return "destructive";
    }
    return "";
}

void setVariant(QWidget *widget, Variant variant)
{
    widget->setProperty("variant", QString::fromLatin1(variantName(variant)));
    // A custom QWidget subclass draws no style sheet background without this attribute, so these
    // container variants would miss their fill.
    if (variant == Variant::card || variant == Variant::panel || variant == Variant::errorBox ||
        variant == Variant::dialog)
        widget->setAttribute(Qt::WA_StyledBackground, true);
    // Qt does not match property selectors again when a dynamic property changes; the new value
    // counts only after re-polishing.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace orvo::design
