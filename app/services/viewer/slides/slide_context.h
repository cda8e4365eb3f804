#pragma once

#include "services/viewer/package/office_package.h"
#include "services/viewer/package/partial_notes.h"
#include "services/viewer/slides/slide_document.h"
#include "services/viewer/slides/slide_styles.h"
#include "services/viewer/slides/slide_xml.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Everything the presentation reader takes from the package goes through one SlideParseContext
// per reading: which parts may be parsed at all, one XML event budget shared by every part,
// relationships and pictures read once each, the notes about what was left out and the
// presentation-wide text allowance. It lives on the parse worker for one reading.
//
//   SlideParseContext context(OfficePackage::open(bytes, pptxLimits));
//   const SlideXmlNode slide = context.xml(QStringLiteral("ppt/slides/slide1.xml"));
//   const SlideImageHandle picture = context.imageFor(part, blip->relAttr(u"embed"));
namespace orvo {

// The caps that bound one reading, in one place.
struct SlideLimits {
    std::int64_t maxSlides = 300;
    std::int64_t maxShapeElements = 2000;
    std::int64_t maxGroupDepth = 16;
    std::int64_t maxParagraphs = 200000;
    std::int64_t maxRuns = 400000;
    std::int64_t maxCharacters = 4194304;
    std::int64_t maxNotesPerSlide = 65536;
    std::int64_t maxTableCells = 4000;
    std::int64_t maxTableColumns = 63;
    std::int64_t maxImages = 1000;
    std::int64_t maxImageBytes = 20971520;
    std::int64_t maxImageBytesTotal = 167772160;
    std::int64_t maxImageSide = 16384;
    std::int64_t maxImagePixels = 64000000;
    std::int64_t maxXmlEvents = 12000000;
    std::int64_t maxSlideShapes = 4000;
    std::int64_t maxSlideParagraphs = 2000;
    std::int64_t maxSlideRuns = 20000;
    std::int64_t maxSlideCharacters = 100000;
    std::int64_t maxSlideCells = 5000;
    std::int64_t maxNotesCharacters = 2097152;
};

inline constexpr SlideLimits slideLimits{};

// The text between the last two "/" of a part name ("ppt/slides/a.xml" → "slides").
QString slidePartFolder(const QString &name);
// A part the reader may parse: presentation.xml, or XML in the slide, layout, master, theme and
// notes folders; never a forbidden one.
bool isSlideXmlPart(const QString &name);

class SlideParseContext {
public:
    explicit SlideParseContext(OfficePackage package);
    SlideParseContext(const SlideParseContext &) = delete;
    SlideParseContext &operator=(const SlideParseContext &) = delete;

    // The part's root element under the reading's budget; throws OfficePackageRejected.
    SlideXmlNode xml(const QString &name);
    // Relationship id → target part, in document order; an unreadable map is empty and noted.
    const std::vector<std::pair<QString, QString>> &relationshipsOf(const QString &name);
    std::optional<QString> relationshipTarget(const QString &name, const QString &id);
    // The first related slide XML part in exactly `folder`.
    std::optional<QString> relatedPart(const QString &name, const QString &folder);
    // The picture a relationship of `name` points at, read once per target; null when it cannot
    // be shown.
    SlideImageHandle imageFor(const QString &name, const std::optional<QString> &id);

    // The presentation-wide text allowance.
    SlideTextBudget &text();

    OfficePackage &package() { return m_package; }
    PartialNotes notes;
    const SlideLimits &limits = slideLimits;
    std::int64_t xmlEvents() const { return m_xmlEvents; }
    bool xmlBudgetSpent() const { return m_xmlEvents >= limits.maxXmlEvents; }
    // Speaker-notes characters taken so far.
    std::int64_t notesCharacters = 0;

private:
    SlideImageHandle readImage(const QString &target);

    OfficePackage m_package;
    std::optional<SlideTextBudget> m_text;
    std::int64_t m_xmlEvents = 0;
    QHash<QString, std::vector<std::pair<QString, QString>>> m_relationships;
    QHash<QString, SlideImageHandle> m_images; // a null entry is a picture that failed
    std::int64_t m_imageCount = 0;
    std::int64_t m_imageBytes = 0;
};

} // namespace orvo
