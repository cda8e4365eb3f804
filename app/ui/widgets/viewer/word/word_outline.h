#pragma once

#include "services/viewer/word/word_document.h"

#include <QAbstractButton>
#include <QScrollArea>

#include <functional>
#include <vector>

// The "Outline" tab of the Word view: one row per heading, indented by level; a click, Return or
// Space chooses a heading, Up and Down move between rows. A row reads "Heading level 2, Costs"
// ("Title, …" for the title) to assistive tools, as one button.
//
//   new WordOutline(*document.headings, [view](const WordHeading &h) { ... }, parent);
namespace orvo {

class WordOutlineRow : public QAbstractButton {
    Q_OBJECT
public:
    WordOutlineRow(int index, WordHeading heading, QWidget *parent = nullptr);

    const WordHeading &heading() const { return m_heading; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int leftInset() const;

    WordHeading m_heading;
    bool m_hovered = false;
};

class WordOutline : public QScrollArea {
    Q_OBJECT
public:
    WordOutline(const std::vector<WordHeading> &headings,
                std::function<void(const WordHeading &)> onSelect, QWidget *parent = nullptr);

    const std::vector<WordOutlineRow *> &rows() const { return m_rows; }
    // Moves the focus to the row `step` rows away from `row`.
    void moveFocus(WordOutlineRow *row, int step);

private:
    std::vector<WordOutlineRow *> m_rows;
};

// What assistive tools read for a heading's row.
QString wordOutlineLabel(const WordHeading &heading);

} // namespace orvo
