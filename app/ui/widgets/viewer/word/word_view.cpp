#include "ui/widgets/viewer/word/word_view.h"

#include "ui/widgets/viewer/viewer_states.h"

#include <QVBoxLayout>

namespace orvo {

namespace {

const QString kWordViewDetail = QStringLiteral("The original file is still available with Save.");
const QString kWordViewUnreadable = QStringLiteral("This document could not be read.");
constexpr double kWordViewSkeletonAspect = 10.0 / 13.0;

} // namespace

WordView::WordView(const ViewerDocument &document, ParseStarter start, WordSliceScheduler scheduler)
    : m_scheduler(std::move(scheduler))
{
    m_job.emplace(start ? start(document.bytes) : startWordParseJob(document.bytes));
    load();
}

WordView::~WordView()
{
    if (!m_disposed)
        dispose();
}

QCoro::Task<> WordView::load()
{
    QPointer<WordView> self(this);
    WordDocumentHandle document;
    try {
        document = co_await m_job->future();
    } catch (const ViewerParseCancelled &) {
        co_return;
    } catch (const WordRejected &rejected) {
        if (self) {
            self->m_job.reset();
            self->fail(rejected.message());
        }
        co_return;
    } catch (const std::exception &) {
        if (self) {
            self->m_job.reset();
            self->fail(kWordViewUnreadable);
        }
        co_return;
    }
    if (!self)
        co_return;
    m_job.reset();
    if (m_disposed)
        co_return;
    m_view = std::make_unique<WordDocumentView>(std::move(document), m_scheduler);
    m_view->setPaperMode(m_paperMode);
    connect(m_view.get(), &ViewerView::changed, this, &ViewerView::changed);
    if (!m_query.isEmpty())
        m_view->find(m_query);
    fillBody();
    emit changed();
}

void WordView::fail(const QString &sentence)
{
    if (m_disposed)
        return;
    m_message = sentence;
    fillBody();
    emit changed();
}

QWidget *WordView::buildBody(QWidget *parent, ViewerHost &host)
{
    // The shell builds the body once; it changes with the state inside this holder.
    auto *body = new QWidget(parent);
    body->setObjectName(QStringLiteral("word-view-body"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    m_body = body;
    m_host = &host;
    fillBody();
    return body;
}

void WordView::fillBody()
{
    if (!m_body || !m_host)
        return;
    QLayout *layout = m_body->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget *content = nullptr;
    if (m_view) {
        content = m_view->buildBody(m_body, *m_host);
    } else if (m_message) {
        ViewerHost *shell = m_host;
        content = new ViewerMessage(
            *m_message, kWordViewDetail, [shell] { shell->openInDefaultApp(); }, m_body);
    } else {
        content = new ViewerSkeleton(false, kViewerSkeletonLabel, kWordViewSkeletonAspect, m_body);
    }
    layout->addWidget(content);
    content->show();
}

void WordView::find(const QString &query)
{
    m_query = query;
    if (m_view)
        m_view->find(query);
}

void WordView::nextMatch()
{
    if (m_view)
        m_view->nextMatch();
}

void WordView::previousMatch()
{
    if (m_view)
        m_view->previousMatch();
}

void WordView::setZoom(double zoom)
{
    if (m_view)
        m_view->setZoom(zoom);
}

void WordView::fitWidth()
{
    if (m_view)
        m_view->fitWidth();
}

void WordView::fitPage()
{
    if (m_view)
        m_view->fitPage();
}

std::optional<int> WordView::page() const
{
    return m_view ? m_view->page() : std::nullopt;
}

std::optional<int> WordView::pageCount() const
{
    return m_view ? m_view->pageCount() : std::nullopt;
}

void WordView::goToPage(int page)
{
    if (m_view)
        m_view->goToPage(page);
}

QList<ViewerSidebarTab> WordView::sidebarTabs() const
{
    return m_view ? m_view->sidebarTabs() : QList<ViewerSidebarTab>();
}

std::optional<QString> WordView::partialNote() const
{
    return m_view ? m_view->partialNote() : std::nullopt;
}

std::optional<PaperFormat> WordView::paperFormat() const
{
    if (!m_view && m_message)
        return std::nullopt;
    return PaperFormat::word;
}

void WordView::setPaperMode(PaperMode mode)
{
    if (mode == m_paperMode)
        return;
    m_paperMode = mode;
    if (m_view)
        m_view->setPaperMode(mode);
    emit changed();
}

void WordView::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    if (m_job) {
        m_job->cancel();
        m_job.reset();
    }
    if (m_view) {
        disconnect(m_view.get(), nullptr, this, nullptr);
        m_view->dispose();
    }
}

std::unique_ptr<ViewerView> makeWordView(const ViewerDocument &document)
{
    return std::make_unique<WordView>(document);
}

} // namespace orvo
