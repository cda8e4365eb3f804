// The Office package reader and the budgeted XML event reader against their baselines, in the
// same run:
// - inflating and listing every part of a 50 MB package (CRC checked), beside `unzip -p` of the
//   same file written to a pipe that is drained;
// - the budgeted event reader over a 50 MB sheet part, beside a plain QXmlStreamReader pass.
// The ratios are the figures to watch: within 1.3x of unzip, and the budgets at most 20% over
// the plain pass.

#include "qt_benchmark_main.h"
#include "services/viewer/package/office_package.h"
#include "support/office_zip_writer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <random>

namespace {

constexpr qsizetype kTargetPackageBytes = 50 * 1000 * 1000;
constexpr qsizetype kSheetPartChars = 50 * 1000 * 1000;

// Rows of a worksheet with numbers and shared-string indexes, as a spreadsheet writes them.
QByteArray sheetXml(qsizetype bytes, std::mt19937_64 &rng)
{
    QByteArray xml(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheetData>");
    xml.reserve(bytes + 4096);
    for (int row = 1; xml.size() < bytes; ++row) {
        xml += "<row r=\"" + QByteArray::number(row) + "\" spans=\"1:8\">";
        for (int column = 0; column < 8; ++column) {
            const QByteArray ref = QByteArray(1, char('A' + column)) + QByteArray::number(row);
            if (column % 3 == 0)
                xml += "<c r=\"" + ref + "\" t=\"s\"><v>" +
                       QByteArray::number(qulonglong(rng() % 5000)) + "</v></c>";
            else
                xml += "<c r=\"" + ref + "\" s=\"1\"><v>" +
                       QByteArray::number(double(rng() % 10000000) / 100.0, 'g', 10) + "</v></c>";
        }
        xml += "</row>";
    }
    return xml + "</sheetData></worksheet>";
}

const orvo::OfficeLimits &benchLimits()
{
    static const orvo::OfficeLimits limits = [] {
        orvo::OfficeLimits l = orvo::pptxLimits;
        l.maxPackageBytes = 256 << 20;
        l.maxUncompressedBytes = std::int64_t(4) << 30;
        l.maxPartBytes = 64 << 20;
        l.maxReadBytes = std::int64_t(8) << 30;
        return l;
    }();
    return limits;
}

struct BenchPackage {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
};

// About 50 MB of deflated sheet parts of 4 MB each, written once to a temporary file.
BenchPackage &benchPackage()
{
    static BenchPackage package = [] {
        BenchPackage p;
        std::mt19937_64 rng(42);
        orvo::test::ZipTestArchive archive;
        qsizetype written = 0;
        for (int i = 1; written < kTargetPackageBytes; ++i) {
            orvo::test::ZipTestEntry entry;
            entry.name = "xl/worksheets/sheet" + QByteArray::number(i) + ".xml";
            entry.data = sheetXml(4 << 20, rng);
            entry.rawData = orvo::test::rawDeflate(entry.data);
            written += entry.rawData->size();
            archive.entries.push_back(std::move(entry));
        }
        p.bytes = orvo::test::writeZip(archive);
        p.path = p.dir.filePath(QStringLiteral("bench.xlsx"));
        QFile file(p.path);
        if (!file.open(QIODevice::WriteOnly) || file.write(p.bytes) != p.bytes.size())
            qFatal("cannot write the bench package");
        return p;
    }();
    return package;
}

void BM_OfficePackageReadAllParts(benchmark::State &state)
{
    const BenchPackage &package = benchPackage();
    std::int64_t inflated = 0;
    for (auto _ : state) {
        orvo::OfficePackage reader = orvo::OfficePackage::open(package.bytes, benchLimits());
        for (const orvo::OfficeZipEntry &entry : reader.directory())
            benchmark::DoNotOptimize(reader.read(entry.name).size());
        inflated = reader.bytesRead();
    }
    state.SetBytesProcessed(state.iterations() * package.bytes.size());
    state.counters["inflated_MB"] = double(inflated) / 1e6;
}
BENCHMARK(BM_OfficePackageReadAllParts)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_UnzipPipeBaseline(benchmark::State &state)
{
    const BenchPackage &package = benchPackage();
    std::int64_t inflated = 0;
    for (auto _ : state) {
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), package.path});
        inflated = 0;
        while (unzip.waitForReadyRead(-1))
            inflated += unzip.readAllStandardOutput().size();
        unzip.waitForFinished(-1);
        if (unzip.exitCode() != 0) {
            state.SkipWithError("unzip failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * package.bytes.size());
    state.counters["inflated_MB"] = double(inflated) / 1e6;
}
BENCHMARK(BM_UnzipPipeBaseline)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

const QString &benchSheetText()
{
    static const QString text = [] {
        std::mt19937_64 rng(7);
        return QString::fromUtf8(sheetXml(kSheetPartChars, rng));
    }();
    return text;
}

void BM_BoundedXmlEvents(benchmark::State &state)
{
    const QString &text = benchSheetText();
    for (auto _ : state) {
        // The workbook's depth and markup caps; event and attribute caps high enough for 50 MB.
        orvo::BoundedXmlEvents events(
            text, orvo::XmlBudget{std::int64_t(1) << 40, 128, std::int64_t(1) << 40, 16384});
        std::int64_t count = 0;
        while (events.next())
            ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_BoundedXmlEvents)->Unit(benchmark::kMillisecond)->MinTime(3);

// The markup preflight alone, the first of the budgets' two costs.
void BM_XmlMarkupPreflight(benchmark::State &state)
{
    const QString &text = benchSheetText();
    for (auto _ : state)
        orvo::preflightXmlMarkup(text, 16384);
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_XmlMarkupPreflight)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_PlainXmlStreamReaderBaseline(benchmark::State &state)
{
    const QString &text = benchSheetText();
    for (auto _ : state) {
        QXmlStreamReader reader(text);
        std::int64_t count = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            ++count;
        }
        if (reader.hasError())
            state.SkipWithError("plain pass failed");
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_PlainXmlStreamReaderBaseline)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
