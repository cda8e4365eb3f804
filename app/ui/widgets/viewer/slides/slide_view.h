#pragma once

#include "services/viewer/slides/slide_parser.h"
#include "ui/widgets/viewer/slides/slide_document_view.h"
#include "ui/widgets/viewer/viewer_loading_view.h"

#include <functional>
#include <memory>
#include <optional>

// The viewer's view of .pptx, .pptm, .ppsx, .potx and .potm files: reads the bytes in a
// background job, shows the 16:9 skeleton meanwhile and the reader's sentence when it fails,
// then hands the whole contract to one slide document view. Find, zoom and the fits are offered
// once the presentation is there.
//
//   documentViewMakers().slides = makeSlideView;
namespace orvo {

inline const QString kSlideViewUnreadable = QStringLiteral("This presentation could not be read.");

class SlideView : public ViewerLoadingView {
    Q_OBJECT
public:
    // `start` reads the bytes; the real reader unless a test gives another.
    using ParseStarter = std::function<ViewerParseJob<PresentationHandle>(QByteArray)>;

    explicit SlideView(const ViewerDocument &document, ParseStarter start = {},
                       SlidePresenterStarter presenter = {});
    ~SlideView() override;

    SlideDocumentView *documentView() const { return static_cast<SlideDocumentView *>(inner()); }
    const std::optional<QString> &error() const { return message(); }

private:
    std::optional<ViewerParseJob<PresentationHandle>> m_job;
    SlidePresenterStarter m_presenter;
};

std::unique_ptr<ViewerView> makeSlideView(const ViewerDocument &document);

} // namespace orvo
