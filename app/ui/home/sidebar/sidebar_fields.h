#pragma once

#include <QString>

class QLineEdit;
class QWidget;

namespace orvo {

// A line edit draws each of its actions as a button of its own, which does not read the action's
// text as its accessible name: the buttons not named yet are given `name`.
void nameLineEditIcons(QLineEdit *field, const QString &name);

// The search field of a sidebar section: the hint, named by it, with a search icon before it.
QLineEdit *sidebarSearchField(const QString &key, const QString &hint, QWidget *parent);

} // namespace orvo
