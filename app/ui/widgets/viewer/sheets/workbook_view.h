#pragma once

#include "services/viewer/sheets/workbook_parse_job.h"
#include "ui/widgets/viewer/viewer_view.h"

#include <QCoro/QCoroTask>

#include <QPointer>

#include <memory>
#include <optional>

// The viewer's view of a workbook or delimited-text file: reads it on a worker, shows the loading
// skeleton or the failure meanwhile, and then hands every call of the shell to one sheet view. The
// find query and paper mode given before the workbook arrives are applied on arrival.
//
//   documentViewMakers().workbook = makeWorkbookView;
namespace orvo {

class SheetView;

inline const QString kWorkbookUnreadable = QStringLiteral("This workbook could not be read.");
inline const QString kWorkbookFailureDetail =
    QStringLiteral("The original file is still available with Save.");

class WorkbookView : public ViewerView {
    Q_OBJECT
public:
    explicit WorkbookView(const ViewerDocument &document);
    explicit WorkbookView(WorkbookParseJob job);
    ~WorkbookView() override;

    QWidget *buildBody(QWidget *parent, ViewerHost &host) override;
    QList<ViewerSidebarTab> sidebarTabs() const override;
    std::optional<QString> partialNote() const override;
    std::optional<QString> infoNote() const override;

    bool supportsFind() const override;
    int matchCount() const override;
    int currentMatch() const override;
    bool matchCountCapped() const override;
    void find(const QString &query) override;
    void nextMatch() override;
    void previousMatch() override;

    bool supportsZoom() const override { return true; }
    double zoom() const override;
    double minZoom() const override;
    double maxZoom() const override;
    void setZoom(double zoom) override;
    bool supportsFitWidth() const override;
    void fitWidth() override;

    std::optional<PaperFormat> paperFormat() const override;
    PaperMode paperMode() const override { return m_paperMode; }
    void setPaperMode(PaperMode mode) override;
    void dispose() override;

    SheetView *sheetView() const { return m_sheetView.get(); }
    const std::optional<QString> &error() const { return m_error; }

private:
    void start();
    static QCoro::Task<> load(QPointer<WorkbookView> self, WorkbookParseJob job);
    void arrive(WorkbookHandle workbook);
    void fail(const QString &message);

    std::optional<WorkbookParseJob> m_job;
    std::unique_ptr<SheetView> m_sheetView;
    std::optional<QString> m_error;
    QString m_pendingQuery;
    bool m_disposed = false;
    PaperMode m_paperMode = PaperMode::paper;
};

std::unique_ptr<ViewerView> makeWorkbookView(const ViewerDocument &document);

} // namespace orvo
