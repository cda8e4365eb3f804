/*
 * Builds the labels, buttons, dividers, questions and list rows from which the details panels are
 * assembled. The free functions return widgets owned by the parent they are given, already styled
 * and named, and leave placing them in a layout to the caller. A DetailsRow lays out its own
 * content and turns mouse and key input into one activated() signal, which its owner connects to
 * an action. The question helper builds its dialog first and then hands it to a coroutine that
 * waits for the answer.
 */
#include "ui/chat/details/details_parts.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/chat/details/details_metrics.h"
#include "ui/chat/details/session_dialog.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/files/delete_file_dialog.h"
#include "ui/home/frame/elided_label.h"

#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>

namespace orvo {
namespace chat_details {
namespace {

namespace m = metrics;

// Sets both text roles on a copy of the widget's palette and leaves its other colours alone. The
// label helpers call it after applyTextStyle, so this colour is the last one applied.
void detailsColour(QWidget *widget, design::Role role)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, design::color(role));
    palette.setColor(QPalette::Text, design::color(role));
    widget->setPalette(palette);
}

// Takes its arguments by value because the coroutine frame has to keep them across the wait. Any
// result other than Accepted, such as closing the dialog, counts as no.
QCoro::Task<bool> askDetailsQuestion(QPointer<DeleteFileDialog> dialog,
                                     std::shared_ptr<SessionRequestRegistry> registry)
{
    QCoro::Task<int> showing = showSessionDialog(dialog, std::move(registry));
    const int answer = co_await std::move(showing);
    co_return answer == QDialog::Accepted;
}

} // namespace

QString failureMessage(std::exception_ptr failure, const QString &fallback)
{
    // Rethrowing is how the type behind an exception_ptr is recovered. The pointer must not be
    // null, which holds when it comes from std::current_exception() inside a catch block.
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.message();
    } catch (...) {
        return fallback;
    }
}

void limitPlainText(QPlainTextEdit *field, int limit)
{
    // The field is both sender and context, so the connection ends with it and the captured
    // pointer cannot outlive it.
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, limit] {
        const QString text = field->toPlainText();
        if (text.size() <= limit)
            return;
        QTextCursor cursor = field->textCursor();
        // Read before the text is replaced, since setPlainText moves the cursor to the start. With
        // a limit of 4096, a cursor at 5000 after a paste returns to 4096, while one at 100 stays
        // at 100.
        const int position = std::min<int>(cursor.position(), limit);
        // This emits textChanged again from inside the handler; the nested call finds the text
        // within the limit and returns at once, so the recursion stops there.
        field->setPlainText(text.left(limit));
        cursor = field->textCursor();
        cursor.setPosition(position);
        field->setTextCursor(cursor);
    });
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // The space is part of the label itself, so a column with zero spacing still sets the heading
    // apart.
    label->setContentsMargins(0, m::headingAbove, 0, m::headingBelow);
    design::applyTextStyle(label, design::TextRole::sidebarSectionTitle);
    return label;
}

QLabel *dimmed(const QString &text, QWidget *parent, const char *key)
{
    auto *label = new QLabel(text, parent);
    if (key)
        label->setObjectName(QString::fromLatin1(key));
    // Plain text keeps markup in names or server sentences from being interpreted; it is shown as
    // typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    design::applyTextStyle(label, design::TextRole::calmRowSubtitle);
    detailsColour(label, design::Role::muted);
    return label;
}

QLabel *errorText(QWidget *parent, const char *key)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(key));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    design::applyTextStyle(label, design::TextRole::bodySmall);
    detailsColour(label, design::Role::softError);
    // The caller sets the text and then has to call show(), as the skills list does.
    label->hide();
    return label;
}

QPushButton *textButton(const QString &text, const QString &icon, QWidget *parent,
                        const QString &key)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setAccessibleName(text);
    if (!icon.isEmpty())
        button->setIcon(design::icon(icon, design::color(design::Role::muted),
                                     chat_details::metrics::buttonIcon));
    design::setVariant(button, design::Variant::textButton);
    return button;
}

QToolButton *iconButton(const QString &icon, const QString &tooltip, QWidget *parent,
                        const QString &key)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setIcon(
        design::icon(icon, design::color(design::Role::muted), chat_details::metrics::buttonIcon));
    button->setToolTip(design::plainToolTip(tooltip));
    // Assistive tools get the tooltip as given, not the form prepared for display by plainToolTip.
    button->setAccessibleName(tooltip);
    // A tool button takes focus only from Tab by default; this lets a click focus it too.
    button->setFocusPolicy(Qt::StrongFocus);
    design::setVariant(button, design::Variant::iconButton);
    return button;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // The colour is written into the style sheet when the line is made, and "border: none" drops
    // the frame's own drawing so only the one-pixel background remains.
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;")
                            .arg(design::cssColor(design::Role::outline)));
    return line;
}

