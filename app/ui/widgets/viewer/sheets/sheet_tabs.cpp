/*
 * Builds the widgets around a spreadsheet grid: a bar with the cell address and formula text, a
 * strip of sheet tabs with a status text at its end, and a vertical list of sheets made of the
 * same tab buttons. State comes in through the setInputs methods, which can be called again and
 * again on the same widgets. A click hands the button's index to the onSelect callback, and the
 * next setInputs sets the check marks from the active index. Buttons are created on demand, reused
 * by position and hidden when there are fewer names. Texts that may be cut are kept whole beside
 * the shown text, so they can be cut anew at another width.
 */
#include "ui/widgets/viewer/sheets/sheet_tabs.h"

#include "ui/design/typography.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

QColor sheetChromeColor(std::uint32_t argb)
{
    // Keeps the alpha byte; the QColor constructor taking a QRgb would ignore it.
    return QColor::fromRgba(argb);
}

void sheetChromePaintBackground(QWidget *widget)
{
    // A child widget does not fill its own background by default, so the Window colour below would
    // not show without this.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, sheetChromeColor(sheet_chrome::kBackground));
    palette.setColor(QPalette::Base, sheetChromeColor(sheet_chrome::kBackground));
    palette.setColor(QPalette::WindowText, sheetChromeColor(sheet_chrome::kText));
    palette.setColor(QPalette::Text, sheetChromeColor(sheet_chrome::kText));
    widget->setPalette(palette);
}

// A one-line label that cuts its text with an ellipsis at its width.
class SheetElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    // The accessible name and tooltip carry the whole text, so nothing is lost when the shown text
    // is cut.
    void setFullText(const QString &text)
    {
        m_full = text;
        setAccessibleName(text);
        setToolTip(text);
        refit();
    }
    QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }

private:
    void refit()
    {
        // Cuts from m_full rather than from the label's current text, so a label that grows gets
        // its characters back.
        QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width())));
    }

    // The uncut text; QLabel::text() may hold only the shortened form.
    QString m_full;
};

} // namespace

SheetFormulaBar::SheetFormulaBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sheet-formula-bar"));
    sheetChromePaintBackground(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    auto *address = new SheetElidedLabel(this);
    address->setObjectName(QStringLiteral("sheet-formula-address"));
    // A fixed width keeps the formula text from shifting sideways as the address changes length.
    address->setFixedWidth(sheet_chrome::kAddressWidth);
    address->setFont(design::font(design::TextRole::bodySmall));
    m_address = address;
    row->addWidget(m_address);
    auto *fx = new QLabel(QStringLiteral("fx"), this);
    fx->setFont(design::font(design::TextRole::bodySmall));
    QPalette muted = fx->palette();
    muted.setColor(QPalette::WindowText, sheetChromeColor(sheet_chrome::kMutedText));
    fx->setPalette(muted);
    row->addWidget(fx);
    // Read-only but selectable, so a long formula can be selected and copied.
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("sheet-formula-text"));
    m_text->setAccessibleName(QStringLiteral("Formula bar"));
    m_text->setReadOnly(true);
    m_text->setFrame(false);
    m_text->setFocusPolicy(Qt::ClickFocus);
    m_text->setFont(design::font(design::TextRole::bodySmall));
    sheetChromePaintBackground(m_text);
    row->addWidget(m_text, 1);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("sheet-formula-note"));
    m_note->setFont(design::font(design::TextRole::labelSmall));
    m_note->setPalette(muted);
    m_note->hide();
    row->addWidget(m_note);
}

void SheetFormulaBar::setInputs(const QString &address, const QString &text,
                                const std::optional<QString> &note)
{
    // The cast relies on the constructor having stored a SheetElidedLabel in m_address.
    static_cast<SheetElidedLabel *>(m_address)->setFullText(address);
    // Setting the text would drop the user's selection, so a repeated call with the same text
    // leaves the field alone. After a real change the cursor goes to the start, because setText
    // leaves it at the end and a long formula would show its tail.
    if (m_text->text() != text) {
        m_text->setText(text);
        m_text->setCursorPosition(0);
    }
    // Only a missing note hides the label; an empty string still counts as a note.
    m_note->setVisible(note.has_value());
    m_note->setText(note.value_or(QString()));
}

