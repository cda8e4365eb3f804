/*
 * Opens an Office ZIP package held in memory and gives out its parts by name under a set of
 * limits. open reads the directory once and indexes it; read and readStream both pass through
 * readablePart before they touch a part's data, and the running total m_bytesRead of earlier reads
 * narrows what later ones may take. relationshipMaps reads the .rels part that belongs to a part
 * in the same way, so it counts towards that total too, and resolves the targets with
 * resolvePackageTarget.
 */
#include "services/viewer/package/office_package.h"

#include "services/viewer/package/office_zip_directory.h"

#include <QRegularExpression>

#include <algorithm>

namespace orvo {

namespace {

constexpr std::int64_t MiB = 1024 * 1024;
constexpr qsizetype kLongestExternalTarget = 2048;

[[noreturn]] void rejectPart(const char16_t *sentence)
{
    throw OfficePackageRejected(QString::fromUtf16(sentence));
}

// The name after the first ":", when that ":" is not the first character.
QStringView withoutPrefix(QStringView name)
{
    const qsizetype colon = name.indexOf(u':');
    return colon > 0 ? name.sliced(colon + 1) : name;
}

// The prefix is ignored, so Id and x:Id both match u"Id"; the first match in the tag wins.
std::optional<QString> attributeByLocalName(const QXmlStreamAttributes &attributes,
                                            QStringView localName)
{
    for (const QXmlStreamAttribute &attribute : attributes)
        if (withoutPrefix(attribute.qualifiedName()) == localName)
            return attribute.value().toString();
    return std::nullopt;
}

} // namespace

const OfficeLimits docxLimits{64 * MiB, 2048,      4 * MiB, 256 * MiB,
                              32 * MiB, 192 * MiB, 100,     XmlBudget{200000, 128, 400000, 16384}};
const OfficeLimits pptxLimits{128 * MiB, 4096,      4 * MiB, 512 * MiB,
                              32 * MiB,  256 * MiB, 100,     XmlBudget{60000, 128, 120000, 16384}};
// One part may reach 64 MiB here, twice the cap of the other two formats, while the package itself
// is held to 32 MiB.
const OfficeLimits xlsxLimits{
    32 * MiB, 2048,      4 * MiB, 128 * MiB,
    64 * MiB, 256 * MiB, 100,     XmlBudget{2000000, 128, 4000000, 16384}};

OfficePackage::OfficePackage(QByteArray bytes, const OfficeLimits &limits)
    : m_bytes(std::move(bytes)), m_limits(limits)
{}

OfficePackage OfficePackage::open(QByteArray bytes, const OfficeLimits &limits)
{
    OfficePackage package(std::move(bytes), limits);
    package.m_directory = officezip::readDirectory(package.m_bytes, limits);
    package.m_entries.reserve(qsizetype(package.m_directory.size()));
    // The index stores positions, not pointers, so it stays valid when the package is moved or
    // copied. A repeated name would leave the later entry in the index.
    for (std::size_t i = 0; i < package.m_directory.size(); ++i)
        package.m_entries.insert(package.m_directory[i].name, qsizetype(i));
    return package;
}

const OfficeZipEntry *OfficePackage::entry(const QString &name) const
{
    const auto found = m_entries.constFind(name);
    return found == m_entries.cend() ? nullptr : &m_directory[std::size_t(*found)];
}

std::optional<std::int64_t> OfficePackage::memberSize(const QString &name) const
{
    const OfficeZipEntry *found = entry(name);
    if (!found)
        return std::nullopt;
    return found->uncompressedSize;
}

const OfficeZipEntry &OfficePackage::readablePart(const QString &name) const
{
    const OfficeZipEntry *found = entry(name);
    if (!found)
        rejectPart(u"This Office file is missing required content.");
    const OfficeZipEntry &part = *found;
    // These checks use the declared sizes, before any data is inflated. With docxLimits and 180
    // MiB already read, a 20 MiB part is refused although it is under the 32 MiB part cap, because
    // 200 exceeds 192.
    if (part.uncompressedSize > m_limits.maxPartBytes ||
        part.compressedSize > m_limits.maxPartBytes ||
        m_bytesRead + part.uncompressedSize > m_limits.maxReadBytes)
        rejectPart(u"This Office file exceeds the content preview limit.");
    // A data offset past the end would make the difference negative; clamped to 0, it refuses a
    // part of any positive compressed size. Callers rely on this when they take compressedSize
    // bytes from dataOffset on.
    const std::int64_t available = std::max<std::int64_t>(0, m_bytes.size() - part.dataOffset);
    if (std::min(available, part.compressedSize) != part.compressedSize)
        rejectPart(u"This Office file has inconsistent compressed data.");
    return part;
}

OfficePartStream OfficePackage::readStream(const QString &name, qsizetype blockBytes)
{
    return OfficePartStream(*this, readablePart(name), blockBytes);
}

QByteArray OfficePackage::read(const QString &name)
{
    const OfficeZipEntry &part = readablePart(name);
    const char *raw = m_bytes.constData() + part.dataOffset;
    QByteArray bytes;
    if (part.method == 0) {
        bytes = QByteArray(raw, qsizetype(part.compressedSize));
    } else {
        // readablePart has already made sure that the declared size is the smallest of the three,
        // so that is the cap the inflate gets.
        const std::int64_t allowed = std::min(
            {m_limits.maxPartBytes, part.uncompressedSize, m_limits.maxReadBytes - m_bytesRead});
        bytes = officezip::inflateBounded(raw, part.compressedSize, allowed);
    }
    // A stored part needs the size check as well: its copy has compressedSize bytes, which must
    // equal the declared uncompressed size.
    if (bytes.size() != part.uncompressedSize || officezip::crc32Of(bytes) != part.crc32)
        rejectPart(u"This Office file has invalid compressed content.");
    // Counted only after the checks, so a refused part uses up nothing of the read total.
    m_bytesRead += bytes.size();
    return bytes;
}

OfficeRelationshipMaps OfficePackage::relationshipMaps(const QString &partName)
{
    const qsizetype slash = partName.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : partName.left(slash);
    const QString base = slash < 0 ? partName : partName.mid(slash + 1);
    // "word/document.xml" gives "word/_rels/document.xml.rels", and the empty name gives
    // "_rels/.rels".
    const QString relsName =
        folder.isEmpty() ? QStringLiteral("_rels/") + base + QStringLiteral(".rels")
                         : folder + QStringLiteral("/_rels/") + base + QStringLiteral(".rels");
    OfficeRelationshipMaps maps;
    // Having no .rels part just means having no relationships; read would reject the missing name.
    if (!has(relsName))
        return maps;
    BoundedXmlEvents events(decodeStrictUtf8(read(relsName)), m_limits.xml);
    while (events.next()) {
        if (events.kind() != XmlEventKind::startElement ||
            withoutPrefix(events.qualifiedName()) != u"Relationship")
            continue;
        const QXmlStreamAttributes attributes = events.attributes();
        const std::optional<QString> id = attributeByLocalName(attributes, u"Id");
        const std::optional<QString> target = attributeByLocalName(attributes, u"Target");
        if (!id || !target)
            continue;
        const bool external = attributeByLocalName(attributes, u"TargetMode").value_or(QString()) ==
                              QLatin1String("External");
        if (external) {
            // A longer target is left out without refusing the package.
            if (target->size() <= kLongestExternalTarget)
                maps.external.insert(*id, *target);
            continue;
        }
        if (target->contains(u"://"))
            continue;
        const std::optional<QString> resolved = resolvePackageTarget(folder, *target);
        if (resolved && has(*resolved)) {
            // A repeated id keeps its first place in the order but takes the later target, so
            // internalOrder lists each id once.
            if (!maps.internal.contains(*id))
                maps.internalOrder.push_back(*id);
            maps.internal.insert(*id, *resolved);
        }
    }
    return maps;
}

QHash<QString, QString> OfficePackage::relationships(const QString &partName)
{
    return relationshipMaps(partName).internal;
}

std::optional<QString> resolvePackageTarget(const QString &sourceFolder, const QString &target)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    // Without the first test "//host/x" would resolve to "host/x", since empty segments are
    // skipped below.
    if (target.startsWith(u"//") || target.contains(u'\\') || target.contains(QChar(0)) ||
        scheme.match(target).hasMatch())
        return std::nullopt;
    QStringList segments;
    // From "word", "../media/a.png" gives "media/a.png", while "/media/a.png" starts at the
    // package root and ignores the folder.
    if (!target.startsWith(u'/'))
        segments = sourceFolder.split(u'/', Qt::SkipEmptyParts);
    for (const QStringView segment : QStringView(target).split(u'/')) {
        if (segment.isEmpty() || segment == u".")
            continue;
        if (segment == u"..") {
            // Climbing above the root is refused, not clamped: "../../x" from "word" gives
            // nothing.
            if (segments.isEmpty())
                return std::nullopt;
            segments.removeLast();
        } else {
            segments.append(segment.toString());
        }
    }
    // ".." from "word" ends at the root, which is no part.
    if (segments.isEmpty())
        return std::nullopt;
    return segments.join(u'/');
}

bool isForbiddenOfficePart(const QString &name)
{
    // Lower-casing makes the test independent of case; ".bin" must end the name, the other words
    // may stand anywhere in it.
    const QString lower = name.toLower();
    return lower.endsWith(u".bin") || lower.contains(u"vbaproject") || lower.contains(u"activex") ||
           lower.contains(u"embeddings/") || lower.contains(u"attachedtemplate");
}

} // namespace orvo
