#pragma once

#include <QLabel>
#include <QString>
#include <QTextDocument>

// What a label or a tooltip puts on the screen for its text: the text itself when it is taken as
// plain text, else what the rich-text engine makes of it (tags gone, images drawn).
namespace orvo::test {

inline QString shownRichOrPlain(const QString &text, Qt::TextFormat format)
{
    const bool rich =
        format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

inline QString shownText(const QLabel *label)
{
    return shownRichOrPlain(label->text(), label->textFormat());
}

// Tooltips have no format of their own: Qt takes them as rich text when they look like it.
inline QString shownToolTip(const QString &toolTip)
{
    return shownRichOrPlain(toolTip, Qt::AutoText);
}

// A name that would turn into markup and a local image if it were shown as rich text.
inline const QString kMarkupName = QStringLiteral("<b>x</b><img src=\"file:///etc/passwd\">");

} // namespace orvo::test
