#include "ui/design/text_label.h"

#include "ui/design/kept_heights.h"

#include <QEvent>
#include <QLabel>

namespace orvo::design {
namespace {

// A wrapping label that measures its text once per width. A column of cards asks each label for
// its height several times while it is laid out (its least height, its height, each level of the
// nesting in turn, at the column's width and at its narrowest), and a plain QLabel lays its text
// out again on every one of those questions.
class WrappingLabel : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override
    {
        const Look look = currentLook();
        if (!(look == m_measured)) {
            m_heights.forget();
            m_measured = look;
        }
        if (const std::optional<int> known = m_heights.at(width))
            return *known;
        const int height = QLabel::heightForWidth(width);
        m_heights.keep(width, height);
        return height;
    }

protected:
    void changeEvent(QEvent *event) override
    {
        // The font, the style and the margins decide how the text wraps.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
            event->type() == QEvent::ContentsRectChange)
            m_heights.forget();
        QLabel::changeEvent(event);
    }

private:
    // What the label's height at a width follows besides its font, style and margins.
    struct Look {
        QString text;
        bool wordWrap = false;
        int margin = 0;
        int indent = 0;
        Qt::TextFormat format = Qt::PlainText;
        Qt::TextInteractionFlags interaction;
        bool operator==(const Look &) const = default;
    };
    Look currentLook() const
    {
        return {text(), wordWrap(), margin(), indent(), textFormat(), textInteractionFlags()};
    }

    mutable Look m_measured;
    mutable KeptHeights m_heights;
};

} // namespace

QLabel *textLabel(const QString &text, TextRole role, QWidget *parent, const char *key,
                  std::optional<Role> color)
{
    auto *label = new WrappingLabel(text, parent);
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
