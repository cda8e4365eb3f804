#pragma once

#include "services/viewer/slides/slide_parser.h"
#include "slide_canvas_model.h"

#include <QStringList>

#include <memory>
#include <vector>

// Whole small presentations for the slide view tests: slides of text boxes, with notes, hidden
// flags and layout decorations, built directly as the reader would.
namespace orvo::slidetest {

struct SlideParts {
    SlideParts(QStringList texts = {}, QStringList notes = {})
        : texts(std::move(texts)), notes(std::move(notes))
    {}

    QStringList texts; // one text box per entry, one paragraph each
    QStringList notes;
    bool hidden = false;
    QString decoration;       // a text box inherited from the layout; empty for none
    SlideImageHandle picture; // drawn over the lower right quarter
};

inline SlideHandle deckSlide(const SlideParts &parts)
{
    std::vector<SlideShapeHandle> shapes;
    if (!parts.decoration.isEmpty()) {
        SlideShapePlacement placement = placed(0, 500, 300, 30);
        placement.decoration = true;
        shapes.push_back(rectShape(placement, std::nullopt, std::nullopt, SlideGeometry::rect,
                                   body({paragraph(parts.decoration)})));
    }
    double y = 20;
    for (const QString &text : parts.texts) {
        shapes.push_back(rectShape(placed(40, y, 600, 40), std::nullopt, std::nullopt,
                                   SlideGeometry::rect, body({paragraph(text)})));
        y += 50;
    }
    if (parts.picture)
        shapes.push_back(std::make_shared<const SlidePicture>(
            placed(480, 270, 480, 270), parts.picture, SlideCrop{}, std::nullopt, QString()));
    std::vector<QString> notes(parts.notes.cbegin(), parts.notes.cend());
    return std::make_shared<const Slide>(std::move(shapes), 0xFFFFFFFF, nullptr, std::move(notes),
                                         parts.hidden);
}

inline PresentationHandle deckOf(const std::vector<SlideParts> &slides, double width = 960,
                                 double height = 540)
{
    std::vector<SlideHandle> built;
    for (const SlideParts &parts : slides)
        built.push_back(deckSlide(parts));
    return std::make_shared<const Presentation>(width, height, std::move(built), std::nullopt);
}

// `count` slides titled "Slide 1", "Slide 2", …
inline PresentationHandle numberedDeck(int count, double width = 960, double height = 540)
{
    std::vector<SlideParts> slides;
    for (int i = 0; i < count; ++i)
        slides.push_back({{QStringLiteral("Slide %1").arg(i + 1)}});
    return deckOf(slides, width, height);
}

} // namespace orvo::slidetest
