/*
 * Builds the find row and ties it to the callbacks and numbers its owner passes to setInputs.
 * Typing refreshes the count from the numbers already held and then hands the text to onChanged;
 * Return and the arrow buttons ask for a step. The bar does no searching itself, so new totals
 * appear when the owner calls setInputs again.
 */
#include "ui/widgets/viewer/viewer_find_bar.h"

#include "ui/design/typography.h"
#include "ui/widgets/viewer/viewer_find.h"
#include "ui/widgets/viewer/viewer_toolbar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace orvo {

namespace {

constexpr int kViewerFindFieldWidth = 260;
// A minimum, so that short texts do not shift the arrow buttons while a long count can still widen
// the label.
constexpr int kViewerFindCountMinWidth = 64;

// Return steps here and is accepted, so the shell's own Return handling never steps a second time.
class ViewerFindField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<void(bool backwards)> onSubmit;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (onSubmit)
                onSubmit(event->modifiers().testFlag(Qt::ShiftModifier));
            event->accept();
            // Leaving before the base class also means that QLineEdit emits no returnPressed for
            // this key; onSubmit is the way to hear of it.
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

ViewerFindBar::ViewerFindBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("viewer-find-bar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 8, 4);
    row->setSpacing(4);
    auto *field = new ViewerFindField(this);
    field->setObjectName(QStringLiteral("viewer-find-field"));
    field->setPlaceholderText(QStringLiteral("Find in document"));
    field->setAccessibleName(QStringLiteral("Find in document"));
    field->setFixedWidth(kViewerFindFieldWidth);
    field->onSubmit = [this](bool backwards) {
        // Copied before the call, because a step may lead to setInputs, which replaces the stored
        // function while it would still be running.
        const std::function<void()> step = backwards ? m_inputs.onPrevious : m_inputs.onNext;
        if (step)
            step();
    };
    m_field = field;
    // textEdited reports the user's edits but not setText, so filling the field from code does not
    // start a search.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        updateCount();
        if (const auto changed = m_inputs.onChanged)
            changed(text);
    });
    row->addWidget(m_field);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("viewer-find-count"));
    m_count->setMinimumWidth(kViewerFindCountMinWidth);
    m_count->setTextFormat(Qt::PlainText);
    design::applyTextStyle(m_count, design::TextRole::bodySmall);
    row->addWidget(m_count);
    m_previous = new ViewerToolButton(QStringLiteral("Previous match"),
                                      QStringLiteral("keyboard_arrow_up"), 17, this);
    m_next = new ViewerToolButton(QStringLiteral("Next match"),
                                  QStringLiteral("keyboard_arrow_down"), 17, this);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addStretch(1);
    m_close = new ViewerToolButton(QStringLiteral("Close find"), QStringLiteral("close"), 15, this);
    row->addWidget(m_close);
}

void ViewerFindBar::setInputs(ViewerFindBarInputs inputs)
{
    m_inputs = std::move(inputs);
    // Without matches the arrow buttons get an empty function. Return in the field does not look
    // at the count and still calls the step callbacks.
    const bool any = m_inputs.matchCount > 0;
    m_previous->setOnPressed(any ? m_inputs.onPrevious : std::function<void()>());
    m_next->setOnPressed(any ? m_inputs.onNext : std::function<void()>());
    m_close->setOnPressed(m_inputs.onClose);
    updateCount();
}

QString ViewerFindBar::countText() const
{
    return m_count->text();
}

// Turns the zero-based currentMatch into a position counted from one: 2 with twelve matches shows
// "3 of 12", and -1, nothing selected, shows "0 of 12".
void ViewerFindBar::updateCount()
{
    // The text is current, but the totals may belong to the previous query. A field just cleared
    // keeps its old count until setInputs brings zero matches.
    const bool blank = m_field->text().trimmed().isEmpty();
    QString text;
    if (blank && m_inputs.matchCount == 0)
        text.clear();
    else if (!blank && m_inputs.matchCount == 0)
        text = QStringLiteral("No matches");
    else
        text = viewerMatchCountLabel(m_inputs.currentMatch < 0 ? 0 : m_inputs.currentMatch + 1,
                                     m_inputs.matchCount, m_inputs.capped);
    m_count->setText(text);
    m_count->setAccessibleName(text);
}

} // namespace orvo
