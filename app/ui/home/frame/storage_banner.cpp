/*
 * Shows one sentence about the account's storage beside buttons that report back to the holder.
 * What is shown derives from m_inputs: setInputs stores the new inputs first, then message() and
 * tone() choose wording and colour from the storage level, and paintEvent asks tone() again on
 * each repaint. The click handlers look up their callbacks at click time, so replaced inputs take
 * effect without reconnecting.
 */
#include "ui/home/frame/storage_banner.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/frame/frame_metrics.h"
#include "ui/home/frame/frame_paint.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace orvo {
namespace {
namespace m = design::metrics::frame;
} // namespace

StorageBanner::StorageBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("storage-banner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(m::bannerPaddingHorizontal, m::bannerPaddingVertical,
                            m::bannerPaddingHorizontal, m::bannerPaddingVertical);
    row->setSpacing(m::bannerGap);
    m_icon = new QLabel(this);
    m_icon->setFont(design::iconFont(design::metrics::iconSize));
    m_icon->setText(design::iconGlyph(u"storage"));
    row->addWidget(m_icon);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("storage-banner-message"));
    // Plain text keeps Qt from detecting and rendering markup in the storage labels.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    design::applyTextStyle(m_message, design::TextRole::bannerMessage);
    row->addWidget(m_message, 1);
    m_manage = new QPushButton(QStringLiteral("Manage storage"), this);
    m_manage->setObjectName(QStringLiteral("storage-banner-manage"));
    design::setVariant(m_manage, design::Variant::textButton);
    connect(m_manage, &QPushButton::clicked, this, [this] {
        if (m_inputs.onManage)
            m_inputs.onManage();
    });
    row->addWidget(m_manage);
    m_dismiss = new QToolButton(this);
    m_dismiss->setObjectName(QStringLiteral("storage-banner-dismiss"));
    m_dismiss->setToolTip(QStringLiteral("Dismiss"));
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    m_dismiss->setIcon(
        design::icon(u"close", design::color(design::Role::muted), design::metrics::iconSize));
    design::setVariant(m_dismiss, design::Variant::iconButton);
    connect(m_dismiss, &QToolButton::clicked, this, [this] {
        if (m_inputs.onDismiss)
            m_inputs.onDismiss();
    });
    row->addWidget(m_dismiss);
}

// The last sentence serves whatever the two tests let through, including a full storage whose
// limit is not enforced. With percent 85 and labels 8.5 GB and 10 GB, the warning reads "Storage
// is 85% full (8.5 GB of 10 GB)." The percent fills %1 first; both labels then go in with one arg
// call, so a percent sign inside one label can't be taken for the other's placeholder.
QString StorageBanner::message(const AccountStorage &storage)
{
    const QString &used = storage.usedLabel;
    const QString &limit = storage.limitLabel;
    if (storage.level == StorageLevel::warning)
        return QStringLiteral("Storage is %1% full (%2 of %3).")
            .arg(storage.percent)
            .arg(used, limit);
    if (storage.level == StorageLevel::full && storage.enforced)
        return QStringLiteral(
                   "Storage full: %1 of %2 used. New files can't be saved. Delete files to free "
                   "space.")
            .arg(used, limit);
    return QStringLiteral("Storage is almost full (%1 of %2). Delete files to keep saving.")
        .arg(used, limit);
}

void StorageBanner::setInputs(StorageBannerInputs inputs)
{
    m_inputs = std::move(inputs);
    const QString text = message(m_inputs.storage);
    frame_paint::setForeground(m_icon, tone());
    m_dismiss->setVisible(m_inputs.storage.level == StorageLevel::warning);
    // Repeated inputs with the same sentence stay silent. The label starts empty and message()
    // never returns an empty text, so the first call does announce. The accessible name is set
    // before the event, so a screen reader that responds to it finds the new sentence.
    if (text != m_message->text()) {
        m_message->setText(text);
        setAccessibleName(text);
        // The banner speaks up as a live region does when its sentence changes.
        QAccessibleEvent event(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

QColor StorageBanner::tone() const
{
    return m_inputs.storage.level == StorageLevel::warning ? design::color(design::Role::accent)
                                                           : design::color(design::Role::error);
}

void StorageBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor fill = tone();
    fill.setAlphaF(m::storageBannerFill);
    painter.fillRect(rect(), fill);
    QColor border = tone();
    border.setAlphaF(m::storageBannerBorder);
    frame_paint::paintBottomDivider(painter, rect(), border);
}

} // namespace orvo
