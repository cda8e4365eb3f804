/*
 * Turns a row count into a workbook file, running a Python script when no file of that name exists
 * yet, and hands back its path or its bytes. benchWorkbookBytes goes through benchWorkbookPath, so
 * asking for the bytes is enough to have the file made.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <cstdlib>

// The benchmark workbooks of bench/make_bench_workbooks.py (python3-openpyxl), made once into
// $ORVO_BENCH_WORKBOOKS or the temporary directory. Needs ORVO_SOURCE_DIR.
namespace orvo::bench {

inline QString benchWorkbookPath(int rows)
{
    const QByteArray folder = qgetenv("ORVO_BENCH_WORKBOOKS");
    const QString dir = folder.isEmpty()
                            ? QDir::tempPath() + QStringLiteral("/orvo-bench-workbooks")
                            : QString::fromLocal8Bit(folder);
    const QString path = dir + QStringLiteral("/bench-%1.xlsx").arg(rows);
    if (!QFile::exists(path)) {
        QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral(ORVO_SOURCE_DIR "/bench/make_bench_workbooks.py"), dir,
                           QString::number(rows)});
    }
    return path;
}

inline QByteArray benchWorkbookBytes(int rows)
{
    QFile file(benchWorkbookPath(rows));
    // A workbook that cannot be opened ends the process, so no benchmark measures an empty input.
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

} // namespace orvo::bench
