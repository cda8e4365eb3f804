#pragma once

#include <QFont>
#include <QPushButton>
#include <QString>

#include <functional>

namespace orvo {

// One entry of a context sidebar's section list: an icon and a title, highlighted while it is the
// selected one, which it also tells accessibility services.
class SelectableSidebarEntry : public QPushButton {
    Q_OBJECT
public:
    // `icon` is a Material icon name; the selected title is drawn in `selectedWeight`.
    SelectableSidebarEntry(const QString &title, const QString &icon, QFont::Weight selectedWeight,
                           QWidget *parent);

    bool isSelectedEntry() const { return m_selected; }
    void setSelectedEntry(bool selected);

private:
    void restyle();

    QString m_icon;
    QFont::Weight m_selectedWeight;
    bool m_selected = false;
};

// A tap on an entry: `onSelect` with its section, then `close` when the sidebar sits in an
// overlay that closes after a choice. Both are copied first: the home answers by rebuilding,
// which may hand the sidebar new inputs while they run.
template <typename Section>
void chooseSidebarEntry(std::function<void(Section)> onSelect, bool closeOnSelection,
                        std::function<void()> close, Section section)
{
    if (onSelect)
        onSelect(section);
    if (closeOnSelection && close)
        close();
}

} // namespace orvo
