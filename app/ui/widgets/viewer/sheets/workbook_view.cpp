/*
 * Loads a workbook in the background and stands in for its sheet view until that exists. The
 * constructor starts a coroutine that ends in arrive, in fail or, after a cancel, in neither; each
 * of the two emits changed, and the body then swaps its content. Calls that come in earlier get
 * neutral answers, apart from the find query and the paper mode, which are stored and passed on by
 * arrive. After dispose, a late result is dropped.
 */
#include "ui/widgets/viewer/sheets/workbook_view.h"

#include "ui/home/home_tasks.h"
#include "ui/widgets/viewer/sheets/sheet_view.h"
#include "ui/widgets/viewer/viewer_states.h"

#include <QVBoxLayout>

namespace orvo {

namespace {

// The skeleton until the workbook arrives, then the failure or the sheet view's screen.
class WorkbookBody : public QWidget {
public:
    // Keeps references to the view and the host, so both must outlive this widget; the host is
    // used again when the failure message's action runs.
    WorkbookBody(WorkbookView &view, ViewerHost &host, QWidget *parent)
        : QWidget(parent), m_view(view), m_host(host)
    {
        setObjectName(QStringLiteral("workbook-body"));
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(0, 0, 0, 0);
        connect(&view, &ViewerView::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    enum class Shown { none, skeleton, error, sheets };

    void refresh()
    {
        const Shown wanted = m_view.sheetView() ? Shown::sheets
                             : m_view.error()   ? Shown::error
                                                : Shown::skeleton;
        // The view also emits changed for other things, such as a new paper mode; as long as the
        // kind of content is the same, the existing widget stays. The initial value none lets the
        // first call build.
        if (wanted == m_shown)
            return;
        m_shown = wanted;
        // The old widget goes at once, which also takes it out of the layout. The QPointer reads
        // null if it was already destroyed elsewhere, and deleting null does nothing.
        delete m_content.data();
        ViewerHost *host = &m_host;
        switch (wanted) {
        case Shown::sheets:
            m_content = m_view.sheetView()->buildBody(this, m_host);
            break;
        case Shown::error:
            m_content = new ViewerMessage(
                *m_view.error(), kWorkbookFailureDetail, [host] { host->openInDefaultApp(); },
                this);
            break;
        default:
            m_content = new ViewerSkeleton(true, kViewerSkeletonLabel, 10.0 / 13.0, this);
            break;
        }
        m_column->addWidget(m_content);
        m_content->show();
    }

    WorkbookView &m_view;
    ViewerHost &m_host;
    QVBoxLayout *m_column = nullptr;
    Shown m_shown = Shown::none;
    QPointer<QWidget> m_content;
};

} // namespace

WorkbookView::WorkbookView(const ViewerDocument &document)
    : WorkbookView(startWorkbookParseJob(document.filename, document.bytes))
{}

WorkbookView::WorkbookView(WorkbookParseJob job) : m_job(std::move(job))
{
    // The coroutine gets its own copy of the job and a guarded pointer to the view, so it can
    // finish after the view is gone.
    home_tasks::detach(load(this, *m_job), "reading a workbook");
}

WorkbookView::~WorkbookView()
{
    if (!m_disposed)
        dispose();
}

// Being static, it touches the view only through `self`, which must be tested again after the
// await because the view may have been destroyed meanwhile. Each branch clears m_job first, so a
// later dispose has no finished job to cancel. A cancel is no failure and shows no message.
QCoro::Task<> WorkbookView::load(QPointer<WorkbookView> self, WorkbookParseJob job)
{
    try {
        WorkbookHandle workbook = co_await job.future();
        if (self) {
            self->m_job.reset();
            self->arrive(std::move(workbook));
        }
    } catch (const WorkbookParseCancelled &) {
        if (self)
            self->m_job.reset();
    } catch (const WorkbookRejected &rejected) {
        if (self) {
            self->m_job.reset();
            self->fail(rejected.message());
        }
    } catch (...) {
        if (self) {
            self->m_job.reset();
            self->fail(kWorkbookUnreadable);
        }
    }
}

void WorkbookView::arrive(WorkbookHandle workbook)
{
    if (m_disposed)
        return;
    m_sheetView = std::make_unique<SheetView>(std::move(workbook));
    // Set before the signals are connected, so a changed emitted by this call is not forwarded;
    // listeners hear of the arrival below, when the view is ready.
    m_sheetView->setPaperMode(m_paperMode);
    connect(m_sheetView.get(), &ViewerView::changed, this, &ViewerView::changed);
    if (!m_pendingQuery.isEmpty())
        m_sheetView->find(m_pendingQuery);
    emit changed();
}

void WorkbookView::fail(const QString &message)
{
    if (m_disposed)
        return;
    m_error = message;
    emit changed();
}

QWidget *WorkbookView::buildBody(QWidget *parent, ViewerHost &host)
{
    return new WorkbookBody(*this, host, parent);
}

QList<ViewerSidebarTab> WorkbookView::sidebarTabs() const
{
    return m_sheetView ? m_sheetView->sidebarTabs() : QList<ViewerSidebarTab>();
}

std::optional<QString> WorkbookView::partialNote() const
{
    return m_sheetView ? m_sheetView->partialNote() : std::nullopt;
}

std::optional<QString> WorkbookView::infoNote() const
{
    return m_sheetView ? m_sheetView->infoNote() : std::nullopt;
}

bool WorkbookView::supportsFind() const
{
    return m_sheetView && m_sheetView->supportsFind();
}

int WorkbookView::matchCount() const
{
    return m_sheetView ? m_sheetView->matchCount() : 0;
}

int WorkbookView::currentMatch() const
{
    return m_sheetView ? m_sheetView->currentMatch() : -1;
}

bool WorkbookView::matchCountCapped() const
{
    return m_sheetView && m_sheetView->matchCountCapped();
}

void WorkbookView::find(const QString &query)
{
    // Stored even when a sheet view exists, but read only by arrive, which thus applies the latest
    // query.
    m_pendingQuery = query;
    if (m_sheetView)
        m_sheetView->find(query);
}

void WorkbookView::nextMatch()
{
    if (m_sheetView)
        m_sheetView->nextMatch();
}

void WorkbookView::previousMatch()
{
    if (m_sheetView)
        m_sheetView->previousMatch();
}

double WorkbookView::zoom() const
{
    return m_sheetView ? m_sheetView->zoom() : 1.0;
}

double WorkbookView::minZoom() const
{
    // Until the sheets arrive both limits are 1, which leaves no room to zoom; setZoom drops its
    // value then.
    return m_sheetView ? SheetView::kMinZoom : 1.0;
}

double WorkbookView::maxZoom() const
{
    return m_sheetView ? SheetView::kMaxZoom : 1.0;
}

void WorkbookView::setZoom(double zoom)
{
    if (m_sheetView)
        m_sheetView->setZoom(zoom);
}

bool WorkbookView::supportsFitWidth() const
{
    return m_sheetView != nullptr;
}

void WorkbookView::fitWidth()
{
    if (m_sheetView)
        m_sheetView->fitWidth();
}

std::optional<PaperFormat> WorkbookView::paperFormat() const
{
    // Only a failed load has no paper; while loading, the format is already that of a sheet.
    if (!m_sheetView && m_error)
        return std::nullopt;
    return PaperFormat::sheet;
}

void WorkbookView::setPaperMode(PaperMode mode)
{
    if (mode == m_paperMode)
        return;
    m_paperMode = mode;
    if (m_sheetView)
        m_sheetView->setPaperMode(mode);
    emit changed();
}

void WorkbookView::dispose()
{
    // Set first, so that arrive and fail ignore anything that still comes in. The sheet view is
    // disposed but not destroyed, and its signals are cut off beforehand so that its teardown is
    // not announced as a change.
    m_disposed = true;
    if (m_job) {
        m_job->cancel();
        m_job.reset();
    }
    if (m_sheetView) {
        disconnect(m_sheetView.get(), nullptr, this, nullptr);
        m_sheetView->dispose();
    }
}

std::unique_ptr<ViewerView> makeWorkbookView(const ViewerDocument &document)
{
    return std::make_unique<WorkbookView>(document);
}

} // namespace orvo
