/*
 * Builds the widget that fills the main window: a navigator whose root page comes from a builder
 * function, by default the sign-in gate, which is handed buildOrvoHome. The static build functions
 * set the default locale and the theme first, so the pages are created with both in place.
 */
#include "ui/root_view.h"

#include "ui/auth/orvo_auth_gate.h"
#include "ui/design/theme.h"
#include "ui/home/orvo_home.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLocale>

namespace orvo {

OrvoApplication::OrvoApplication(const HomeBuilder &buildHome, QWidget *parent)
    : QWidget(parent), m_navigator(new Navigator(this))
{
    setObjectName(QStringLiteral("root-view"));
    setWindowTitle(QStringLiteral("Orvo"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    m_navigator->setRoot(buildHome(m_navigator));
}

OrvoApplication *OrvoApplication::build(QWidget *parent)
{
    return build([](QWidget *navigator) { return new OrvoAuthGate(buildOrvoHome, navigator); },
                 parent);
}

OrvoApplication *OrvoApplication::build(const HomeBuilder &buildHome, QWidget *parent)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        design::applyDesignTheme(*application, design::buildOrvoDesignTheme());
    auto *root = new OrvoApplication(buildHome, parent);
    // With a parent, window() is the enclosing top-level widget and needs the title too; without
    // one it is root, titled in its constructor.
    if (QWidget *window = root->window(); window != root)
        window->setWindowTitle(QStringLiteral("Orvo"));
    return root;
}

} // namespace orvo
