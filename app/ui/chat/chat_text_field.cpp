/*
 * Sizes a plain text editor to its own wrapped text and decides what Enter means in it. Text,
 * polish, font and style changes lead to fitHeight, which counts visual lines, holds them between
 * the two limits and fixes the widget's height. Input method events keep m_composing current, and
 * keyPressEvent reads it before choosing between a line break and submitted().
 */
#include "ui/chat/chat_text_field.h"

#include "ui/design/metrics.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextBlock>

#include <algorithm>

namespace orvo {

ChatTextField::ChatTextField(int minLines, int maxLines, QWidget *parent)
    : QPlainTextEdit(parent), m_minLines(minLines), m_maxLines(maxLines)
{
    // Tab moves the focus on instead of typing a tab character.
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, &ChatTextField::fitHeight);
    fitHeight();
}

void ChatTextField::fitHeight()
{
    // The field grows until its last line, so it scrolls only past its maximum; a bar left over
    // from a narrower moment would hide the text's end.
    setVerticalScrollBarPolicy(contentLines() > m_maxLines ? Qt::ScrollBarAsNeeded
                                                           : Qt::ScrollBarAlwaysOff);
    // Only a change of the line count moves the layout around the field.
    const int height = sizeHint().height();
    // The maximum is compared too, because the widget may already have the right height by chance
    // without being fixed to it.
    if (height != this->height() || height != maximumHeight())
        setFixedHeight(height);
}

bool ChatTextField::event(QEvent *event)
{
    // The base class goes first, since it is what applies the style whose font and padding
    // fitHeight then measures.
    const bool handled = QPlainTextEdit::event(event);
    if (event->type() == QEvent::Polish)
        fitHeight();
    return handled;
}

void ChatTextField::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitHeight();
}

int ChatTextField::heightForLines(int lines) const
{
    const int margins = contentsMargins().top() + contentsMargins().bottom() +
                        int(document()->documentMargin() * 2);
    // With a line spacing of 20 and margins of 8 in total, three lines give 68.
    return fontMetrics().lineSpacing() * lines + margins;
}

int ChatTextField::contentLines() const
{
    // Counts lines as wrapped, not paragraphs: one paragraph wrapped to three lines plus an empty
    // one give 4. A block without laid-out lines counts as one.
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    return std::max(lines, 1);
}

QSize ChatTextField::sizeHint() const
{
    // With limits 1 and 5, eight lines give the height of five. The minimum must not exceed the
    // maximum, or std::clamp is undefined.
    const int lines = std::clamp(contentLines(), m_minLines, m_maxLines);
    return {QPlainTextEdit::sizeHint().width(), heightForLines(lines)};
}

QSize ChatTextField::minimumSizeHint() const
{
    return {design::metrics::minTapSize, heightForLines(m_minLines)};
}

void ChatTextField::insertLineBreak()
{
    QTextCursor cursor = textCursor();
    cursor.insertText(QStringLiteral("\n"));
    // textCursor() returned a copy, so it is set back to move the visible caret behind the break.
    setTextCursor(cursor);
}

void ChatTextField::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && m_composing) {
        // The input method commits its composition on Enter; the field adds nothing.
        event->ignore();
        return;
    }
    if (enter) {
        if (event->modifiers() & Qt::ShiftModifier)
            insertLineBreak();
        else
            emit submitted();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatTextField::inputMethodEvent(QInputMethodEvent *event)
{
    // An event with empty preedit text, as on commit or cancel, ends the composition.
    m_composing = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

} // namespace orvo
