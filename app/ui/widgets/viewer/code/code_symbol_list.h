#pragma once

#include <QListWidget>
#include <QPointer>
#include <QVariantAnimation>

// The "Symbols" tab of the code view: one row per symbol in document order, with a kind badge,
// the name and the line number; the row of the current line is tinted, fading in and out over 200 ms. A click or Enter goes to
// the symbol. Each row reads as kind + " " + name + ", line " + number to assistive tools.
namespace orvo {

class CodeView;

class CodeSymbolList : public QListWidget {
    Q_OBJECT
public:
    CodeSymbolList(CodeView &view, QWidget *parent = nullptr);

    // The accessible text of a row, "function main, line 3".
    static QString rowLabel(const QString &kind, const QString &name, int line);
    // How strongly a row is tinted now, 0 to 1.
    double tintOf(int row) const;

private:
    void updateCurrent();
    void stepTints(double progress);

    QPointer<CodeView> m_view;
    QVariantAnimation m_fade;
    // Rows on their way: (row, tint at the start of the fade).
    std::vector<std::pair<int, double>> m_fading;
};

} // namespace orvo
