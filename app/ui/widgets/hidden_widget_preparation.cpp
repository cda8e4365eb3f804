#include "ui/widgets/hidden_widget_preparation.h"

#include <QCoreApplication>
#include <QImage>
#include <QLayout>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QWidget>

namespace orvo {
namespace {

// The children after their parent, as showing them goes: a resize handler may add widgets or
// change the sizes its children are given.
bool hiddenPrepareTree(QWidget *widget)
{
    bool changed = false;
    if (!widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->ensurePolished();
        changed = true;
    }
    QLayout *layout = widget->layout();
    if (layout && layout->activate())
        changed = true;
    if (widget->testAttribute(Qt::WA_PendingMoveEvent)) {
        widget->setAttribute(Qt::WA_PendingMoveEvent, false);
        QMoveEvent move(widget->pos(), widget->pos());
        QCoreApplication::sendEvent(widget, &move);
        changed = true;
    }
    if (widget->testAttribute(Qt::WA_PendingResizeEvent)) {
        widget->setAttribute(Qt::WA_PendingResizeEvent, false);
        QResizeEvent resize(widget->size(), QSize());
        QCoreApplication::sendEvent(widget, &resize);
        if (layout)
            layout->activate();
        changed = true;
    }
    const QObjectList children = widget->children();
    for (QObject *object : children) {
        auto *child = qobject_cast<QWidget *>(object);
        // What stays hidden when its parent shows is left as it is.
        if (child && !child->isWindow() && !child->isHidden())
            changed = hiddenPrepareTree(child) || changed;
    }
    return changed;
}

} // namespace

bool prepareHiddenWidget(QWidget *widget)
{
    if (!widget || widget->isVisible() || widget->size().isEmpty())
        return false;
    return hiddenPrepareTree(widget);
}

void paintHiddenWidgetAhead(QWidget *widget)
{
    if (!widget || widget->isVisible() || widget->size().isEmpty())
        return;
    const qreal ratio = widget->devicePixelRatioF();
    QImage image(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget->render(&image);
}

} // namespace orvo
