/*
 * Builds the search field of a sidebar section and gives the icon buttons inside a line edit an
 * accessible name.
 */
#include "ui/home/sidebar/sidebar_fields.h"

#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/home/sidebar/sidebar_metrics.h"

#include <QLineEdit>
#include <QToolButton>

namespace orvo {

void nameLineEditIcons(QLineEdit *field, const QString &name)
{
    // Buttons with a name keep it, so a repeated call names just the ones added since.
    for (QToolButton *button : field->findChildren<QToolButton *>())
        if (button->accessibleName().isEmpty())
            button->setAccessibleName(name);
}

QLineEdit *sidebarSearchField(const QString &key, const QString &hint, QWidget *parent)
{
    namespace sbm = design::metrics::sidebar;
    auto *field = new QLineEdit(parent);
    field->setObjectName(key);
    field->setPlaceholderText(hint);
    field->setAccessibleName(hint);
    field->addAction(design::icon(u"search", design::color(design::Role::muted), sbm::searchIcon),
                     QLineEdit::LeadingPosition);
    // Has to follow addAction, which creates the button to be named.
    nameLineEditIcons(field, hint);
    return field;
}

} // namespace orvo
