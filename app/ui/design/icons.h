#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringView>

#include <optional>

// The one place where icons are found: the Material icon font, looked up by the icon's name
// ("dns", "lock", "file_open", ...). Names are those of the font's codepoints list.
namespace orvo::design {

// The codepoint of the named icon, or none for a name the font does not have.
std::optional<char32_t> iconCodepoint(QStringView name);

// The text that draws the named icon in iconFont(); a name the font does not have gives the
// name itself, which the font's ligatures still turn into the icon when it exists.
QString iconGlyph(QStringView name);

// The icon font at `pixelSize`; the font file is registered on first use when fontconfig does
// not already know it.
QFont iconFont(int pixelSize);

// Leaves the icon font's web copies (WOFF, WOFF2) out of fontconfig's fonts when its plain file
// is installed: Qt would otherwise draw from a web copy, which FreeType unpacks at every start.
// The first call gathers fontconfig's fonts, which Qt would otherwise do at its first text, so
// it belongs just before the first view with text is built; fonts already in Qt's font list keep
// the files they had. Later calls do nothing.
void preferPlainIconFontFile();

// The named icon painted in `color`, with a dimmed variant for the disabled state.
QIcon icon(QStringView name, const QColor &color, int pixelSize);

} // namespace orvo::design
