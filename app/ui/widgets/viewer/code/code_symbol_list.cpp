/*
 * Shows a document's symbols as rows and keeps those on the view's current line tinted. The
 * constructor builds the rows once and stores kind, line, current flag and tint as item data,
 * which the delegate reads when it paints. The view's changed signal runs updateCurrent, which
 * moves the flags and starts the fade; the fade then writes new tints through stepTints. A click
 * or activation goes the other way, through goToSymbol, and a new current line comes back as a
 * changed signal.
 */
#include "ui/widgets/viewer/code/code_symbol_list.h"

#include "ui/widgets/viewer/code/code_view.h"

#include "ui/design/motion_settings.h"

#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

namespace orvo {

namespace {

// The roles start one above Qt::UserRole because that role itself holds the row's "code-symbol-"
// key.
constexpr int kCodeSymbolLineRole = Qt::UserRole + 1;
constexpr int kCodeSymbolKindRole = Qt::UserRole + 2;
constexpr int kCodeSymbolCurrentRole = Qt::UserRole + 3; // the row is the current line
constexpr int kCodeSymbolTintRole = Qt::UserRole + 4;    // its tint now, 0 to 1
constexpr int kCodeSymbolFadeMillis = 200;

class CodeSymbolDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // One fixed size for the rows, as setUniformItemSizes in the list requires.
        return QSize(120, 26);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        painter->save();
        const QString kind = index.data(kCodeSymbolKindRole).toString();
        const bool method = kind == u"method";
        // A row that has not been tinted yet has no value here, which reads as 0 and paints
        // nothing.
        if (const double tint = index.data(kCodeSymbolTintRole).toDouble(); tint > 0) {
            QColor back = QColor::fromRgba(0xFF222328);
            back.setAlphaF(tint);
            painter->fillRect(option.rect, back);
        }
        if (option.state & QStyle::State_HasFocus)
            painter->fillRect(option.rect, QColor::fromRgba(0x22FFFFFF));
        // Methods start 12 pixels further in than other kinds.
        QRect rect = option.rect.adjusted(method ? 22 : 10, 5, -10, -5);
        QFont badge = option.font;
        badge.setPixelSize(11);
        badge.setWeight(QFont::Bold);
        painter->setFont(badge);
        const bool isClass = kind == u"class";
        painter->setPen(QColor::fromRgba(isClass ? 0xFF7CC4D6 : 0xFF8DB4F2));
        // A kind that is neither class nor method gets the function badge.
        painter->drawText(QRect(rect.left(), rect.top(), 16, rect.height()), Qt::AlignVCenter,
                          isClass  ? QStringLiteral("C")
                          : method ? QStringLiteral("m")
                                   : QStringLiteral("ƒ"));
        QFont line = option.font;
        line.setPixelSize(10);
        line.setStyleHint(QFont::Monospace);
        painter->setFont(line);
        painter->setPen(QColor::fromRgba(0xFFA5A5AF));
        const QString number = QString::number(index.data(kCodeSymbolLineRole).toInt());
        // Measured before the name is drawn, so that the name can stop 6 pixels short of it. In a
        // 200 pixel row of a function, the inner width is 180; an 18 pixel number leaves 180 - 16
        // - 18 - 6 = 140 for the name.
        const int numberWidth = QFontMetrics(line).horizontalAdvance(number);
        painter->drawText(rect, Qt::AlignRight | Qt::AlignVCenter, number);
        QFont name = option.font;
        name.setPixelSize(12);
        painter->setFont(name);
        painter->setPen(QColor::fromRgba(0xFFF2F0EC));
        const QRect nameRect(rect.left() + 16, rect.top(), rect.width() - 16 - numberWidth - 6,
                             rect.height());
        painter->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(name).elidedText(index.data(Qt::DisplayRole).toString(),
                                                        Qt::ElideRight, nameRect.width()));
        painter->restore();
    }
};

} // namespace

