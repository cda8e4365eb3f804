/*
 * Turns a workbook's bytes into a shared, read-only Workbook by way of the viewer's generic parse
 * job, choosing the reader by the file name's extension. startWorkbookParseJob wraps
 * parseWorkbookBytes in a lambda and hands it to that job with its messages and clock. future()
 * passes the job's result on, replacing the generic cancellation with the workbook's own; cancel()
 * goes straight to the inner job.
 */
#include "services/viewer/sheets/workbook_parse_job.h"

#include "services/viewer/sheets/delimited_parser.h"
#include "services/viewer/sheets/xlsx_parser.h"

namespace orvo {

namespace {

WorkbookRejected workbookRejection(const QString &sentence)
{
    return WorkbookRejected(sentence);
}

// The viewer job's cancellation, told apart as the workbook's own.
QCoro::Task<WorkbookHandle> translatedCancel(QCoro::Task<WorkbookHandle> inner)
{
    try {
        WorkbookHandle workbook = co_await inner;
        co_return workbook;
    } catch (const ViewerParseCancelled &) {
        throw WorkbookParseCancelled();
    }
}

} // namespace

WorkbookParseJob::WorkbookParseJob(ViewerParseJob<WorkbookHandle> job)
    : m_job(std::make_shared<ViewerParseJob<WorkbookHandle>>(std::move(job)))
{}

QCoro::Task<WorkbookHandle> WorkbookParseJob::future() const
{
    return translatedCancel(m_job->future());
}

void WorkbookParseJob::cancel()
{
    m_job->cancel();
}

WorkbookParseJob startWorkbookParseJob(const QString &fileName, QByteArray bytes, Clock &clock)
{
    // The lambda keeps its own copy of the name, because the caller's reference may have ended
    // before the parse runs.
    const QString name = fileName;
    auto parse = [name](const QByteArray &input) -> WorkbookHandle {
        return std::make_shared<const Workbook>(parseWorkbookBytes(name, input));
    };
    return WorkbookParseJob(startViewerParseJob<WorkbookHandle>(
        parse, std::move(bytes), QStringLiteral("workbook-parse"),
        QStringLiteral("This workbook could not be read."), workbookRejection,
        QStringLiteral("This workbook is too complex to preview"), clock));
}

Workbook parseWorkbookBytes(const QString &fileName, const QByteArray &bytes)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    // For ".csv" the dot is at 0: the extension is still csv, but the whole name serves as the
    // sheet name.
    const QString sheetName = dot > 0 ? fileName.left(dot) : fileName;
    if (extension == u"xlsx" || extension == u"xlsm")
        return parseXlsx(bytes);
    if (extension == u"csv" || extension == u"tsv")
        return parseDelimitedBytes(sheetName, bytes, extension == u"tsv" ? u'\t' : u',', fileName);
    throw WorkbookRejected(QStringLiteral("This file type cannot be shown as a grid."));
}

} // namespace orvo