QCoro::Task<bool> ask(QWidget *parent, QString key, QString title, QString text, QString no,
                      QString yes, bool danger, std::shared_ptr<SessionRequestRegistry> registry)
{
    // The dialog belongs to the top-level window rather than to the panel that asks, or to nothing
    // when there is no parent.
    auto *dialog =
        new DeleteFileDialog(key, title, text, yes, danger, parent ? parent->window() : nullptr);
    // Relies on the dialog naming its cancel button after the key: "skill-delete" looks for
    // "skill-delete-cancel". If no such button is found, the dialog keeps its own wording and the
    // `no` text is unused.
    if (auto *cancel = dialog->findChild<QPushButton *>(key + QStringLiteral("-cancel"))) {
        cancel->setText(no);
        cancel->setAccessibleName(no);
    }
    return askDetailsQuestion(dialog, std::move(registry));
}

} // namespace chat_details

DetailsRow::DetailsRow(const QString &icon, bool accentIcon, const QString &title,
                       const QStringList &lines, bool opens, QWidget *parent)
    : QFrame(parent), m_opens(opens)
{
    namespace m = chat_details::metrics;
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, m::rowPadding, 0, m::rowPadding);
    m_row->setSpacing(m::rowGap);
    auto *glyph = new QLabel(this);
    glyph->setPixmap(
        design::icon(icon, design::color(accentIcon ? design::Role::accent : design::Role::muted),
                     m::rowIcon)
            .pixmap(m::rowIcon, m::rowIcon));
    glyph->setAlignment(Qt::AlignTop);
    m_row->addWidget(glyph, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *heading = new orvo::ElidedLabel(this);
    heading->setObjectName(QStringLiteral("details-row-title"));
    heading->setText(title);
    heading->setTextFormat(Qt::PlainText);
    design::applyTextStyle(heading, design::TextRole::calmRowTitle);
    column->addWidget(heading);
    for (const QString &line : lines)
        column->addWidget(chat_details::dimmed(line, this));
    // The stretch of 1 gives the text all spare width, which pushes later additions to the row's
    // right end.
    m_row->addLayout(column, 1);
    // A row titled "Sort mail" with the line "3 demonstration steps" is announced as "Sort mail, 3
    // demonstration steps".
    setAccessibleName(QStringList(QStringList{title} + lines).join(QStringLiteral(", ")));
    if (opens) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
}

void DetailsRow::setTrailing(QWidget *trailing)
{
    // The row becomes the owner. Widgets are appended, so several trailing items stand in the
    // order of the calls.
    trailing->setParent(this);
    m_row->addWidget(trailing, 0, Qt::AlignVCenter);
}

void DetailsRow::setChevron()
{
    auto *chevron = new QLabel(this);
    chevron->setPixmap(
        design::icon(QStringLiteral("chevron_right"), design::color(design::Role::muted),
                     chat_details::metrics::buttonIcon)
            .pixmap(chat_details::metrics::buttonIcon, chat_details::metrics::buttonIcon));
    m_row->addWidget(chevron, 0, Qt::AlignVCenter);
}

void DetailsRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Acts on release, and only inside the row, so a press can be cancelled by dragging away. A
    // click on a trailing button is taken by that button and does not activate the row.
    if (m_opens && isEnabled() && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
        emit activated();
    // The row is still used after the signal, so a slot connected to activated() must not delete
    // it directly; deleteLater() is fine.
    QFrame::mouseReleaseEvent(event);
}

void DetailsRow::keyPressEvent(QKeyEvent *event)
{
    if (m_opens && isEnabled() &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space)) {
        emit activated();
        // Returning without the base call leaves the key event accepted. Other keys go to the base
        // class, which ignores them so that a parent can handle them.
        return;
    }
    QFrame::keyPressEvent(event);
}

void DetailsRow::changeEvent(QEvent *event)
{
    // A disabled row reads as such and gives up the focus it cannot use.
    if (event->type() == QEvent::EnabledChange)
        setFocusPolicy(m_opens && isEnabled() ? Qt::StrongFocus : Qt::NoFocus);
    // Enabling a row again restores focus only if it opens something; a purely informative row
    // stays out of the Tab order.
    QFrame::changeEvent(event);
}

} // namespace orvo
