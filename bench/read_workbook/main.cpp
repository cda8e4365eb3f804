// Reads a spreadsheet with the workbook parse job, as the viewer does, and prints its sheets,
// cell counts, notes, the time until the workbook was ready and the peak memory.
//   read_workbook FILE [--dump]
// With --dump every stored cell's display text follows, one line per cell: sheet, A1 reference
// and display, TAB-separated (for comparing with a peer reader).

#include "parse_job_tool.h"
#include "services/viewer/sheets/workbook_parse_job.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>

namespace {

// Turns a column counted from 0 into its letters, last letter first. The letters have no zero
// digit, hence the n - 1 in both places: column 27 starts with n = 28, gives B, goes on with n =
// 1, gives A, and ends as "AB". Column 25 is "Z" and column 26 "AA".
QString columnName(std::int64_t column)
{
    QString name;
    for (std::int64_t n = column + 1; n > 0; n = (n - 1) / 26)
        name.prepend(QChar(char16_t(u'A' + (n - 1) % 26)));
    return name;
}

void printWorkbook(const orvo::Workbook &workbook, bool dump)
{
    std::int64_t cells = 0;
    for (const orvo::Sheet &sheet : workbook.sheets) {
        std::int64_t count = 0;
        // Counts every stored entry, also those without a value, which the dump leaves out. The
        // total can therefore exceed the number of dumped lines.
        for (const auto &row : sheet.cells.rowData())
            count += std::int64_t(row.size());
        cells += count;
        std::printf("sheet %s: %lld cells, last row %lld, last column %lld, %zu merges, "
                    "%d styles\n",
                    qPrintable(sheet.name), static_cast<long long>(count),
                    static_cast<long long>(sheet.lastRow), static_cast<long long>(sheet.lastColumn),
                    sheet.merges.size(), int(sheet.cells.styles()->size()));
    }
    std::printf("cells: %lld\n", static_cast<long long>(cells));
    std::printf("partial note: %s\n",
                qPrintable(workbook.partialNote.value_or(QStringLiteral("(none)"))));
    std::printf("info note: %s\n",
                qPrintable(workbook.infoNote.value_or(QStringLiteral("(none)"))));
    if (!dump)
        return;
    for (const orvo::Sheet &sheet : workbook.sheets) {
        // rowNumbers() and rowData() run in parallel: entry i of one belongs to entry i of the
        // other. The number has to be looked up, as i is only the position among the stored rows.
        const auto &rows = sheet.cells.rowNumbers();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto &row = sheet.cells.rowData()[i];
            for (qsizetype at = 0; at < row.size(); ++at) {
                if (!row.hasValue(at))
                    continue;
                QString display = row.display(at);
                // Tabs and line breaks inside a cell would split its record, so each becomes a
                // space and every line keeps three fields.
                display.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
                // Rows count from 0 in the model and from 1 in the reference: column 27 in row 4
                // prints as "AB5".
                std::printf("%s\t%s%d\t%s\n", qPrintable(sheet.name),
                            qPrintable(columnName(row.column(at))), rows[i] + 1,
                            display.toUtf8().constData());
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: read_workbook FILE [--dump]\n");
        return 2;
    }
    const QString path = arguments[1];
    const bool dump = arguments.contains(QStringLiteral("--dump"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    // The clock starts once the file is in memory, so the seconds leave out reading it from disk.
    const auto started = std::chrono::steady_clock::now();
    orvo::WorkbookParseJob job = orvo::startWorkbookParseJob(QFileInfo(path).fileName(), bytes);
    const auto outcome =
        orvo::bench::waitForParseJob<orvo::WorkbookRejected, orvo::WorkbookHandle>(job, started);
    const double seconds = outcome.seconds;
    int status = 0;
    // Without a model the outcome's error is printed and the status becomes 1, but the time and
    // memory below still follow.
    if (outcome.model) {
        std::printf("first sheet ready: %.3f s (the job hands the workbook over whole)\n", seconds);
        printWorkbook(*outcome.model, dump);
    } else {
        std::printf("rejected: %s\n", qPrintable(outcome.error));
        status = 1;
    }
    std::printf("total: %.3f s\npeak memory: %.1f MB\n", seconds,
                orvo::bench::peakKilobytes() / 1024.0);
    return status;
}
