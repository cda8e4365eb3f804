/*
 * Starts parsing the document's bytes on construction and, through readInto, swaps the loading
 * view for a SlideDocumentView once the job's future delivers a presentation.
 */
#include "ui/widgets/viewer/slides/slide_view.h"

#include "ui/home/home_tasks.h"

namespace orvo {

SlideView::SlideView(const ViewerDocument &document, ParseStarter start,
                     SlidePresenterStarter presenter)
    : ViewerLoadingView({false, 16.0 / 9.0, PaperFormat::slides},
                        [this] {
                            // The job is created in the constructor's body, after the base has
                            // received this callback, so it is checked first.
                            if (m_job)
                                m_job->cancel();
                        }),
      m_presenter(std::move(presenter))
{
    m_job.emplace(start ? start(document.bytes) : startSlideParseJob(document.bytes));
    // The factory holds its own copy of the presenter, so building the view does not read this
    // object's members.
    home_tasks::detach(readInto<PresentationHandle, SlideRejected>(
                           this, m_job->future(), kSlideViewUnreadable,
                           [presenter = m_presenter](PresentationHandle presentation) {
                               return std::make_unique<SlideDocumentView>(std::move(presentation),
                                                                          presenter);
                           }),
                       "reading a presentation");
}

SlideView::~SlideView()
{
    // Before the members go: disposing cancels the job through them.
    dispose();
}

std::unique_ptr<ViewerView> makeSlideView(const ViewerDocument &document)
{
    return std::make_unique<SlideView>(document);
}

} // namespace orvo
