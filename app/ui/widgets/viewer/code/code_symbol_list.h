#pragma once

#include <QListWidget>
#include <QPointer>

// The "Symbols" tab of the code view: one row per symbol in document order, with a kind badge,
// the name and the line number; the row of the current line is tinted. A click or Enter goes to
// the symbol. Each row reads as kind + " " + name + ", line " + number to assistive tools.
namespace orvo {

class CodeView;

class CodeSymbolList : public QListWidget {
    Q_OBJECT
public:
    CodeSymbolList(CodeView &view, QWidget *parent = nullptr);

    // The accessible text of a row, "function main, line 3".
    static QString rowLabel(const QString &kind, const QString &name, int line);

private:
    void updateCurrent();

    QPointer<CodeView> m_view;
};

} // namespace orvo
