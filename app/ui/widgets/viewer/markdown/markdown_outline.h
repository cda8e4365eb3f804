#pragma once

#include <QListWidget>
#include <QPointer>

// The "Outline" tab of the Markdown view: the headings in document order, indented by level; a
// click or Enter reveals the heading. Rows read "Heading level N, TITLE" to assistive tools.
namespace orvo {

class MarkdownView;

class MarkdownOutline : public QListWidget {
    Q_OBJECT
public:
    MarkdownOutline(MarkdownView &view, QWidget *parent = nullptr);

private:
    QPointer<MarkdownView> m_view;
};

} // namespace orvo
