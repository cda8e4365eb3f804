#include "ui/design/text_label.h"

#include <QLabel>

namespace orvo::design {

QLabel *textLabel(const QString &text, TextRole role, QWidget *parent, const char *key,
                  std::optional<Role> color)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    applyTextStyle(label, role);
    if (color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, design::color(*color));
        label->setPalette(palette);
    }
    if (key)
        label->setObjectName(QString::fromLatin1(key));
    return label;
}

QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace orvo::design
