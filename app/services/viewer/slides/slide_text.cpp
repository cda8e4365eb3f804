/*
 * Flattens a slide's shapes into text, either as one string or as a list of paragraph handles.
 * Both walks take the shapes in their stored order and split in two: tables are read row by row
 * and cell by cell, other shapes through the one body that slideShapeBody finds for them. Both
 * skip decorations and merged cells, so a change to those skips belongs in both if they are to
 * cover the same paragraphs.
 */
#include "services/viewer/slides/slide_text.h"

#include <QStringList>

namespace orvo {

namespace {

// The result is borrowed from the shape. It is null both for kinds not listed here and for a shape
// whose text is unset, and callers treat the two alike.
const SlideTextBody *slideShapeBody(const SlideShape &shape)
{
    switch (shape.kind()) {
    case SlideShapeKind::autoShape:
        return static_cast<const SlideAutoShape &>(shape).text.get();
    case SlideShapeKind::unsupported:
        return static_cast<const SlideUnsupportedShape &>(shape).text.get();
    default:
        return nullptr;
    }
}

QString slideBodyText(const SlideTextBody *body, QChar separator)
{
    QString text;
    if (!body)
        return text;
    bool first = true;
    for (const SlideParagraphHandle &paragraph : *body->paragraphs) {
        if (!first)
            text += separator;
        text += paragraph->text;
        first = false;
    }
    return text;
}

QString slideTableText(const SlideTable &table)
{
    QStringList rows;
    for (const SlideTableRow &row : *table.rows) {
        QString line;
        bool first = true;
        for (const SlideTableCell &cell : *row.cells) {
            if (!first)
                line += u'\t';
            first = false;
            // A merged cell adds no text, but its tab is already written, so columns stay aligned:
            // "a", a merged cell and "b" give "a\t\tb".
            if (!cell.merged)
                line += slideBodyText(cell.text.get(), u' ');
        }
        rows << line;
    }
    return rows.join(u'\n');
}

} // namespace

QString slideText(const Slide &slide)
{
    QStringList blocks;
    for (const SlideShapeHandle &shape : *slide.shapes) {
        if (shape->decoration)
            continue;
        const QString block = shape->kind() == SlideShapeKind::table
                                  ? slideTableText(static_cast<const SlideTable &>(*shape))
                                  : slideBodyText(slideShapeBody(*shape), u'\n');
        // Drops shapes without text, which would otherwise leave blank lines. Only a wholly empty
        // string counts: a row of two empty cells is "\t" and stays.
        if (!block.isEmpty())
            blocks << block;
    }
    return blocks.join(u'\n');
}

std::vector<SlideParagraphHandle> slideParagraphs(const Slide &slide)
{
    std::vector<SlideParagraphHandle> paragraphs;
    for (const SlideShapeHandle &shape : *slide.shapes) {
        if (shape->decoration)
            continue;
        if (shape->kind() == SlideShapeKind::table) {
            for (const SlideTableRow &row : *static_cast<const SlideTable &>(*shape).rows)
                for (const SlideTableCell &cell : *row.cells)
                    if (!cell.merged && cell.text)
                        paragraphs.insert(paragraphs.end(), cell.text->paragraphs->begin(),
                                          cell.text->paragraphs->end());
        } else if (const SlideTextBody *body = slideShapeBody(*shape)) {
            paragraphs.insert(paragraphs.end(), body->paragraphs->begin(), body->paragraphs->end());
        }
    }
    return paragraphs;
}

} // namespace orvo
