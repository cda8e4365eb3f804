// Renders every slide of a presentation to OUTDIR/slide-NNN.png at the stage's scale (4/3 px per
// point times S) and its thumbnail (160 px wide) to OUTDIR/thumb-NNN.png, with the slide parse
// job and the slide canvas the viewer uses, then prints the times and the peak memory.
//   render_slides FILE OUTDIR [--scale S] [--dark]
// Pictures are decoded at once here (as a thumbnail worker does), not through the UI cache.

#include "parse_job_tool.h"
#include "services/viewer/slides/slide_parser.h"
#include "ui/widgets/viewer/slides/slide_canvas.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Returns the seconds spent building the canvas and painting it. The clock stops before the PNG is
// encoded and written, so disk speed doesn't affect the figures. A failed save is reported on
// stderr only and leaves the exit code alone.
double render(const orvo::Presentation &deck, const orvo::SlideHandle &slide, double scale,
              int limit, const orvo::PaperPalette &palette, orvo::SlideDecodedImages &images,
              const QString &path)
{
    const auto started = Clock::now();
    const orvo::SlideCanvas canvas(slide, deck.width, deck.height, scale, {}, limit, palette,
                                   images);
    // A size that rounds to zero would give a null image, on which a painter can't start; one
    // pixel each way is the least.
    const QSize size = canvas.size().toSize().expandedTo(QSize(1, 1));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so whatever the canvas doesn't cover would otherwise
    // show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    canvas.paint(painter);
    // Painting has to be finished before the image is saved, and ending it here also keeps it
    // inside the timed span.
    painter.end();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!image.save(path, "PNG"))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: render_slides FILE OUTDIR [--scale S] [--dark]\n");
        return 2;
    }
    double zoom = 1;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--scale"));
        at > 0 && at + 1 < arguments.size()) {
        bool ok = false;
        zoom = arguments[at + 1].toDouble(&ok);
        if (!ok || !(zoom > 0) || zoom > 16) {
            std::fprintf(stderr, "--scale takes a number above 0 and at most 16\n");
            return 2;
        }
    }
    const orvo::PaperPalette &palette = arguments.contains(QStringLiteral("--dark"))
                                            ? orvo::PaperPalette::dark()
                                            : orvo::PaperPalette::paper();
    QFile file(arguments[1]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(arguments[1]));
        return 1;
    }
    const QDir out(arguments[2]);
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(out.path()));
        return 1;
    }
    // The file is read after this point, within the call that starts the job, so the "read" time
    // includes the disk.
    const auto started = Clock::now();
    const auto job = orvo::startSlideParseJob(file.readAll());
    const auto outcome =
        orvo::bench::waitForParseJob<orvo::SlideRejected, orvo::PresentationHandle>(job, started);
    if (!outcome.model) {
        std::printf("rejected: %s\n", qPrintable(outcome.error));
        return 1;
    }
    const orvo::Presentation &deck = *outcome.model;
    std::printf("read: %.3f s, %zu slides of %g x %g pt\n", outcome.seconds, deck.slides->size(),
                deck.width, deck.height);
    // At zoom 1 a slide 960 pt wide becomes 1280 px, and its thumbnail scale is 160 / 960, about
    // 0.167. A deck without a positive width gets scale 1 instead of a division by zero.
    const double stageScale = zoom * 4.0 / 3;
    const double thumbScale = deck.width > 0 ? 160.0 / deck.width : 1;
    double slowest = 0;
    double slides = 0;
    double thumbs = 0;
    orvo::SlideDecodedImages images;
    for (std::size_t i = 0; i < deck.slides->size(); ++i) {
        const orvo::SlideHandle &slide = (*deck.slides)[i];
        // Numbers start at 1 and are padded to at least three digits, so files sort in slide order
        // up to 999; slide 1000 simply gets four.
        const QString number = QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0'));
        const double seconds = render(deck, slide, stageScale, orvo::kSlideDecodeLimit, palette,
                                      images, out.filePath("slide-" + number + ".png"));
        slowest = std::max(slowest, seconds);
        slides += seconds;
        // The thumbnail gets the same picture store as the full render but its own decode limit.
        // The store may be cleared only after both, and without clearing it the pictures of the
        // whole deck would pile up in the peak memory.
        thumbs += render(deck, slide, thumbScale, orvo::kSlideThumbnailDecodeLimit, palette, images,
                         out.filePath("thumb-" + number + ".png"));
        images.clear(); // one slide's pictures at a time
    }
    // These are sums of what render() returned, so they come out lower than the run's real
    // duration, which also includes writing the PNG files.
    std::printf("slides: %.3f s (longest %.1f ms), thumbnails: %.3f s\npeak memory: %.1f MB\n",
                slides, slowest * 1000, thumbs, orvo::bench::peakKilobytes() / 1024.0);
    return 0;
}
