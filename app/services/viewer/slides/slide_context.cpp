/*
 * Decides which parts of the package may be parsed and meters what one reading takes from them.
 * XML passes a name test and then draws on a shared event allowance, so each parse leaves less for
 * the next. Pictures are reached through relationships: a part's id gives a target, which is
 * looked up among those already tried before it is read. Refused XML throws, while unreadable
 * relationships and pictures over a cap only leave a note.
 */
#include "services/viewer/slides/slide_context.h"

#include "services/viewer/package/office_package_rejected.h"
#include "services/viewer/slides/slide_images.h"
#include "services/viewer/word/word_images.h"

#include <algorithm>

namespace orvo {

namespace {

const QString &slideImagesNote()
{
    static const QString note = QStringLiteral("Some images are not shown");
    return note;
}

} // namespace

// In "ppt/slides/a.xml" the slashes are at 3 and 10, so the six characters from 4 are returned. A
// name without a slash gives an empty string.
QString slidePartFolder(const QString &name)
{
    const qsizetype last = name.lastIndexOf(u'/');
    if (last < 0)
        return QString();
    // A leading slash has nothing before it, and a start of -1 would make lastIndexOf search from
    // the end and find the same slash again.
    const qsizetype before = last == 0 ? -1 : name.lastIndexOf(u'/', last - 1);
    return name.mid(before + 1, last - before - 1);
}

// Only the immediate folder counts, in exact case, so "ppt/slides/_rels/a.xml" is refused.
bool isSlideXmlPart(const QString &name)
{
    if (isForbiddenOfficePart(name))
        return false;
    const QString file = name.mid(name.lastIndexOf(u'/') + 1);
    if (file == u"presentation.xml")
        return true;
    if (!file.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive))
        return false;
    static const QStringList folders = {QStringLiteral("slides"), QStringLiteral("slideLayouts"),
                                        QStringLiteral("slideMasters"), QStringLiteral("theme"),
                                        QStringLiteral("notesSlides")};
    return folders.contains(slidePartFolder(name));
}

SlideParseContext::SlideParseContext(OfficePackage package) : m_package(std::move(package)) {}

SlideXmlNode SlideParseContext::xml(const QString &name)
{
    if (!isSlideXmlPart(name))
        throw OfficePackageRejected(
            QStringLiteral("This Office file is missing required content."));
    QString text = decodeOfficeXmlPart(m_package.read(name));
    if (xmlBudgetSpent())
        throw OfficePackageRejected(
            QStringLiteral("This Office package contains too many XML elements."));
    // With 11,500,000 events spent, the cap is the 500,000 left instead of 1,000,000; the check
    // above keeps it at least 1.
    const XmlBudget budget{std::min<std::int64_t>(1000000, limits.maxXmlEvents - m_xmlEvents), 128,
                           2000000, 65536};
    return SlideXmlNode::parse(std::move(text), budget,
                               [this](std::int64_t events) { m_xmlEvents += events; });
}

// The reference points into m_relationships. A later call for another part may insert and move the
// entries, so finish with it first.
const std::vector<std::pair<QString, QString>> &
SlideParseContext::relationshipsOf(const QString &name)
{
    const auto found = m_relationships.constFind(name);
    if (found != m_relationships.cend())
        return *found;
    std::vector<std::pair<QString, QString>> targets;
    try {
        const OfficeRelationshipMaps maps = m_package.relationshipMaps(name);
        targets.reserve(maps.internalOrder.size());
        for (const QString &id : maps.internalOrder)
            targets.emplace_back(id, maps.internal.value(id));
    } catch (const OfficePackageRejected &) {
        // The empty list is cached as well, so a failed map is not read again.
        notes.addMessage(QStringLiteral("Some slide content is not shown"));
        targets.clear();
    }
    return *m_relationships.insert(name, std::move(targets));
}

std::optional<QString> SlideParseContext::relationshipTarget(const QString &name, const QString &id)
{
    for (const auto &[key, target] : relationshipsOf(name))
        if (key == id)
            return target;
    return std::nullopt;
}

std::optional<QString> SlideParseContext::relatedPart(const QString &name, const QString &folder)
{
    for (const auto &entry : relationshipsOf(name))
        if (slidePartFolder(entry.second) == folder && isSlideXmlPart(entry.second))
            return entry.second;
    return std::nullopt;
}

SlideImageHandle SlideParseContext::imageFor(const QString &name, const std::optional<QString> &id)
{
    if (!id)
        return nullptr;
    const std::optional<QString> target = relationshipTarget(name, *id);
    if (!target || !isWordImagePart(*target))
        return nullptr;
    // A null entry counts as found, so a failed picture is not retried.
    const auto found = m_images.constFind(*target);
    if (found != m_images.cend())
        return *found;
    SlideImageHandle image = readImage(*target);
    m_images.insert(*target, image);
    return image;
}

SlideImageHandle SlideParseContext::readImage(const QString &target)
{
    if (m_imageCount >= limits.maxImages) {
        notes.addMessage(slideImagesNote());
        return nullptr;
    }
    // The size is asked first so that an oversized picture is not read. Eight pictures of 20971520
    // bytes exactly fill the total of 167772160; a ninth is refused.
    const std::optional<std::int64_t> size = m_package.memberSize(target);
    if (!size || *size > limits.maxImageBytes || m_imageBytes + *size > limits.maxImageBytesTotal) {
        notes.addMessage(slideImagesNote());
        return nullptr;
    }
    QByteArray bytes;
    try {
        bytes = m_package.read(target);
    } catch (const OfficePackageRejected &) {
        notes.addMessage(slideImagesNote());
        return nullptr;
    }
    // Counted before readSlideImage, so a file it turns down still uses up both caps.
    ++m_imageCount;
    m_imageBytes += bytes.size();
    SlideImageHandle image = readSlideImage(bytes);
    if (!image)
        notes.addMessage(slideImagesNote());
    return image;
}

SlideTextBudget &SlideParseContext::text()
{
    if (!m_text)
        m_text.emplace(SlideTextBudget::forPresentation(notes));
    return *m_text;
}

} // namespace orvo
