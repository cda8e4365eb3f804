#include "ui/auth/orvo_auth_gate.h"

#include "ui/auth/sign_in_page.h"

#include <QBoxLayout>

namespace orvo {

OrvoAuthGate::OrvoAuthGate(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("orvo-auth-gate"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SignInPage(this));
}

} // namespace orvo
