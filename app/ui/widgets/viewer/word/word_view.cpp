/*
 * Starts parsing the document's bytes as soon as the view is built, then turns the parsed result
 * into the view that draws it. The running job is a member, and the cancel callback given to the
 * base class reaches it through this object, so teardown has to happen while the members still
 * exist.
 */
#include "ui/widgets/viewer/word/word_view.h"

#include "ui/home/home_tasks.h"

namespace orvo {

namespace {

const QString kWordViewUnreadable = QStringLiteral("This document could not be read.");

} // namespace

WordView::WordView(const ViewerDocument &document, ParseStarter start, WordSliceScheduler scheduler)
    : ViewerLoadingView({false, 10.0 / 13.0, PaperFormat::word},
                        [this] {
                            if (m_job)
                                m_job->cancel();
                        }),
      m_scheduler(std::move(scheduler))
{
    m_job.emplace(start ? start(document.bytes) : startWordParseJob(document.bytes));
    home_tasks::detach(readInto<WordDocumentHandle, WordRejected>(
                           this, m_job->future(), kWordViewUnreadable,
                           [scheduler = m_scheduler](WordDocumentHandle document) {
                               // The builder carries its own copy of the scheduler, so it doesn't
                               // read the view's member later.
                               return std::make_unique<WordDocumentView>(std::move(document),
                                                                         scheduler);
                           }),
                       "reading a Word document");
}

WordView::~WordView()
{
    // Before the members go: disposing cancels the job through them.
    dispose();
}

std::unique_ptr<ViewerView> makeWordView(const ViewerDocument &document)
{
    return std::make_unique<WordView>(document);
}

} // namespace orvo
