// The presentation reader on a generated 200-slide deck (a master with decorations, five layouts,
// a picture on every other slide, tables, speaker notes), beside its floor and its peer in the
// same run:
// - parsePptx on the calling thread (the job's worker does exactly this);
// - the floor: opening the package, inflating every XML part and one plain bounded XML event pass
//   over each, building nothing;
// - the peer: `soffice --headless --convert-to pdf` of the same file (one run; it starts a whole
//   office suite, which is part of what a user of it waits for).
// The deck is made by tests/support/make_slide_fixtures.py --bench into $ORVO_BENCH_DECK or the
// temporary directory, once.

#include "bench_slide_decks.h"
#include "qt_benchmark_main.h"
#include "services/viewer/package/office_package.h"
#include "services/viewer/package/office_xml.h"
#include "services/viewer/slides/slide_parser.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdlib>

namespace {

QString benchDeckPath()
{
    return orvo::bench::slideBenchDeckPath("ORVO_BENCH_DECK", "--bench", "orvo-bench-deck200.pptx");
}

const QByteArray &benchDeck()
{
    static const QByteArray bytes = orvo::bench::slideBenchDeckBytes(benchDeckPath());
    return bytes;
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_ReadPresentation(benchmark::State &state)
{
    std::size_t slides = 0;
    for (auto _ : state) {
        const orvo::Presentation presentation = orvo::parsePptx(benchDeck());
        slides = presentation.slides->size();
        benchmark::DoNotOptimize(presentation.slides.get());
    }
    state.counters["slides"] = double(slides);
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_ReadPresentation)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_InflateAndEventPass(benchmark::State &state)
{
    std::int64_t events = 0;
    for (auto _ : state) {
        orvo::OfficePackage package = orvo::OfficePackage::open(benchDeck(), orvo::pptxLimits);
        events = 0;
        for (const orvo::OfficeZipEntry &entry : package.directory()) {
            if (!entry.name.endsWith(QStringLiteral(".xml")) &&
                !entry.name.endsWith(QStringLiteral(".rels")))
                continue;
            orvo::BoundedXmlEvents reader(orvo::decodeOfficeXmlPart(package.read(entry.name)),
                                          orvo::XmlBudget{1000000, 128, 2000000, 65536});
            while (reader.next())
                ++events;
        }
    }
    state.counters["events"] = double(events);
}
BENCHMARK(BM_InflateAndEventPass)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SofficePdf(benchmark::State &state)
{
    QTemporaryDir out;
    const QString profile =
        QStringLiteral("-env:UserInstallation=file://") + out.path() + QStringLiteral("/profile");
    for (auto _ : state) {
        const int status = QProcess::execute(
            QStringLiteral("soffice"),
            {profile, QStringLiteral("--headless"), QStringLiteral("--convert-to"),
             QStringLiteral("pdf"), QStringLiteral("--outdir"), out.path(), benchDeckPath()});
        if (status != 0)
            state.SkipWithError("soffice failed");
    }
}
BENCHMARK(BM_SofficePdf)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runPlainBenchmarks(argc, argv);
}
