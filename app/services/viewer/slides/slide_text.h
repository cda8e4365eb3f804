#pragma once

#include "services/viewer/slides/slide_document.h"

#include <QString>

#include <vector>

// The slide's own text for copying and finding; shapes of the layout and master (decorations)
// are left out.
namespace orvo {

// One block per shape with text, joined with "\n"; table cells are separated by "\t", the
// paragraphs of one cell by " ".
QString slideText(const Slide &slide);

// The model's own paragraph objects in reading order; merged table cells add none.
std::vector<SlideParagraphHandle> slideParagraphs(const Slide &slide);

} // namespace orvo
