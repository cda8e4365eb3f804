// Reads a presentation with the slide parse job, as the viewer does, and prints its slides,
// shapes, pictures, speaker notes, the partial note, the time until the model was ready and the
// peak memory.
//   read_presentation FILE [--text]
// With --text each slide's text (as copying it gives) and its notes follow, for comparing with a
// peer reader.

#include "parse_job_tool.h"
#include "process_memory.h"
#include "services/viewer/slides/slide_parser.h"
#include "services/viewer/slides/slide_text.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>

#include <chrono>
#include <cstdio>

namespace {

void printPresentation(const orvo::Presentation &presentation, bool text)
{
    std::size_t shapes = 0;
    std::size_t decorations = 0;
    std::size_t notes = 0;
    QSet<const orvo::SlideImage *> pictures;
    for (const orvo::SlideHandle &slide : *presentation.slides) {
        shapes += slide->shapes->size();
        notes += slide->notes->size();
        if (slide->backgroundImage)
            pictures.insert(slide->backgroundImage.get());
        for (const orvo::SlideShapeHandle &shape : *slide->shapes) {
            decorations += shape->decoration ? 1 : 0;
            if (shape->kind() == orvo::SlideShapeKind::picture) {
                if (const auto &image = static_cast<const orvo::SlidePicture &>(*shape).image)
                    pictures.insert(image.get());
            } else if (shape->kind() == orvo::SlideShapeKind::autoShape) {
                if (const auto &image = static_cast<const orvo::SlideAutoShape &>(*shape).fillImage)
                    pictures.insert(image.get());
            }
        }
    }
    std::printf("size: %g x %g pt\nslides: %zu\nshapes: %zu (decorations %zu)\n",
                presentation.width, presentation.height, presentation.slides->size(), shapes,
                decorations);
    std::printf("pictures: %lld\nnotes paragraphs: %zu\n", static_cast<long long>(pictures.size()),
                notes);
    std::printf("partial note: %s\n",
                qPrintable(presentation.partialNote.value_or(QStringLiteral("(none)"))));
    if (!text)
        return;
    int number = 0;
    for (const orvo::SlideHandle &slide : *presentation.slides) {
        std::printf("--- slide %d%s\n%s\n", ++number, slide->hidden ? " (hidden)" : "",
                    orvo::slideText(*slide).toUtf8().constData());
        for (const QString &paragraph : *slide->notes)
            std::printf("notes: %s\n", paragraph.toUtf8().constData());
    }
}

} // namespace

int main(int argc, char **argv)
{
    // With the host's memory settings, so that the figures are the viewer's.
    orvo::host::restartWithLargePageMemory(argv);
    QCoreApplication app(argc, argv);
    return orvo::bench::runParseTool<orvo::SlideRejected, orvo::PresentationHandle>(
        app, "read_presentation FILE [--text]",
        [](const QByteArray &bytes) { return orvo::startSlideParseJob(bytes); },
        [](const auto &model, bool text) { printPresentation(model, text); });
}
