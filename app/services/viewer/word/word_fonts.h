#pragma once

#include <QString>
#include <QStringList>

// Documents name the families of the Office world; the viewer draws with the families it knows.
// Both the Word and the presentation reader map a document's family through wordSystemFont, so
// one name shows the same face in both.
namespace orvo {

// The family to draw a family named by a document with; never empty.
QString wordSystemFont(const QString &family);

// The fallback families for a family that wordSystemFont gave (compared exactly): mono, serif or
// sans, four each.
const QStringList &wordFontFallback(const QString &family);

} // namespace orvo
