/*
 * Picks the view for a file from its name alone, never from its content. The lowercased extension
 * selects either a fixed view or a slot in a process-wide table of makers, and an empty slot ends
 * in the unsupported message. Extensions that match no branch go to the code slot.
 */
#include "ui/widgets/viewer/document_view_factory.h"

#include "ui/widgets/viewer/code/code_view.h"
#include "ui/widgets/viewer/image_view.h"
#include "ui/widgets/viewer/markdown/markdown_view.h"
#include "ui/widgets/viewer/pdf/pdf_view.h"
#include "ui/widgets/viewer/viewer_states.h"

namespace orvo {

namespace {

bool viewerExtensionIn(const QString &extension, std::initializer_list<const char *> list)
{
    for (const char *item : list)
        if (extension == QLatin1String(item))
            return true;
    return false;
}

// Falls back both when the slot is empty, since calling an empty std::function would throw, and
// when the maker returns null, so callers get a view either way.
std::unique_ptr<ViewerView> makeOrUnsupported(const DocumentViewMaker &maker,
                                              const ViewerDocument &document)
{
    if (maker)
        if (std::unique_ptr<ViewerView> view = maker(document))
            return view;
    return std::make_unique<UnsupportedView>(document);
}

} // namespace

DocumentViewMakers &documentViewMakers()
{
    // Built once, on first call, and returned by reference, so later changes to a slot affect
    // every following lookup. Workbook, word and slides start empty here.
    static DocumentViewMakers makers = [] {
        DocumentViewMakers table;
        table.pdf = makePdfView;
        table.markdown = [](const ViewerDocument &document) -> std::unique_ptr<ViewerView> {
            return std::make_unique<MarkdownView>(document);
        };
        table.code = [](const ViewerDocument &document) -> std::unique_ptr<ViewerView> {
            return std::make_unique<CodeView>(document);
        };
        return table;
    }();
    return makers;
}

std::unique_ptr<ViewerView> createDocumentView(const ViewerDocument &document)
{
    const QString name = document.filename.toLower();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "Report.PDF" gives "pdf" and "a.tar.gz" gives "gz"; "Makefile" has no dot, so its extension
    // is empty and it reaches the code slot.
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    const DocumentViewMakers &makers = documentViewMakers();
    if (viewerExtensionIn(extension, {"png", "jpg", "jpeg", "gif", "webp", "bmp", "heic"}))
        return std::make_unique<ImageView>(document);
    if (extension == u"pdf")
        return makeOrUnsupported(makers.pdf, document);
    if (viewerExtensionIn(extension, {"xlsx", "xlsm", "csv", "tsv"}))
        return makeOrUnsupported(makers.workbook, document);
    // These older binary formats need their own branch; otherwise they would fall through to the
    // last line and open as text.
    if (viewerExtensionIn(extension, {"xls", "xlsb"}))
        return std::make_unique<UnsupportedView>(document);
    if (viewerExtensionIn(extension, {"docx", "docm", "dotx", "dotm"}))
        return makeOrUnsupported(makers.word, document);
    if (extension == u"doc")
        return std::make_unique<UnsupportedView>(document);
    if (viewerExtensionIn(extension, {"pptx", "pptm", "ppsx", "potx", "potm"}))
        return makeOrUnsupported(makers.slides, document);
    if (extension == u"ppt")
        return std::make_unique<UnsupportedView>(document);
    if (viewerExtensionIn(extension, {"md", "markdown"}))
        return makeOrUnsupported(makers.markdown, document);
    return makeOrUnsupported(makers.code, document);
}

QWidget *UnsupportedView::buildBody(QWidget *parent, ViewerHost &host)
{
    // The button's callback keeps this pointer, so the host must outlive the returned widget.
    ViewerHost *shell = &host;
    return new ViewerMessage(
        QStringLiteral("No preview for this file type."), std::nullopt,
        [shell] { shell->openInDefaultApp(); }, parent);
}

} // namespace orvo
