#pragma once

#include "core/completion.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QStackedWidget>
#include <QVariant>

namespace orvo {

// The stack of full pages inside the main window. Its first page (the root route) stays; pages
// pushed above it cover it until they are popped, and the pusher learns their answer.
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    void setRoot(QWidget *root);
    QWidget *root() const;

    // Shows `page` (taking ownership) above the current one; completes with the value it was
    // popped with (an invalid QVariant when it was closed without an answer or destroyed).
    QCoro::Task<QVariant> push(QWidget *page);
    // Removes `page` and every page above it; does nothing for a page that is not on the stack.
    void pop(QWidget *page, const QVariant &answer = {});
    // Removes every page above the root and closes every dialog and overlay open in the window.
    void popToFirst();
    // Makes `overlay` (a sheet drawn over the window, not a dialog) close, through
    // QWidget::close(), with the dialogs when the navigator pops to its first page.
    static void markAsOverlay(QWidget *overlay);
    int depth() const { return count(); }

    // The nearest navigator around `widget`, or none.
    static Navigator *of(const QWidget *widget);

private:
    void finish(QWidget *page, const QVariant &answer);

    QHash<QWidget *, Completion<QVariant>> m_waiting;
};

} // namespace orvo
