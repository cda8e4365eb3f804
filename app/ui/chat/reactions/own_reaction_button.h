#pragma once

#include <QAbstractButton>

// The owner's own reaction chip as a button, laid over the painted chip ("reaction-owner"): a
// click, or an activate key while it has focus, removes the reaction. Focus traversal skips it;
// while it shows keyboard focus a white outline is drawn over the chip.
//   auto *button = new OwnReactionButton(row);
//   button->setEmoji(emoji);
//   button->setGeometry(chipRect);
namespace orvo {

class OwnReactionButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit OwnReactionButton(QWidget *parent = nullptr);

    void setEmoji(const QString &emoji);
    bool isFocusHighlightShowing() const { return m_highlight; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool m_highlight = false;
};

} // namespace orvo