SheetTab::SheetTab(const QString &name, QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    // Checking one button does not uncheck its siblings; the owner's setInputs sets the check mark
    // of each button it shows.
    setAutoExclusive(false);
    setFocusPolicy(Qt::NoFocus);
    setFont(design::font(design::TextRole::bodySmall));
    setName(name);
}

void SheetTab::setName(const QString &name)
{
    // An unchanged name costs no layout or repaint. The second test lets the constructor's call
    // through when its name equals the still empty m_name.
    if (name == m_name && !accessibleName().isEmpty())
        return;
    m_name = name;
    setAccessibleName(name);
    setToolTip(name);
    updateGeometry();
    update();
}

QSize SheetTab::sizeHint() const
{
    // Measured in the heavier weight even when unselected, so that selecting a tab does not change
    // its width and push its neighbours. The 24 pixels are the 12 on each side that paintEvent
    // leaves free: a name 50 pixels wide asks for 74.
    QFont strong = font();
    strong.setWeight(QFont::DemiBold);
    const int text = QFontMetrics(strong).horizontalAdvance(m_name);
    return {std::min(sheet_chrome::kTabMaxWidth, text + 24), QFontMetrics(strong).height() + 12};
}

void SheetTab::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool selected = isChecked();
    if (selected) {
        painter.fillRect(rect(), sheetChromeColor(sheet_chrome::kSelectedFill));
        // Drawn after the fill, which would otherwise cover this two-pixel line at the bottom
        // edge.
        painter.fillRect(QRect(0, height() - 2, width(), 2),
                         sheetChromeColor(sheet_chrome::kAccent));
    }
    QFont face = font();
    if (selected)
        face.setWeight(QFont::DemiBold);
    painter.setFont(face);
    painter.setPen(sheetChromeColor(selected ? sheet_chrome::kText : sheet_chrome::kMutedText));
    const QRect box = rect().adjusted(12, 0, -12, 0);
    const QString shown = QFontMetrics(face).elidedText(m_name, Qt::ElideRight, box.width());
    const Qt::Alignment align =
        (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    // A name that fits is centred; a shortened one is aligned to a side instead.
    painter.drawText(box, Qt::AlignVCenter | (shown == m_name ? Qt::AlignHCenter : align), shown);
}

SheetTabsBar::SheetTabsBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sheet-tabs-bar"));
    sheetChromePaintBackground(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(8);
    m_strip = new QScrollArea(this);
    m_strip->setObjectName(QStringLiteral("sheet-tab-strip"));
    m_strip->setFrameShape(QFrame::NoFrame);
    // Hidden bars still keep their range and value, which revealActiveTab uses to scroll.
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setWidgetResizable(true);
    sheetChromePaintBackground(m_strip->viewport());
    m_tabsHolder = new QWidget;
    sheetChromePaintBackground(m_tabsHolder);
    m_tabsRow = new QHBoxLayout(m_tabsHolder);
    m_tabsRow->setContentsMargins(0, 0, 0, 0);
    m_tabsRow->setSpacing(0);
    // The trailing stretch takes the spare width, so tabs keep together at the start; new tabs are
    // inserted before it.
    m_tabsRow->addStretch(1);
    m_strip->setWidget(m_tabsHolder);
    row->addWidget(m_strip, 1);
    auto *status = new SheetElidedLabel(this);
    status->setObjectName(QStringLiteral("sheet-status"));
    status->setFont(design::font(design::TextRole::bodySmall));
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_status = status;
    row->addWidget(m_status);
    // A tab's height depends on its font and not on its name, so a temporary tab without a name is
    // enough to measure it.
    setFixedHeight(SheetTab(QString()).sizeHint().height());
}

SheetTab *SheetTabsBar::tab(int index) const
{
    // Bounded by the names, not by the buttons: after going from five sheets to three, tab(3) is
    // null although its hidden button still exists.
    return index >= 0 && index < m_inputs.names.size() ? m_tabs.value(index) : nullptr;
}

