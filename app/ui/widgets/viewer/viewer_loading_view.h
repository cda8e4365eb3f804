#pragma once

#include "services/viewer/package/viewer_parse_job.h"
#include "ui/widgets/viewer/viewer_view.h"

#include <QCoro/QCoroTask>

#include <QPointer>

#include <exception>

#include <functional>
#include <memory>
#include <optional>

// The part every reading view shares (Word, presentations): while its parse job runs it shows the
// loading skeleton, after a failure the reader's sentence with "Open in default app", and once
// the model arrives the document view it made of it, to which it hands the whole view contract.
// A find query and a paper mode asked for while reading are held and given to the document view
// when it exists.
//
//   class SlideView : public ViewerLoadingView { … load(): co_await the job, then arrive(view) };
namespace orvo {

struct ViewerLoadingLook {
    bool skeletonPageLines = false;
    double skeletonAspect = 10.0 / 13.0;
    PaperFormat paperFormat = PaperFormat::word;
};

inline const QString kViewerLoadingFailureDetail =
    QStringLiteral("The original file is still available with Save.");

class ViewerLoadingView : public ViewerView {
    Q_OBJECT
public:
    ~ViewerLoadingView() override;

    QWidget *buildBody(QWidget *parent, ViewerHost &host) override;
    ViewerKeyResult handleKey(QKeyEvent *event) override;

    bool supportsFind() const override { return m_inner && m_inner->supportsFind(); }
    void find(const QString &query) override;
    void nextMatch() override;
    void previousMatch() override;
    int matchCount() const override { return m_inner ? m_inner->matchCount() : 0; }
    int currentMatch() const override { return m_inner ? m_inner->currentMatch() : -1; }
    bool matchCountCapped() const override { return m_inner && m_inner->matchCountCapped(); }

    bool supportsZoom() const override { return m_inner && m_inner->supportsZoom(); }
    double zoom() const override { return m_inner ? m_inner->zoom() : 1.0; }
    double minZoom() const override { return m_inner ? m_inner->minZoom() : 1.0; }
    double maxZoom() const override { return m_inner ? m_inner->maxZoom() : 1.0; }
    void setZoom(double zoom) override;
    bool supportsFitWidth() const override { return m_inner && m_inner->supportsFitWidth(); }
    bool supportsFitPage() const override { return m_inner && m_inner->supportsFitPage(); }
    void fitWidth() override;
    void fitPage() override;

    std::optional<int> page() const override;
    std::optional<int> pageCount() const override;
    bool pageCountFinal() const override { return !m_inner || m_inner->pageCountFinal(); }
    void goToPage(int page) override;

    QList<ViewerSidebarTab> sidebarTabs() const override;
    QList<QWidget *> toolbarExtras() const override;
    std::optional<QString> partialNote() const override;
    std::optional<QString> infoNote() const override;
    std::optional<PaperFormat> paperFormat() const override;
    PaperMode paperMode() const override { return m_paperMode; }
    void setPaperMode(PaperMode mode) override;
    void dispose() override;

    // The reader's sentence after a failure.
    const std::optional<QString> &message() const { return m_message; }
    bool loading() const { return m_loading; }
    bool disposed() const { return m_disposed; }

protected:
    // `cancel` stops the parse job; it is dropped once the job settles.
    ViewerLoadingView(ViewerLoadingLook look, std::function<void()> cancel);

    // The job settled: with the document view of its model, or with the sentence to show.
    // Nothing happens after dispose.
    void arrive(std::unique_ptr<ViewerView> inner);
    void fail(const QString &sentence);
    // The job settled as cancelled: nothing is shown.
    void settled();
    ViewerView *inner() const { return m_inner.get(); }

    // Awaits the parse job's model and shows the document view `make` builds of it; the format's
    // rejection shows its sentence, any other failure `unreadable`.
    template <typename Model, typename Rejection, typename Make>
    static QCoro::Task<> readInto(QPointer<ViewerLoadingView> self, QCoro::Task<Model> future,
                                  QString unreadable, Make make)
    {
        Model model;
        try {
            model = co_await std::move(future);
        } catch (const ViewerParseCancelled &) {
            if (self)
                self->settled();
            co_return;
        } catch (const Rejection &rejected) {
            if (self)
                self->fail(rejected.message());
            co_return;
        } catch (const std::exception &) {
            if (self)
                self->fail(unreadable);
            co_return;
        }
        if (!self)
            co_return;
        if (self->m_disposed) {
            self->settled();
            co_return;
        }
        self->arrive(make(std::move(model)));
    }

private:
    void fillBody();

    ViewerLoadingLook m_look;
    std::function<void()> m_cancel;
    bool m_loading = true;
    std::unique_ptr<ViewerView> m_inner;
    std::optional<QString> m_message;
    QPointer<QWidget> m_body;
    ViewerHost *m_host = nullptr;
    QString m_query;
    bool m_disposed = false;
    PaperMode m_paperMode = PaperMode::paper;
};

} // namespace orvo
