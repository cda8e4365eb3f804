#pragma once

#include <QPlainTextEdit>

namespace orvo {

// A multi-line text field that grows with its content between a minimum and a maximum number of
// lines, as the composer and the question prompt's reply field do. It remembers whether the input
// method holds an uncommitted composition, so that Enter can commit it instead of sending.
//   auto *field = new ChatTextField(1, 5, parent);
class ChatTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    ChatTextField(int minLines, int maxLines, QWidget *parent = nullptr);

    // A composing range of the input method is open.
    bool isComposing() const { return m_composing; }
    // Replaces the selection (or, without one, inserts at the caret) by a line break.
    void insertLineBreak();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Enter or keypad Enter without Shift, when the field itself handles the key.
    void submitted();

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    // Fixes the height to the line count's; polishing (the style sheet's padding and font) and
    // font changes move it, so it is refitted then too, not only when the text changes.
    void fitHeight();
    int heightForLines(int lines) const;
    int contentLines() const;

    int m_minLines;
    int m_maxLines;
    bool m_composing = false;
};

} // namespace orvo
