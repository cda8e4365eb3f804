/*
 * Turns icon names into glyphs of an icon font and paints them as icons. icon() takes the glyph
 * from a table built once, paints it in iconFont() for the normal and disabled states and caches
 * the result. The font family is settled once, on first use, so preferPlainIconFontFile() must run
 * before that to affect the choice.
 */
#include "ui/design/icons.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <fontconfig/fontconfig.h>

#include <utility>

namespace orvo::design {
namespace {

struct MaterialIconEntry {
    const char *name;
    char32_t codepoint;
};

#include "ui/design/material_icons.inc"

const QHash<QString, char32_t> &codepoints()
{
    static const QHash<QString, char32_t> table = [] {
        QHash<QString, char32_t> result;
        // The table ends at the entry whose name is null.
        for (const MaterialIconEntry *entry = kMaterialIcons; entry->name; ++entry)
            result.insert(QString::fromLatin1(entry->name), entry->codepoint);
        return result;
    }();
    return table;
}

QString iconFamily()
{
    static const QString family = [] {
        const QString wanted = QStringLiteral("Material Icons");
        if (QFontDatabase::families().contains(wanted))
            return wanted;
        // The family name comes from the registered file itself. If registering fails, the list is
        // empty and the wanted name is used after all.
        const QString file = QString::fromUtf8(kMaterialIconFontFile);
        if (!file.isEmpty()) {
            const int id = QFontDatabase::addApplicationFont(file);
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                return families.first();
        }
        return wanted;
    }();
    return family;
}

QPixmap paintGlyph(const QString &glyph, const QColor &color, int pixelSize, qreal ratio)
{
    // At pixelSize 20 and ratio 2 the pixmap has 40 by 40 device pixels, while painting below
    // still uses 20 by 20 logical ones.
    QPixmap pixmap(QSize(pixelSize, pixelSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(iconFont(pixelSize));
    painter.setPen(color);
    painter.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, glyph);
    return pixmap;
}

} // namespace

std::optional<char32_t> iconCodepoint(QStringView name)
{
    const auto found = codepoints().constFind(name.toString());
    if (found == codepoints().constEnd())
        return std::nullopt;
    return *found;
}

QString iconGlyph(QStringView name)
{
    if (const auto codepoint = iconCodepoint(name))
        return QString::fromUcs4(&*codepoint, 1);
    return name.toString();
}

void preferPlainIconFontFile()
{
    static bool done = false;
    if (std::exchange(done, true))
        return;
    const QString plainFile = QString::fromUtf8(kMaterialIconFontFile);
    if (plainFile.isEmpty() || !QFileInfo::exists(plainFile))
        return;
    // The base name goes into XML, so characters such as & must be escaped. A file Icons.ttf
    // rejects Icons.woff and Icons.woff2 in any directory.
    const QString name = QFileInfo(plainFile).completeBaseName().toHtmlEscaped();
    const QByteArray rules =
        QStringLiteral("<?xml version=\"1.0\"?><fontconfig><selectfont><rejectfont>"
                       "<glob>*/%1.woff</glob><glob>*/%1.woff2</glob>"
                       "</rejectfont></selectfont></fontconfig>")
            .arg(name)
            .toUtf8();
    // The rules apply while fontconfig gathers its fonts, so they go into a configuration of
    // our own that becomes the current one before Qt first asks for it.
    FcConfig *config = FcInitLoadConfig();
    if (!config)
        return;
    // Only a configuration that parsed and built its fonts becomes current; otherwise fontconfig
    // keeps the one it had.
    if (FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8 *>(rules.constData()),
                                       FcTrue) &&
        FcConfigBuildFonts(config))
        FcConfigSetCurrent(config); // takes its own reference
    FcConfigDestroy(config);
}

QFont iconFont(int pixelSize)
{
    QFont font(iconFamily());
    font.setPixelSize(pixelSize);
    // Without merging, a character this font lacks is not drawn from another font.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QIcon icon(QStringView name, const QColor &color, int pixelSize)
{
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // Lists draw the same few icons on every row: each is painted once.
    static QHash<QString, QIcon> painted;
    // Everything that alters the pixels is in the key, including alpha and the screen ratio, so a
    // changed ratio paints afresh.
    const QString key = name.toString() + u'|' + QString::number(quint64(color.rgba64()), 16) +
                        u'|' + QString::number(pixelSize) + u'|' + QString::number(ratio);
    const auto found = painted.constFind(key);
    if (found != painted.cend())
        return *found;
    const QString glyph = iconGlyph(name);
    QColor disabled = color;
    disabled.setAlphaF(color.alphaF() * 0.38);
    QIcon result;
    result.addPixmap(paintGlyph(glyph, color, pixelSize, ratio), QIcon::Normal);
    result.addPixmap(paintGlyph(glyph, disabled, pixelSize, ratio), QIcon::Disabled);
    // Bounds the cache by dropping it whole. Icons already handed out stay valid, since QIcon
    // shares its data by reference count.
    if (painted.size() >= 1024)
        painted.clear();
    painted.insert(key, result);
    return result;
}

} // namespace orvo::design
