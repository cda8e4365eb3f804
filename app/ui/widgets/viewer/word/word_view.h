#pragma once

#include "services/viewer/word/word_parser.h"
#include "ui/widgets/viewer/word/word_document_view.h"

#include <QPointer>

#include <memory>
#include <optional>

// The viewer's view of .docx, .docm, .dotx and .dotm files: reads the bytes in a background job,
// shows the page-shaped skeleton meanwhile and the reader's sentence when it fails, then hands the
// whole contract to the document view. A find query and a paper mode asked for while reading are
// held and applied to the document view when it exists.
//
//   documentViewMakers().word = makeWordView;
namespace orvo {

class WordView : public ViewerView {
    Q_OBJECT
public:
    // `start` reads the bytes; the real reader unless a test gives another.
    using ParseStarter = std::function<ViewerParseJob<WordDocumentHandle>(QByteArray)>;

    explicit WordView(const ViewerDocument &document, ParseStarter start = {},
                      WordSliceScheduler scheduler = {});
    ~WordView() override;

    QWidget *buildBody(QWidget *parent, ViewerHost &host) override;

    bool supportsFind() const override { return m_view && m_view->supportsFind(); }
    void find(const QString &query) override;
    void nextMatch() override;
    void previousMatch() override;
    int matchCount() const override { return m_view ? m_view->matchCount() : 0; }
    int currentMatch() const override { return m_view ? m_view->currentMatch() : -1; }
    bool matchCountCapped() const override { return m_view && m_view->matchCountCapped(); }

    bool supportsZoom() const override { return true; }
    double zoom() const override { return m_view ? m_view->zoom() : 1.0; }
    double minZoom() const override { return m_view ? m_view->minZoom() : 1.0; }
    double maxZoom() const override { return m_view ? m_view->maxZoom() : 1.0; }
    void setZoom(double zoom) override;
    bool supportsFitWidth() const override { return m_view != nullptr; }
    bool supportsFitPage() const override { return true; }
    void fitWidth() override;
    void fitPage() override;

    std::optional<int> page() const override;
    std::optional<int> pageCount() const override;
    bool pageCountFinal() const override { return !m_view || m_view->pageCountFinal(); }
    void goToPage(int page) override;

    QList<ViewerSidebarTab> sidebarTabs() const override;
    std::optional<QString> partialNote() const override;
    std::optional<PaperFormat> paperFormat() const override;
    PaperMode paperMode() const override { return m_paperMode; }
    void setPaperMode(PaperMode mode) override;
    void dispose() override;

    WordDocumentView *documentView() const { return m_view.get(); }
    std::optional<QString> message() const { return m_message; }
    bool loading() const { return m_job.has_value(); }

private:
    QCoro::Task<> load();
    void fail(const QString &sentence);
    // Shows the state's content in the body the shell holds: skeleton, message or pages.
    void fillBody();

    std::optional<ViewerParseJob<WordDocumentHandle>> m_job;
    WordSliceScheduler m_scheduler;
    std::unique_ptr<WordDocumentView> m_view;
    std::optional<QString> m_message;
    QPointer<QWidget> m_body;
    ViewerHost *m_host = nullptr;
    QString m_query;
    bool m_disposed = false;
    PaperMode m_paperMode = PaperMode::paper;
};

std::unique_ptr<ViewerView> makeWordView(const ViewerDocument &document);

} // namespace orvo
