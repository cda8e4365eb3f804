#include "services/viewer/sheets/xlsx_parser.h"

#include "core/ignored_failure.h"
#include "services/viewer/package/office_xml.h"
#include "services/viewer/sheets/xlsx_reader.h"
#include "services/viewer/text/preview_text.h"

#include <QRegularExpression>

namespace orvo {

namespace {

constexpr XmlBudget kWorkbookPartBudget{400'000, 128, 400'000, 16'384};
constexpr XmlBudget kThemePartBudget{400'000, 128, 400'000, 16'384};
constexpr XmlBudget kSharedStringsBudget{40'000'000, 128, 16'000'000, 16'384};
constexpr int kMaxSheets = 64;
constexpr int kMaxThemeSlots = 64;
constexpr std::size_t kMaxSharedStrings = 200'000;
constexpr std::int64_t kMaxSharedStringUnits = 64 * 1024 * 1024;

bool isThemePart(const QString &lower)
{
    return lower.contains(u"theme/") && lower.endsWith(u".xml");
}

bool isStylesPart(const QString &lower)
{
    return lower.endsWith(u"/styles.xml");
}

bool isSharedStringsPart(const QString &lower)
{
    return lower.endsWith(u"/sharedstrings.xml");
}

struct XlsxSheetEntry {
    QString name;
    QString relationshipId;
};

} // namespace

bool isForbiddenXlsxPart(const QString &name)
{
    const QString lower = name.toLower();
    return lower.endsWith(u".bin") || lower.contains(u"vbaproject") ||
           lower.contains(u"externallink") || lower.contains(u"connections") ||
           lower.contains(u"pivotcache") || lower.contains(u"querytable");
}

QString cleanXlsxText(const QString &text)
{
    return capCellText(previewDisplayText(text));
}

bool xlsxTruthy(const std::optional<QString> &value, bool absent)
{
    if (!value)
        return absent;
    return *value == u"1" || *value == u"true";
}

std::optional<std::int64_t> xlsxIndex(QStringView text)
{
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    std::int64_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

std::optional<std::int64_t> xlsxIndex(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

QString unescapeOoxml(const QString &text)
{
    if (!text.contains(u"_x"))
        return text;
    static const QRegularExpression escaped(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = escaped.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out += QStringView(text).sliced(copied, match.capturedStart() - copied);
        out += QChar(char16_t(match.capturedView(1).toUInt(nullptr, 16)));
        copied = match.capturedEnd();
    }
    out += QStringView(text).sliced(copied);
    return out;
}

std::optional<QString> xlsxAttribute(const QXmlStreamAttributes &attributes, QStringView name)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.name() == name)
            return attribute.value().toString();
    }
    return std::nullopt;
}

QString XlsxReader::xml(const QString &partName)
{
    return decodeOfficeXmlPart(partBytes(partName));
}

const QString &XlsxReader::readablePart(const QString &partName) const
{
    if (isForbiddenXlsxPart(partName))
        throw OfficePackageRejected(
            QStringLiteral("This Office file is missing required content."));
    return partName;
}

QByteArray XlsxReader::partBytes(const QString &partName)
{
    return m_package.read(readablePart(partName));
}

std::optional<QString> XlsxReader::findPart(const OfficeRelationshipMaps &relationships,
                                            bool (*test)(const QString &lower),
                                            const QString &fallback)
{
    for (const QString &id : relationships.internalOrder) {
        const QString target = relationships.internal.value(id);
        if (test(target.toLower()) && !isForbiddenXlsxPart(target))
            return target;
    }
    if (m_package.has(fallback))
        return fallback;
    return std::nullopt;
}

void XlsxReader::readTheme(const QString &partName)
{
    BoundedXmlEvents events(xml(partName), kThemePartBudget);
    bool inScheme = false;
    int depth = 0;
    int slot = -1;
    bool slotColoured = false;
    while (events.next()) {
        if (events.kind() == XmlEventKind::startElement) {
            const QStringView name = events.localName();
            if (!inScheme) {
                if (name != u"clrScheme")
                    continue;
                if (events.isSelfClosing())
                    return;
                inScheme = true;
                depth = 0;
                continue;
            }
            if (depth == 0) {
                slot = -1;
                if (themeColors.size() < std::size_t(kMaxThemeSlots)) {
                    themeColors.push_back(0xFF000000u);
                    slot = int(themeColors.size()) - 1;
                }
                slotColoured = false;
            } else if ((name == u"srgbClr" || name == u"sysClr") && !slotColoured) {
                slotColoured = true;
                const std::optional<QString> value =
                    xlsxAttribute(events.attributes(), name == u"srgbClr" ? u"val" : u"lastClr");
                if (const auto colour = parseOfficeHexColor(value.value_or(QString()));
                    colour && slot >= 0)
                    themeColors[slot] = *colour;
            }
            if (!events.isSelfClosing())
                ++depth;
        } else if (events.kind() == XmlEventKind::endElement && inScheme) {
            if (depth == 0)
                return;
            --depth;
        }
    }
}

void XlsxReader::readSharedStrings(const QString &partName)
{
    // Streamed like a worksheet: the table grows with the strings kept, not with the part.
    OfficePartStream stream = m_package.readStream(readablePart(partName));
    BoundedXmlEvents events([&stream] { return stream.next(); }, kSharedStringsBudget);
    const QString stoppedNote = QStringLiteral("Some text cells are not shown");
    bool inString = false;
    bool collecting = false;
    int phonetic = 0;
    QString current;
    std::int64_t units = 0;
    while (events.next()) {
        switch (events.kind()) {
        case XmlEventKind::startElement: {
            const QStringView name = events.localName();
            if (name == u"si") {
                if (sharedStrings.size() >= kMaxSharedStrings) {
                    notes.addMessage(stoppedNote);
                    return;
                }
                current.clear();
                if (events.isSelfClosing())
                    sharedStrings.emplace_back();
                else
                    inString = true;
            } else if (name == u"rPh") {
                if (!events.isSelfClosing())
                    ++phonetic;
            } else if (name == u"t") {
                if (inString && phonetic == 0 && !events.isSelfClosing())
                    collecting = true;
            }
            break;
        }
        case XmlEventKind::endElement: {
            const QStringView name = events.localName();
            if (name == u"t") {
                collecting = false;
            } else if (name == u"rPh") {
                if (phonetic > 0)
                    --phonetic;
            } else if (name == u"si" && inString) {
                inString = false;
                const QString text = unescapeOoxml(current);
                units += text.size();
                if (units > kMaxSharedStringUnits) {
                    notes.addMessage(stoppedNote);
                    return;
                }
                sharedStrings.push_back(cleanXlsxText(text));
            }
            break;
        }
        case XmlEventKind::text:
        case XmlEventKind::cdata:
            if (collecting)
                current += events.text();
            break;
        default:
            break;
        }
    }
}

Workbook XlsxReader::read()
{
    QString workbookPart = QStringLiteral("xl/workbook.xml");
    if (!m_package.has(workbookPart)) {
        OfficeRelationshipMaps root;
        try {
            root = m_package.relationshipMaps(QString());
        } catch (const OfficePackageRejected &) {
            ignoreFailure("reading the root relationships of a workbook without xl/workbook.xml");
        }
        workbookPart.clear();
        for (const QString &id : root.internalOrder) {
            const QString target = root.internal.value(id);
            if (target.toLower().endsWith(u"workbook.xml")) {
                workbookPart = target;
                break;
            }
        }
        if (workbookPart.isEmpty())
            throw WorkbookRejected(QStringLiteral("This file is not an Excel workbook."));
    }

    std::vector<XlsxSheetEntry> entries;
    {
        BoundedXmlEvents events(xml(workbookPart), kWorkbookPartBudget);
        while (events.next()) {
            if (events.kind() != XmlEventKind::startElement)
                continue;
            const QStringView name = events.localName();
            if (name == u"workbookPr") {
                date1904 = xlsxTruthy(xlsxAttribute(events.attributes(), u"date1904"));
            } else if (name == u"sheet") {
                const QXmlStreamAttributes attributes = events.attributes();
                const QString state = xlsxAttribute(attributes, u"state").value_or(QString());
                if (state == u"hidden" || state == u"veryHidden")
                    continue;
                const std::optional<QString> id = xlsxAttribute(attributes, u"id");
                if (!id)
                    continue;
                entries.push_back({xlsxAttribute(attributes, u"name").value_or(QString()), *id});
            }
        }
    }

    const OfficeRelationshipMaps relationships = m_package.relationshipMaps(workbookPart);
    if (const auto theme =
            findPart(relationships, isThemePart, QStringLiteral("xl/theme/theme1.xml")))
        readTheme(*theme);
    if (const auto styles = findPart(relationships, isStylesPart, QStringLiteral("xl/styles.xml")))
        readStyles(*styles);
    if (const auto strings =
            findPart(relationships, isSharedStringsPart, QStringLiteral("xl/sharedStrings.xml")))
        readSharedStrings(*strings);

    Workbook workbook;
    for (const XlsxSheetEntry &entry : entries) {
        const auto target = relationships.internal.constFind(entry.relationshipId);
        if (target == relationships.internal.cend() || isForbiddenXlsxPart(*target) ||
            !m_package.has(*target))
            continue;
        const QString lower = target->toLower();
        if (lower.contains(u"/chartsheets/")) {
            notes.addMessage(QStringLiteral("Chart sheets are not shown"));
            continue;
        }
        if (lower.contains(u"/dialogsheets/") || lower.contains(u"/macrosheets/"))
            continue;
        if (valueCells >= kXlsxMaxValueCells) {
            notes.addMessage(QStringLiteral("Later sheets are not shown"));
            break;
        }
        if (workbook.sheets.size() >= std::size_t(kMaxSheets)) {
            notes.add(kMaxSheets, QStringLiteral("sheets"));
            break;
        }
        QString name = cleanXlsxText(entry.name);
        if (name.isEmpty())
            name = QStringLiteral("Sheet") + QString::number(workbook.sheets.size() + 1);
        workbook.sheets.push_back(readSheet(name, *target));
    }
    workbook.partialNote = notes.note();
    return workbook;
}

Workbook parseXlsx(const QByteArray &bytes)
{
    try {
        OfficePackage package = OfficePackage::open(bytes, xlsxLimits);
        XlsxReader reader(package);
        return reader.read();
    } catch (const OfficePackageRejected &rejected) {
        throw WorkbookRejected(rejected.message());
    }
}

} // namespace orvo