void SheetTabsBar::setInputs(SheetTabsInputs inputs)
{
    m_inputs = std::move(inputs);
    while (m_tabs.size() < m_inputs.names.size()) {
        const int index = int(m_tabs.size());
        auto *tab = new SheetTab(QString(), m_tabsHolder);
        tab->setObjectName(QStringLiteral("sheet-tab-") + QString::number(index));
        tab->setMaximumWidth(sheet_chrome::kTabMaxWidth);
        // The index is fixed for the button's life, while the callback is looked up at click time,
        // so the latest one is called.
        connect(tab, &QAbstractButton::clicked, this, [this, index] {
            if (m_inputs.onSelect)
                m_inputs.onSelect(index);
        });
        m_tabsRow->insertWidget(index, tab);
        m_tabs.append(tab);
    }
    for (int index = 0; index < m_tabs.size(); ++index) {
        SheetTab *tab = m_tabs[index];
        const bool present = index < m_inputs.names.size();
        tab->setVisible(present);
        if (!present)
            continue;
        tab->setName(m_inputs.names[index]);
        tab->setChecked(index == m_inputs.active);
    }
    static_cast<SheetElidedLabel *>(m_status)->setFullText(m_inputs.status);
    // Must follow setFullText, whose text it measures.
    fitStatus();
    const bool first = !m_shownActive.has_value();
    const bool moved = m_shownActive != m_inputs.active;
    m_shownActive = m_inputs.active;
    // Waits for the event loop, since tabs just added or renamed may not have their places yet.
    // The active index is read when the timer fires, and the timer is dropped if the bar is
    // destroyed first. The first call only records the index and does not scroll.
    if (!first && moved)
        QTimer::singleShot(0, this, [this] { revealActiveTab(); });
}

void SheetTabsBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitStatus();
}

void SheetTabsBar::fitStatus()
{
    const QString text = static_cast<SheetElidedLabel *>(m_status)->fullText();
    m_status->setVisible(!text.isEmpty());
    if (text.isEmpty())
        return;
    // Measures the full text, because measuring the cut one would keep the label from growing
    // again. The status gets at most half the bar: in a bar of 600 pixels, a text of 400 wants 402
    // and is cut to fit 300.
    const int wanted = m_status->fontMetrics().horizontalAdvance(text) + 2;
    m_status->setFixedWidth(std::min(wanted, width() / 2));
}

void SheetTabsBar::revealActiveTab()
{
    SheetTab *active = tab(m_inputs.active);
    if (!active)
        return;
    // Applies pending layout changes, so the positions read below are current.
    m_tabsHolder->layout()->activate();
    QScrollBar *bar = m_strip->horizontalScrollBar();
    const int view = m_strip->viewport()->width();
    int offset = bar->value();
    const int start = active->x();
    const int end = active->x() + active->width();
    // Scrolls no further than needed: with a view of 300 at offset 0, a tab from 350 to 450 gives
    // offset 150. The start is tested last, so a tab wider than the view shows its beginning.
    if (end > offset + view)
        offset = end - view;
    if (start < offset)
        offset = start;
    bar->setValue(offset);
}

SheetList::SheetList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sheet-list"));
    sheetChromePaintBackground(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *holder = new QWidget;
    sheetChromePaintBackground(holder);
    m_column = new QVBoxLayout(holder);
    m_column->setContentsMargins(4, 4, 4, 4);
    m_column->setSpacing(2);
    m_column->addStretch(1);
    scroll->setWidget(holder);
    outer->addWidget(scroll);
}

void SheetList::setInputs(const QStringList &names, int active,
                          std::function<void(int index)> onSelect)
{
    m_onSelect = std::move(onSelect);
    QWidget *holder = m_column->parentWidget();
    while (m_entries.size() < names.size()) {
        const int index = int(m_entries.size());
        auto *entry = new SheetTab(QString(), holder);
        entry->setObjectName(QStringLiteral("sheet-list-") + QString::number(index));
        // The entry takes the column's width whatever its name's length, and paintEvent shortens a
        // name that does not fit.
        entry->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        connect(entry, &QAbstractButton::clicked, this, [this, index] {
            if (m_onSelect)
                m_onSelect(index);
        });
        m_column->insertWidget(index, entry);
        m_entries.append(entry);
    }
    // Surplus entries are hidden for later reuse. An active index outside the names leaves all
    // shown entries unchecked.
    for (int index = 0; index < m_entries.size(); ++index) {
        const bool present = index < names.size();
        m_entries[index]->setVisible(present);
        if (present) {
            m_entries[index]->setName(names[index]);
            m_entries[index]->setChecked(index == active);
        }
    }
}

} // namespace orvo
