/*
 * Builds a static page from one set of session inputs: the labels take their text once, so changed
 * inputs show only in a newly built page. All child widgets are parented to the page, which
 * belongs to `parent` or, when that is null, to the caller. Equal stretches above and below keep
 * the column centred vertically.
 */
#include "ui/home/placeholder_home.h"

#include "ui/design/controls.h"
#include "ui/design/metrics.h"
#include "ui/design/typography.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace orvo {

QWidget *buildPlaceholderHome(const OrvoHomeInputs &inputs, QWidget *parent)
{
    auto *home = new QWidget(parent);
    home->setObjectName(QStringLiteral("orvo-home-placeholder"));
    // A plain QWidget has no member for the key, so a dynamic property carries it.
    home->setProperty("homeKey", inputs.key);
    home->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(home);
    layout->setContentsMargins(
        design::metrics::signIn::pagePadding, design::metrics::signIn::pagePadding,
        design::metrics::signIn::pagePadding, design::metrics::signIn::pagePadding);
    layout->setSpacing(design::metrics::signIn::fieldGap);
    layout->addStretch(1);
    auto *who = new QLabel(QStringLiteral("Signed in as %1").arg(inputs.username), home);
    who->setObjectName(QStringLiteral("orvo-home-username"));
    // QLabel guesses the format by default; plain text shows a name containing markup literally.
    who->setTextFormat(Qt::PlainText);
    design::applyTextStyle(who, design::TextRole::headlineSmall);
    layout->addWidget(who, 0, Qt::AlignHCenter);
    auto *server = new QLabel(inputs.settings.baseUrl, home);
    server->setTextFormat(Qt::PlainText);
    design::applyTextStyle(server, design::TextRole::bodySmall);
    layout->addWidget(server, 0, Qt::AlignHCenter);
    if (inputs.sessionNotice) {
        auto *notice = new QLabel(*inputs.sessionNotice, home);
        notice->setObjectName(QStringLiteral("orvo-home-session-notice"));
        notice->setWordWrap(true);
        design::setVariant(notice, design::Variant::errorBox);
        layout->addWidget(notice, 0, Qt::AlignHCenter);
    }
    auto *signOut = new QPushButton(QStringLiteral("Sign out"), home);
    signOut->setObjectName(QStringLiteral("orvo-home-sign-out"));
    design::setVariant(signOut, design::Variant::outlinedButton);
    // With the page as context object, the connection ends when the page is destroyed. The
    // callback is copied, so `inputs` need not outlive this call.
    QObject::connect(signOut, &QPushButton::clicked, home, inputs.onSignOut);
    layout->addWidget(signOut, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return home;
}

} // namespace orvo
