#pragma once

#include "ui/widgets/viewer/pdf/pdf_controller.h"
#include "ui/widgets/viewer/pdf/pdf_document.h"
#include "ui/widgets/viewer/viewer_view.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

// The PDF view of the document viewer: the pages as one continuous column, find with the matches
// painted on the pages, zoom with fit width and fit page, page navigation, and the "Thumbnails"
// and "Outline" sidebar tabs. A view opened from a citation starts at the cited page.
namespace orvo {

class PdfPageColumn;
class PdfThumbnailList;

inline const QString kPdfPreviewFailed = QStringLiteral("Could not preview this document.");
inline constexpr int kPdfNavigationMs = 180;

// The name under which one view's document and page element are kept: "orvo-pdf-preview-", a
// sequence number that grows with each name in the process, "-" and 32 random hex digits.
QString newPdfPreviewSourceName();

struct PdfPreviewSourceIdentity {
    QString sourceName = newPdfPreviewSourceName();
};

// Goes straight to the cited page (clamped to the document) when the document is ready, has
// more than one page and is not there already; answers whether it moved.
bool navigatePdfViewerToCitationPage(PdfController &controller, int page);
// Steps `delta` pages from the current one, animated 180 ms; false (nothing done) for a delta of
// 0, before the document is ready, or for a target outside the document.
bool navigatePdfViewerPage(PdfController &controller, int delta);
// The current page fitted whole into the view.
bool resetPdfZoomToCurrentPage(PdfController &controller);
// False for the zoom shortcuts (Ctrl with =, +, - or 0, keypad ones included), which are left to
// the shell; none for every other key, which the PDF view handles its own way.
std::optional<bool> pdfViewerKeyOverride(int key, bool commandPressed);

class PdfView : public ViewerView {
    Q_OBJECT
public:
    explicit PdfView(ViewerDocument document);
    ~PdfView() override;

    QWidget *buildBody(QWidget *parent, ViewerHost &host) override;
    QList<ViewerSidebarTab> sidebarTabs() const override;

    bool supportsFind() const override { return m_ready; }
    int matchCount() const override;
    int currentMatch() const override;
    void find(const QString &query) override;
    void nextMatch() override;
    void previousMatch() override;

    std::optional<int> page() const override;
    std::optional<int> pageCount() const override;
    void goToPage(int page) override;

    bool supportsZoom() const override { return m_ready; }
    double zoom() const override { return m_lastZoom; }
    double minZoom() const override;
    double maxZoom() const override { return kPdfMaxZoom; }
    void setZoom(double zoom) override;
    bool supportsFitWidth() const override { return m_ready; }
    bool supportsFitPage() const override { return m_ready; }
    void fitWidth() override;
    void fitPage() override;

    ViewerKeyResult handleKey(QKeyEvent *event) override;
    void dispose() override;

    // For the sidebar, tests and benchmarks.
    const PdfPreviewSourceIdentity &sourceIdentity() const { return m_identity; }
    PdfController &controller() { return *m_controller; }
    bool documentFailed() const { return m_engine->failed(); }
    PdfEngine *engine() const { return m_engine; }
    bool ready() const { return m_ready; }
    const std::vector<PdfOutlineEntry> &outline() const { return m_outline; }
    PdfTextSearcher *searcher() const { return m_searcher; }
    PdfPageImages *pageImages() const { return m_pages; }
    PdfPageImages *thumbnailImages() const { return m_thumbnails; }

    // The steps the page element calls; public so that tests can drive them in any order.
    void handleViewerReady();
    void handlePageChanged(std::optional<int> page);
    // The outline as the engine reports it.
    void receiveOutline(std::vector<PdfOutlineEntry> rows);

private:
    void onOpened();
    void onController();
    bool applyInitialPage();
    void startSearch();
    void onSearcher();
    void goToMatch(int index);
    QRectF pdfMatchBox(const PdfTextMatch &match) const;

    QByteArray m_bytes;
    std::optional<int> m_initialPage;
    PdfPreviewSourceIdentity m_identity;
    PdfEngine *m_engine = nullptr;
    PdfController *m_controller = nullptr;
    PdfPageImages *m_pages = nullptr;
    PdfPageImages *m_thumbnails = nullptr;
    int m_lastPage = 1;
    double m_lastZoom = 1.0;
    bool m_ready = false;
    bool m_initialPageApplied = false;
    bool m_viewerReadyHandled = false;
    bool m_disposed = false;
    PdfTextSearcher *m_searcher = nullptr;
    QString m_query;
    bool m_jumpedToFirstMatch = false;
    // A match shown at its estimated place, shown again once its boxes are known.
    int m_revealWhenBoxed = -1;
    std::vector<PdfOutlineEntry> m_outline;
    bool m_viewerReadyScheduled = false;
    QPointer<PdfPageColumn> m_column;
    QPointer<PdfThumbnailList> m_thumbnailList;
};

// The maker the viewer's table registers for ".pdf".
std::unique_ptr<ViewerView> makePdfView(const ViewerDocument &document);

} // namespace orvo
