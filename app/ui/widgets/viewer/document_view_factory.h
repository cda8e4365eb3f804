#pragma once

#include "ui/widgets/viewer/viewer_view.h"

#include <functional>
#include <memory>

// The choice of a view by file type. Views of other folders register their maker in the one
// table below; a type whose maker is not registered shows "No preview for this file type."
namespace orvo {

using DocumentViewMaker = std::function<std::unique_ptr<ViewerView>(const ViewerDocument &)>;

struct DocumentViewMakers {
    DocumentViewMaker pdf;
    DocumentViewMaker workbook;
    DocumentViewMaker word;
    DocumentViewMaker slides;
    DocumentViewMaker markdown;
    DocumentViewMaker code;
};

// The process's table; views register at start-up, tests swap it.
DocumentViewMakers &documentViewMakers();

// Never fails and never looks at the bytes.
std::unique_ptr<ViewerView> createDocumentView(const ViewerDocument &document);

// A type without a preview: a message and "Open in default app".
class UnsupportedView : public ViewerView {
    Q_OBJECT
public:
    explicit UnsupportedView(ViewerDocument document) : m_document(std::move(document)) {}
    QWidget *buildBody(QWidget *parent, ViewerHost &host) override;

private:
    ViewerDocument m_document;
};

} // namespace orvo
