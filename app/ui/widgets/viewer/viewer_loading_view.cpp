/*
 * Stands in for a document view that is still being prepared: its body shows a skeleton, then the
 * real view or a failure message. Loading ends through arrive or fail, which refill the same
 * holder widget and emit changed. A query or paper mode set during loading is remembered and given
 * to the inner view when it arrives, while zoom and page commands are dropped until then. After
 * dispose, late results no longer change anything on screen.
 */
#include "ui/widgets/viewer/viewer_loading_view.h"

#include "ui/widgets/viewer/viewer_states.h"

#include <QVBoxLayout>

namespace orvo {

ViewerLoadingView::ViewerLoadingView(ViewerLoadingLook look, std::function<void()> cancel)
    : m_look(look), m_cancel(std::move(cancel))
{}

ViewerLoadingView::~ViewerLoadingView()
{
    if (!m_disposed)
        dispose();
}

void ViewerLoadingView::settled()
{
    m_loading = false;
    // Dropping the function marks the load as over, so that a later dispose has nothing to cancel.
    m_cancel = {};
}

void ViewerLoadingView::arrive(std::unique_ptr<ViewerView> inner)
{
    settled();
    if (m_disposed)
        return;
    m_inner = std::move(inner);
    // Set before the signal is connected, so a change reported by this call is not passed on;
    // listeners hear of the arrival through the emit at the end.
    m_inner->setPaperMode(m_paperMode);
    connect(m_inner.get(), &ViewerView::changed, this, &ViewerView::changed);
    if (!m_query.isEmpty())
        m_inner->find(m_query);
    fillBody();
    emit changed();
}

void ViewerLoadingView::fail(const QString &sentence)
{
    settled();
    if (m_disposed)
        return;
    m_message = sentence;
    fillBody();
    emit changed();
}

QWidget *ViewerLoadingView::buildBody(QWidget *parent, ViewerHost &host)
{
    // The shell builds the body once; it changes with the state inside this holder.
    auto *body = new QWidget(parent);
    body->setObjectName(QStringLiteral("viewer-loading-body"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    m_body = body;
    // Kept for every later refill, so the host must outlive the use of this body.
    m_host = &host;
    fillBody();
    return body;
}

void ViewerLoadingView::fillBody()
{
    // arrive and fail may come before the body is built. Their result stays in the members, and
    // buildBody shows it later.
    if (!m_body || !m_host)
        return;
    QLayout *layout = m_body->layout();
    // takeAt hands over the layout item, and deleting the item does not delete its widget, so both
    // are deleted here.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget *content = nullptr;
    if (m_inner) {
        content = m_inner->buildBody(m_body, *m_host);
    } else if (m_message) {
        // The lambda captures the host pointer itself, so the button's action does not go through
        // this view.
        ViewerHost *shell = m_host;
        content = new ViewerMessage(
            *m_message, kViewerLoadingFailureDetail, [shell] { shell->openInDefaultApp(); },
            m_body);
    } else {
        content = new ViewerSkeleton(m_look.skeletonPageLines, kViewerSkeletonLabel,
                                     m_look.skeletonAspect, m_body);
    }
    layout->addWidget(content);
    // A widget added to a parent that is already visible is not shown at once, which matters when
    // arrive or fail swaps the content.
    content->show();
}

ViewerKeyResult ViewerLoadingView::handleKey(QKeyEvent *event)
{
    return m_inner ? m_inner->handleKey(event) : ViewerKeyResult::ignored;
}

void ViewerLoadingView::find(const QString &query)
{
    // Stored with or without an inner view. An empty query clears an earlier one, so arrive then
    // replays nothing.
    m_query = query;
    if (m_inner)
        m_inner->find(query);
}

void ViewerLoadingView::nextMatch()
{
    if (m_inner)
        m_inner->nextMatch();
}

void ViewerLoadingView::previousMatch()
{
    if (m_inner)
        m_inner->previousMatch();
}

void ViewerLoadingView::setZoom(double zoom)
{
    if (m_inner)
        m_inner->setZoom(zoom);
}

void ViewerLoadingView::fitWidth()
{
    if (m_inner)
        m_inner->fitWidth();
}

void ViewerLoadingView::fitPage()
{
    if (m_inner)
        m_inner->fitPage();
}

std::optional<int> ViewerLoadingView::page() const
{
    return m_inner ? m_inner->page() : std::nullopt;
}

std::optional<int> ViewerLoadingView::pageCount() const
{
    return m_inner ? m_inner->pageCount() : std::nullopt;
}

void ViewerLoadingView::goToPage(int page)
{
    if (m_inner)
        m_inner->goToPage(page);
}

QList<ViewerSidebarTab> ViewerLoadingView::sidebarTabs() const
{
    return m_inner ? m_inner->sidebarTabs() : QList<ViewerSidebarTab>();
}

QList<QWidget *> ViewerLoadingView::toolbarExtras() const
{
    return m_inner ? m_inner->toolbarExtras() : QList<QWidget *>();
}

std::optional<QString> ViewerLoadingView::partialNote() const
{
    return m_inner ? m_inner->partialNote() : std::nullopt;
}

std::optional<QString> ViewerLoadingView::infoNote() const
{
    return m_inner ? m_inner->infoNote() : std::nullopt;
}

std::optional<PaperFormat> ViewerLoadingView::paperFormat() const
{
    // A failed load has no paper to describe. In the other states the format comes from the look
    // given at construction, even after the inner view has arrived.
    if (!m_inner && m_message)
        return std::nullopt;
    return m_look.paperFormat;
}

void ViewerLoadingView::setPaperMode(PaperMode mode)
{
    if (mode == m_paperMode)
        return;
    m_paperMode = mode;
    if (m_inner)
        m_inner->setPaperMode(mode);
    emit changed();
}

void ViewerLoadingView::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that a second dispose reached from the cancel call returns at once.
    m_disposed = true;
    if (m_cancel) {
        m_cancel();
        settled();
    }
    if (m_inner) {
        // Disconnected before disposal, so that signals from the closing inner view are not passed
        // on. The object itself stays in m_inner until this view is destroyed.
        disconnect(m_inner.get(), nullptr, this, nullptr);
        m_inner->dispose();
    }
}

} // namespace orvo