QString CodeSymbolList::rowLabel(const QString &kind, const QString &name, int line)
{
    return kind + u' ' + name + QStringLiteral(", line ") + QString::number(line);
}

CodeSymbolList::CodeSymbolList(CodeView &view, QWidget *parent) : QListWidget(parent), m_view(&view)
{
    setObjectName(QStringLiteral("code-symbols"));
    setAccessibleName(QStringLiteral("Symbols"));
    setItemDelegate(new CodeSymbolDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    setViewportMargins(0, 4, 0, 4);
    setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    // Without a parsed document the list stays empty, as nothing fills it later.
    if (const CodeDocument *document = view.document()) {
        for (const CodeSymbol &symbol : document->symbols) {
            auto *item = new QListWidgetItem(symbol.name, this);
            item->setData(kCodeSymbolLineRole, symbol.line);
            item->setData(kCodeSymbolKindRole, symbol.kind);
            item->setData(Qt::AccessibleTextRole, rowLabel(symbol.kind, symbol.name, symbol.line));
            item->setData(Qt::UserRole,
                          QStringLiteral("code-symbol-") + QString::number(symbol.line));
        }
    }
    // Where a single click also activates, this runs twice; the second run finds the line already
    // current and just reveals it again.
    const auto go = [this](QListWidgetItem *item) {
        if (m_view && item)
            m_view->goToSymbol(item->data(kCodeSymbolLineRole).toInt());
    };
    connect(this, &QListWidget::itemClicked, this, go);
    connect(this, &QListWidget::itemActivated, this, go);
    m_fade.setDuration(kCodeSymbolFadeMillis);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    connect(&m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { stepTints(value.toDouble()); });
    connect(&view, &ViewerView::changed, this, &CodeSymbolList::updateCurrent);
    // Picks up a line that was current before the list existed.
    updateCurrent();
}

double CodeSymbolList::tintOf(int row) const
{
    const QListWidgetItem *found = item(row);
    return found ? found->data(kCodeSymbolTintRole).toDouble() : 0;
}

void CodeSymbolList::updateCurrent()
{
    if (!m_view)
        return;
    const std::optional<int> current = m_view->currentLine();
    bool changed = false;
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem *row = item(i);
        const bool tinted = current && row->data(kCodeSymbolLineRole).toInt() == *current + 1;
        if (row->data(kCodeSymbolCurrentRole).toBool() != tinted) {
            row->setData(kCodeSymbolCurrentRole, tinted);
            changed = true;
        }
    }
    // The changed signal also comes for zoom, find and wrap; stopping here keeps a running fade
    // from starting over.
    if (!changed)
        return;
    // Every row not yet at its tint fades from where it is now.
    m_fade.stop();
    // A fade cut short leaves rows part way, so the start tints are collected afresh.
    m_fading.clear();
    for (int i = 0; i < count(); ++i) {
        const double target = item(i)->data(kCodeSymbolCurrentRole).toBool() ? 1.0 : 0.0;
        if (tintOf(i) != target)
            m_fading.emplace_back(i, tintOf(i));
    }
    if (design::MotionSettings::instance().reducedMotion()) {
        // Progress 1 puts the rows straight at their targets.
        stepTints(1.0);
        return;
    }
    m_fade.start();
}

void CodeSymbolList::stepTints(double progress)
{
    for (const auto &[row, from] : m_fading) {
        QListWidgetItem *found = item(row);
        if (!found)
            continue;
        // Read from the flag instead of being stored with the start tint; updateCurrent rebuilds
        // the list whenever a flag changes, so the two agree. Fading out from 0.4, half way gives
        // 0.4 + (0 - 0.4) * 0.5 = 0.2.
        const double target = found->data(kCodeSymbolCurrentRole).toBool() ? 1.0 : 0.0;
        found->setData(kCodeSymbolTintRole, from + (target - from) * progress);
    }
    if (progress >= 1.0)
        m_fading.clear();
}

} // namespace orvo
