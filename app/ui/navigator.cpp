/*
 * Keeps a stack of pages where index 0 is the root and each push returns a task that waits for
 * that page's answer. push() records the wait in m_waiting, and pop(), the page's destroyed()
 * signal or the navigator's destructor ends it, the first two through finish(). popToFirst() also
 * closes the window's visible dialogs and marked overlays.
 */
#include "ui/navigator.h"

#include <QDialog>

namespace orvo {

namespace {

const char *const kOverlayProperty = "orvoOverlayRoute";

} // namespace

Navigator::Navigator(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("navigator"));
}

Navigator::~Navigator()
{
    // The pages die after this body; their destroyed() must not reach a half-destroyed navigator.
    const auto waiting = std::exchange(m_waiting, {});
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        disconnect(it.key(), nullptr, this, nullptr);
        it.value().complete(QVariant());
    }
}

void Navigator::setRoot(QWidget *root)
{
    if (count() > 0) {
        QWidget *old = widget(0);
        removeWidget(old);
        old->deleteLater();
    }
    insertWidget(0, root);
    // The last index is the top page, so a root replaced under pushed pages stays covered.
    setCurrentIndex(count() - 1);
}

QWidget *Navigator::root() const
{
    return count() > 0 ? widget(0) : nullptr;
}

QCoro::Task<QVariant> Navigator::push(QWidget *page)
{
    const Completion<QVariant> waiting;
    m_waiting.insert(page, waiting);
    connect(page, &QObject::destroyed, this, [this, page] { finish(page, QVariant()); });
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus(Qt::OtherFocusReason);
    return waiting.wait();
}

void Navigator::pop(QWidget *page, const QVariant &answer)
{
    const int index = indexOf(page);
    // indexOf() gives -1 for a page not on the stack and 0 for the root; neither is popped.
    if (index <= 0)
        return;
    // From the top down: with root, A, B and C, pop(A, x) ends C and B with an invalid QVariant,
    // then A with x.
    for (int i = count() - 1; i >= index; --i) {
        QWidget *top = widget(i);
        removeWidget(top);
        finish(top, top == page ? answer : QVariant());
        disconnect(top, nullptr, this, nullptr);
        top->deleteLater();
    }
    setCurrentIndex(count() - 1);
}

void Navigator::popToFirst()
{
    for (QDialog *dialog : window()->findChildren<QDialog *>()) {
        if (dialog->isVisible())
            dialog->reject();
    }
    for (QWidget *overlay : window()->findChildren<QWidget *>()) {
        if (overlay->property(kOverlayProperty).toBool() && overlay->isVisible())
            overlay->close();
    }
    if (count() > 1)
        pop(widget(1));
}

void Navigator::markAsOverlay(QWidget *overlay)
{
    overlay->setProperty(kOverlayProperty, true);
}

Navigator *Navigator::of(const QWidget *widget)
{
    for (QWidget *current = widget ? widget->parentWidget() : nullptr; current;
         current = current->parentWidget()) {
        if (auto *navigator = qobject_cast<Navigator *>(current))
            return navigator;
    }
    return nullptr;
}

void Navigator::finish(QWidget *page, const QVariant &answer)
{
    const auto found = m_waiting.constFind(page);
    if (found == m_waiting.constEnd())
        return;
    // Copied and erased before completing, because a resumed pusher may push or pop at once and
    // change m_waiting.
    const Completion<QVariant> completion = *found;
    m_waiting.erase(found);
    completion.complete(answer);
}

} // namespace orvo
