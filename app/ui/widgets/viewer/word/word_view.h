#pragma once

#include "services/viewer/word/word_parser.h"
#include "ui/widgets/viewer/viewer_loading_view.h"
#include "ui/widgets/viewer/word/word_document_view.h"

#include <memory>
#include <optional>

// The viewer's view of .docx, .docm, .dotx and .dotm files: reads the bytes in a background job,
// shows the page-shaped skeleton meanwhile and the reader's sentence when it fails, then hands the
// whole contract to the document view. A find query and a paper mode asked for while reading are
// held and applied to the document view when it exists.
//
//   documentViewMakers().word = makeWordView;
namespace orvo {

class WordView : public ViewerLoadingView {
    Q_OBJECT
public:
    // `start` reads the bytes; the real reader unless a test gives another.
    using ParseStarter = std::function<ViewerParseJob<WordDocumentHandle>(QByteArray)>;

    explicit WordView(const ViewerDocument &document, ParseStarter start = {},
                      WordSliceScheduler scheduler = {});
    ~WordView() override;

    bool supportsZoom() const override { return true; }
    bool supportsFitPage() const override { return true; }

    WordDocumentView *documentView() const { return static_cast<WordDocumentView *>(inner()); }

private:
    std::optional<ViewerParseJob<WordDocumentHandle>> m_job;
    WordSliceScheduler m_scheduler;
};

std::unique_ptr<ViewerView> makeWordView(const ViewerDocument &document);

} // namespace orvo
