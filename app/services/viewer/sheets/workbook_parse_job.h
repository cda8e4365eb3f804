#pragma once

#include "core/clock.h"
#include "services/viewer/package/viewer_parse_job.h"
#include "services/viewer/sheets/workbook.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>

// Reads a spreadsheet (.xlsx, .xlsm, .csv, .tsv) off the UI thread in a worker named
// "workbook-parse", under the 10-second limit of the viewer's parse jobs. The view starts one job
// per opened file and cancels it when it goes away.
//
//   m_job = std::make_unique<WorkbookParseJob>(startWorkbookParseJob(fileName, bytes));
//   const WorkbookHandle workbook = co_await m_job->future();   // or WorkbookRejected
namespace orvo {

// The failure of a cancelled workbook job; views show nothing for it.
class WorkbookParseCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "workbook parse cancelled"; }
};

class WorkbookParseJob {
public:
    explicit WorkbookParseJob(ViewerParseJob<WorkbookHandle> job);

    // Completes once with the workbook, or fails with WorkbookRejected or WorkbookParseCancelled.
    QCoro::Task<WorkbookHandle> future() const;
    // Stops an unfinished job; no effect on a finished one.
    void cancel();
    bool isComplete() const { return m_job->isComplete(); }

private:
    std::shared_ptr<ViewerParseJob<WorkbookHandle>> m_job;
};

WorkbookParseJob startWorkbookParseJob(const QString &fileName, QByteArray bytes,
                                       Clock &clock = Clock::system());

// Chooses the reader by the file name's extension; runs on the worker. Throws WorkbookRejected.
Workbook parseWorkbookBytes(const QString &fileName, const QByteArray &bytes);

} // namespace orvo
