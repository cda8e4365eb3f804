/*
 * Builds the widget plumbing that text-showing views share: a dark container with a stacked
 * layout, and the choice of which page that stack shows. A view makes the container first, since
 * the placeholder step finds its parent widget through the stack. Copying, the selection keys and
 * the context menu act only through the callbacks passed in, so no state is kept here.
 */
#include "ui/widgets/viewer/code/text_view_support.h"

#include "ui/widgets/viewer/viewer_states.h"
#include "ui/widgets/viewer/viewer_view.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QStackedLayout>

namespace orvo {

QWidget *makeTextViewContainer(QWidget *parent, const QString &name, QStackedLayout *&stack)
{
    auto *container = new QWidget(parent);
    container->setObjectName(name);
    // Without auto-fill a plain child widget does not paint its palette's Window colour, and the
    // dark page would not appear.
    container->setAutoFillBackground(true);
    QPalette palette = container->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(0xFF101216));
    container->setPalette(palette);
    stack = new QStackedLayout(container);
    stack->setContentsMargins(0, 0, 0, 0);
    return container;
}

bool showTextViewPlaceholder(QStackedLayout *stack, QWidget *&page,
                             const std::optional<QString> &error, bool loaded, ViewerHost *host)
{
    QWidget *container = stack->parentWidget();
    if (error) {
        // A skeleton left in page from loading fails this cast and is deleted, then replaced by
        // the message. An existing message stays as it is, with its first error text.
        if (!qobject_cast<ViewerMessage *>(page)) {
            delete page;
            page = new ViewerMessage(
                *error, kTextViewSaveDetail,
                [host] {
                    if (host)
                        host->openInDefaultApp();
                },
                container);
            stack->addWidget(page);
        }
    } else if (!loaded) {
        if (!page) {
            page = new ViewerSkeleton(true, kViewerSkeletonLabel, 10.0 / 13.0, container);
            stack->addWidget(page);
        }
    } else {
        return false;
    }
    stack->setCurrentWidget(page);
    return true;
}

bool writeTextViewClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    // setText reports no result, so reading the text back is how a failed write is noticed.
    return clipboard->text() == text;
}

bool handleTextViewKey(QKeyEvent *event, const std::function<void()> &selectAll,
                       const std::function<void()> &copy)
{
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return true;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return true;
    }
    return false;
}

void execTextViewMenu(QWidget *owner, QContextMenuEvent *event, const QString &name, bool canCopy,
                      const std::function<void()> &copy, const std::function<void()> &selectAll)
{
    QMenu menu(owner);
    menu.setObjectName(name);
    QAction *copyAction = menu.addAction(QStringLiteral("Copy"), owner, copy);
    copyAction->setEnabled(canCopy);
    menu.addAction(QStringLiteral("Select all"), owner, selectAll);
    menu.exec(event->globalPos());
}

} // namespace orvo
