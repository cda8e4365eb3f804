/*
 * Shows a strip saying that an update is ready, with a Later and a Restart button. The constructor
 * builds the widgets without a message or restart caption; setInputs fills those in and sets which
 * buttons respond, so it has to run before the strip is useful. Clicks only call the stored
 * callbacks: the strip neither hides itself nor restarts anything.
 */
#include "ui/home/frame/client_update_banner.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/frame/frame_metrics.h"
#include "ui/home/frame/frame_paint.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace orvo {
namespace {
namespace m = design::metrics::frame;
} // namespace

ClientUpdateReadyBanner::ClientUpdateReadyBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("client-update-ready-banner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(m::bannerPaddingHorizontal, m::bannerPaddingVertical,
                            m::bannerPaddingHorizontal, m::bannerPaddingVertical);
    row->setSpacing(m::bannerGap);
    auto *icon = new QLabel(this);
    icon->setFont(design::iconFont(design::metrics::iconSize));
    icon->setText(design::iconGlyph(u"system_update"));
    frame_paint::setForeground(icon, design::color(design::Role::accent));
    row->addWidget(icon);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("client-update-message"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true); // two lines at most: the sentence is short
    design::applyTextStyle(m_message, design::TextRole::updateBannerMessage);
    row->addWidget(m_message, 1);
    m_later = new QPushButton(QStringLiteral("Later"), this);
    m_later->setObjectName(QStringLiteral("client-update-later"));
    design::setVariant(m_later, design::Variant::textButton);
    // Reads m_inputs when clicked, so one connection serves whichever callback setInputs stored
    // last; an empty one is skipped.
    connect(m_later, &QPushButton::clicked, this, [this] {
        if (m_inputs.onLater)
            m_inputs.onLater();
    });
    row->addWidget(m_later);
    m_restart = new QPushButton(this);
    m_restart->setObjectName(QStringLiteral("client-update-restart"));
    design::setVariant(m_restart, design::Variant::filledButton);
    connect(m_restart, &QPushButton::clicked, this, [this] {
        if (m_inputs.onRestart)
            m_inputs.onRestart();
    });
    row->addWidget(m_restart);
}

// Version 1.4.0 with build 87 reads: Orvo 1.4.0 (build 87) is ready. Restart to finish updating.
QString ClientUpdateReadyBanner::message(const QString &version, std::int64_t build)
{
    return QStringLiteral("Orvo %1 (build %2) is ready. Restart to finish updating.")
        .arg(version)
        .arg(build);
}

void ClientUpdateReadyBanner::setInputs(ClientUpdateReadyBannerInputs inputs)
{
    m_inputs = std::move(inputs);
    m_message->setText(message(m_inputs.version, m_inputs.build));
    m_later->setEnabled(!m_inputs.installing);
    m_restart->setText(m_inputs.installing ? QStringLiteral("Restarting…")
                                           : QStringLiteral("Restart to update"));
    // Two separate conditions hold the restart back. While installing, both buttons are off; with
    // only a blockedReason, Later still works. The reason counts by being present, so an empty
    // string blocks as well, with an empty tooltip.
    m_restart->setEnabled(!m_inputs.installing && !m_inputs.blockedReason);
    // Without a reason the empty string clears a tooltip left by earlier inputs.
    m_restart->setToolTip(m_inputs.blockedReason.value_or(QString()));
}

void ClientUpdateReadyBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), design::color(design::Role::accent, m::updateBannerFill));
    frame_paint::paintBottomDivider(painter, rect(), design::color(design::Role::outline));
}

} // namespace orvo
