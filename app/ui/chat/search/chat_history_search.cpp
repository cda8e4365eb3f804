/*
 * Lets the user search the whole history of a chat through functions that the panel supplies, and
 * read a hit in full. Typing clears the results and schedules a load after a pause; Enter, Retry
 * and the button for older results start one at once. load awaits a page, merges it into m_results
 * and calls render, which updates the widgets from the members. Each edit and each load takes a
 * new m_searchGeneration, and an answer with an older number is dropped. isCurrent ties the view
 * to its open state and the panel's session token.
 */
#include "ui/chat/search/chat_history_search.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "core/text.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/search/chat_find_bar.h"
#include "ui/chat/search/chat_history_search_rules.h"
#include "ui/chat/search/chat_search_metrics.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/home/sidebar/sidebar_fields.h"

#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

namespace sm = chat::search::metrics;

const QString kSearchFailed =
    QStringLiteral("Could not search your history. Check your connection and retry.");
const QString kReadFailed = QStringLiteral("Could not load the message.");

// The lines of a hit's content as its row shows them: wrapped to `width`, at most four, the
// fourth cut with an ellipsis when more text follows.
QStringList chatSearchHitLines(const QString &content, const QFont &font, int width)
{
    QStringList lines;
    if (content.isEmpty() || width <= 0)
        return lines;
    QString text = content;
    // QTextLayout does not break a line at a newline character, only at a line separator, so the
    // content's own line breaks are translated first. The text keeps its length.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // True for the fourth line, when three are already stored. The layout would end this line
        // at the wrap point; taking everything from its start lets elidedText add an ellipsis only
        // when the rest does not fit.
        if (lines.size() == sm::hitSubtitleMaxLines - 1) {
            // The last line shown takes the rest of the text on one line, cut where it overflows.
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // Trimming removes the line separator and the space at the wrap point. A blank line in the
        // content stays as an empty string and uses up one of the four lines.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QPushButton *historyButton(const QString &text, const QString &key, design::Variant variant,
                           QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    design::setVariant(button, variant);
    // Enter in the query field searches; in a dialog it would also press an auto-default button.
    button->setAutoDefault(false);
    return button;
}

// A hit shown in full: its whole message read from the server, in a scrollable, selectable
// block, with a retry when the read fails.
class ChatSearchMessage : public QDialog {
public:
    ChatSearchMessage(ChatSearchItem hit, ChatSearchMessageReader reader,
                      std::function<bool()> isCurrent, const QString &botName, QWidget *parent)
        : QDialog(parent), m_hit(std::move(hit)), m_read(std::move(reader)),
          m_isCurrent(std::move(isCurrent))
    {
        setObjectName(QStringLiteral("history-search-message"));
        design::setVariant(this, design::Variant::dialog);
        const QString author = chatSearchHitAuthor(m_hit.role, botName);
        setWindowTitle(author);
        setAccessibleName(author);

        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(sm::historyPadding, sm::historyPadding, sm::historyPadding,
                                   sm::historyPadding);
        column->setSpacing(sm::historyGap);
        auto *title = new QLabel(author, this);
        title->setObjectName(QStringLiteral("history-search-message-title"));
        design::applyTextStyle(title, design::TextRole::dialogTitle);
        column->addWidget(title);

        m_pages = new QStackedWidget(this);
        m_pages->setFixedWidth(sm::messageContentWidth);
        auto *waiting = new QWidget(m_pages);
        auto *waitingLayout = new QVBoxLayout(waiting);
        auto *spinner = new design::ProgressIndicator(design::metrics::pageSpinnerSize, waiting);
        spinner->setObjectName(QStringLiteral("history-search-message-progress"));
        waitingLayout->addWidget(spinner, 0, Qt::AlignCenter);
        m_pages->addWidget(waiting);

        m_text = new QPlainTextEdit(m_pages);
        m_text->setObjectName(QStringLiteral("history-search-message-text"));
        m_text->setReadOnly(true);
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_text->setMinimumHeight(sm::messageContentHeight);
        m_pages->addWidget(m_text);

        auto *failed = new QWidget(m_pages);
        auto *failedLayout = new QVBoxLayout(failed);
        auto *failure = new QLabel(kReadFailed, failed);
        failure->setObjectName(QStringLiteral("history-search-message-error"));
        design::applyTextStyle(failure, design::TextRole::bodyMedium);
        failedLayout->addWidget(failure);
        QPushButton *retry =
            historyButton(QStringLiteral("Retry"), QStringLiteral("history-search-message-retry"),
                          design::Variant::outlinedButton, failed);
        failedLayout->addWidget(retry, 0, Qt::AlignLeft);
        failedLayout->addStretch(1);
        m_pages->addWidget(failed);
        column->addWidget(m_pages, 1);

        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        QPushButton *close =
            historyButton(QStringLiteral("Close"), QStringLiteral("history-search-message-close"),
                          design::Variant::textButton, this);
        actions->addWidget(close);
        column->addLayout(actions);

        connect(retry, &QPushButton::clicked, this,
                [this] { home_tasks::detach(read(), "reading a chat search hit"); });
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        // Comes last because read() runs straight away up to its first wait and already switches
        // m_pages to the waiting page.
        home_tasks::detach(read(), "reading a chat search hit");
    }

private:
    // The values are indexes into m_pages, so they must follow the order in which the constructor
    // adds the pages: 0 waiting, 1 text, 2 failed.
    enum Page { waitingPage, textPage, failedPage };

    // Reads the whole message and shows the text page or the failed page. The local text stays
    // unset when there is no reader, when the search is not current before or after the wait, or
    // when the reader throws; all of these lead to the failed page. An empty message still counts
    // as read.
    QCoro::Task<> read()
    {
        QPointer<ChatSearchMessage> self(this);
        const int number = ++m_reads;
        m_pages->setCurrentIndex(waitingPage);
        // The dialog can be closed and deleted during the wait. These copies live in the
        // coroutine, so nothing after co_await touches a member before self has been checked.
        const ChatSearchMessageReader reader = m_read;
        const std::function<bool()> isCurrent = m_isCurrent;
        const ChatSearchItem hit = m_hit;
        std::optional<QString> text;
        try {
            if (reader && isCurrent && isCurrent()) {
                QCoro::Task<QString> reading = reader(hit);
                QString answer = co_await std::move(reading);
                if (isCurrent())
                    text = std::move(answer);
            }
        } catch (...) {
            ignoreFailure("reading a chat search hit");
        }
        // Leaves when the dialog is gone or a later read has started. If read 1 answers after
        // m_reads has gone up to 2, its result is dropped and read 2 decides the page.
        if (!self || self->m_reads != number)
            co_return;
        if (text) {
            self->m_text->setPlainText(*text);
            self->m_pages->setCurrentIndex(textPage);
        } else {
            self->m_pages->setCurrentIndex(failedPage);
        }
    }

    ChatSearchItem m_hit;
    ChatSearchMessageReader m_read;
    std::function<bool()> m_isCurrent;
    int m_reads = 0;
    QStackedWidget *m_pages = nullptr;
    QPlainTextEdit *m_text = nullptr;
};

} // namespace

// One hit of the result list: the author and date, up to four lines of its content and a chevron.
// Painted, so a page of hits costs a widget per hit and no labels.
class ChatSearchHitRow : public QWidget {
public:
    ChatSearchHitRow(QWidget *parent, std::function<void(const ChatSearchItem &)> onOpen)
        : QWidget(parent), m_onOpen(std::move(onOpen))
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The height depends on how the content wraps, so the layout has to ask heightForWidth
        // instead of using one fixed height.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setHit(const ChatSearchItem &hit, const QString &title)
    {
        setObjectName(hit.id);
        m_hit = hit;
        m_title = title;
        // No widget has the width -1, so the next request wraps the new content even if the width
        // is unchanged.
        m_linesWidth = -1;
        setAccessibleName(title + QStringLiteral(". ") + hit.content);
        updateGeometry();
        update();
    }

    const QString &title() const { return m_title; }
    const QStringList &lines() const
    {
        linesFor(width());
        return m_lines;
    }

    bool hasHeightForWidth() const override { return true; }
    // Must add up the same parts that paintEvent draws. With two lines of content that is both
    // vertical paddings, the title line, one gap and two subtitle lines; a hit without content is
    // just the title and the paddings.
    int heightForWidth(int width) const override
    {
        linesFor(width);
        const int lineHeight = QFontMetrics(subtitleFont()).lineSpacing();
        int height = 2 * sm::hitPaddingY + QFontMetrics(titleFont()).lineSpacing();
        if (!m_lines.isEmpty())
            height += sm::hitLineGap + int(m_lines.size()) * lineHeight;
        return height;
    }
    QSize sizeHint() const override
    {
        const int w = width() > 0 ? width() : sm::historyDialogWidth;
        return QSize(w, heightForWidth(w));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(design::color(design::Role::iconButtonHover));
            painter.drawRoundedRect(rect(), design::metrics::controlRadius,
                                    design::metrics::controlRadius);
        }
        const int textWidth = contentWidth(width());
        int y = sm::hitPaddingY;
        const QFont title = titleFont();
        painter.setFont(title);
        painter.setPen(design::color(design::Role::text));
        const int titleHeight = QFontMetrics(title).lineSpacing();
        painter.drawText(QRect(sm::hitPaddingX, y, textWidth, titleHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(title).elidedText(m_title, Qt::ElideRight, textWidth));
        y += titleHeight + sm::hitLineGap;
        const QFont subtitle = subtitleFont();
        painter.setFont(subtitle);
        painter.setPen(design::color(design::Role::muted));
        const int lineHeight = QFontMetrics(subtitle).lineSpacing();
        for (const QString &line : lines()) {
            painter.drawText(QRect(sm::hitPaddingX, y, textWidth, lineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, line);
            y += lineHeight;
        }
        const int chevron = sm::hitChevronSize;
        design::icon(u"chevron_right", design::color(design::Role::muted), chevron)
            .paint(&painter, QRect(width() - sm::hitPaddingX - chevron, (height() - chevron) / 2,
                                   chevron, chevron));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QWidget::mouseReleaseEvent(event);
        // A press that is dragged off the row and released outside opens nothing, and neither does
        // another mouse button.
        if (rect().contains(event->position().toPoint()) && event->button() == Qt::LeftButton)
            m_onOpen(m_hit);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
            event->key() == Qt::Key_Space) {
            m_onOpen(m_hit);
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent *) override { linesFor(width()); }

private:
    static QFont titleFont() { return design::font(design::TextRole::titleSmall); }
    static QFont subtitleFont() { return design::font(design::TextRole::bodySmall); }
    static int contentWidth(int width)
    {
        // Three paddings: left of the text, between text and chevron, and right of the chevron. A
        // row narrower than these and the chevron together yields 0, for which chatSearchHitLines
        // returns no lines.
        return std::max(0, width - 3 * sm::hitPaddingX - sm::hitChevronSize);
    }
    // Wraps the content for a width and remembers both, so that repeated requests for the same
    // width do not lay out the text again. The cache is mutable because the size queries are
    // const. Painting asks with the current width, which wraps again if the layout last tried
    // another one.
    void linesFor(int width) const
    {
        if (width == m_linesWidth)
            return;
        m_linesWidth = width;
        m_lines = chatSearchHitLines(m_hit.content, subtitleFont(), contentWidth(width));
    }

    std::function<void(const ChatSearchItem &)> m_onOpen;
    ChatSearchItem m_hit;
    QString m_title;
    mutable int m_linesWidth = -1;
    mutable QStringList m_lines;
};

void ChatSearchOpenState::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    // Emitted after m_open has changed, so a listener that asks isOpen() gets the new value.
    // Setting the same value again sends nothing.
    emit changed();
}

ChatHistorySearch::ChatHistorySearch(ChatHistorySearchInputs inputs, QWidget *parent, Clock *clock)
    : QWidget(parent), m_inputs(std::move(inputs)), m_clock(clock ? *clock : Clock::system())
{
    setObjectName(QStringLiteral("chat-history-search"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(sm::historyPadding, sm::historyPadding, sm::historyPadding,
                               sm::historyPadding);
    column->setSpacing(sm::historyGap);

    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Search ") + m_inputs.botName, this);
    title->setObjectName(QStringLiteral("history-search-title"));
    design::applyTextStyle(title, design::TextRole::titleLarge);
    titleRow->addWidget(title, 1);
    QToolButton *close = chatSearchIconButton(u"close", QStringLiteral("Close search"),
                                              QStringLiteral("history-search-close"),
                                              design::metrics::iconSize, this);
    design::setVariant(close, design::Variant::iconButton);
    connect(close, &QToolButton::clicked, this, [this] {
        if (m_inputs.onClose)
            m_inputs.onClose();
    });
    titleRow->addWidget(close);
    column->addLayout(titleRow);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("history-search-field"));
    m_field->setPlaceholderText(QStringLiteral("Search all chat history"));
    m_field->setAccessibleName(QStringLiteral("Search all chat history"));
    m_field->setMaxLength(sm::historyQueryMaxLength);
    m_field->addAction(
        design::icon(u"search", design::color(design::Role::muted), design::metrics::iconSize),
        QLineEdit::LeadingPosition);
    nameLineEditIcons(m_field, m_field->accessibleName());
    connect(m_field, &QLineEdit::textChanged, this, &ChatHistorySearch::changed);
    // Searches without waiting for the pause; load cancels the scheduled search first, so the same
    // query is not sent again by the timer.
    connect(m_field, &QLineEdit::returnPressed, this,
            [this] { home_tasks::detach(load(false), "searching the chat history"); });
    column->addWidget(m_field);

    m_progress = design::thinProgressBar(this, "history-search-progress");
    column->addWidget(m_progress);

    m_errorRow = new QWidget(this);
    auto *errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    m_errorText = new QLabel(m_errorRow);
    m_errorText->setObjectName(QStringLiteral("history-search-error"));
    m_errorText->setWordWrap(true);
    design::applyTextStyle(m_errorText, design::TextRole::bodyMedium);
    errorLayout->addWidget(m_errorText, 1);
    QPushButton *retry =
        historyButton(QStringLiteral("Retry search"), QStringLiteral("history-search-retry"),
                      design::Variant::outlinedButton, m_errorRow);
    // A failed older page is retried as an older page.
    connect(retry, &QPushButton::clicked, this, [this] {
        home_tasks::detach(load(!m_results.isEmpty()), "searching the chat history");
    });
    errorLayout->addWidget(retry);
    column->addWidget(m_errorRow);

    m_note = design::textLabel(QString(), design::TextRole::bodyMedium, this, "history-search-note",
                               design::Role::muted);
    column->addWidget(m_note);

    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("history-search-results"));
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rows = new QWidget(m_list);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_loadOlder = historyButton(QStringLiteral("Load older results"),
                                QStringLiteral("history-search-load-older"),
                                design::Variant::textButton, rows);
    connect(m_loadOlder, &QPushButton::clicked, this,
            [this] { home_tasks::detach(load(true), "searching the chat history"); });
    // The button and the stretch stay behind the hits, because renderResults inserts row i at
    // position i. With three hits the button sits at position 3 and the stretch at 4.
    m_rows->addWidget(m_loadOlder, 0, Qt::AlignHCenter);
    m_rows->addStretch(1);
    m_list->setWidget(rows);
    column->addWidget(m_list, 1);

    if (m_inputs.openState)
        connect(m_inputs.openState, &ChatSearchOpenState::changed, this,
                &ChatHistorySearch::sessionChanged);
    render();
}

ChatHistorySearch::~ChatHistorySearch()
{
    // Answers still on their way find a newer number and change nothing.
    ++m_searchGeneration;
    cancelDebounce();
}

void ChatHistorySearch::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show moves the focus to the field; when the view is shown again, the focus is
    // left alone.
    if (m_focused)
        return;
    m_focused = true;
    QPointer<QLineEdit> field(m_field);
    // Waits for the event loop, since showing the window can still set the focus after this
    // handler.
    QTimer::singleShot(0, this, [field] {
        if (field)
            field->setFocus(Qt::OtherFocusReason);
    });
}

bool ChatHistorySearch::isCurrent() const
{
    return m_inputs.isCurrent && m_inputs.isCurrent();
}

void ChatHistorySearch::cancelDebounce()
{
    if (m_debounce)
        m_debounce->cancel();
    m_debounce.reset();
}

void ChatHistorySearch::changed(const QString &text)
{
    cancelDebounce();
    // Invalidates a load that is still waiting: its number is now lower, and its answer for the
    // previous text is dropped. This happens for a blank text too, which starts no search of its
    // own.
    ++m_searchGeneration;
    const bool searching = !text::isBlank(text);
    m_results.clear();
    m_nextBefore.reset();
    m_error.reset();
    // Loading is set already during the pause before the search, so render does not claim that
    // there are no matches for a query that has not been sent.
    m_loading = searching;
    render();
    if (!searching)
        return;
    QPointer<ChatHistorySearch> self(this);
    // Each edit cancels the previous schedule, so typing "plan" quickly sends one search for
    // "plan" and not four.
    m_debounce = m_clock.schedule(sm::historyDebounceMillis, [self] {
        if (self)
            home_tasks::detach(self->load(false), "searching the chat history");
    });
}

// Searches for the trimmed query. With more set, it asks for the page at m_nextBefore and merges
// it into the list; otherwise the list starts again. A failure keeps m_results and m_nextBefore,
// so a retry can carry on from the same place.
QCoro::Task<> ChatHistorySearch::load(bool more)
{
    cancelDebounce();
    const QString query = text::trimmed(m_field->text());
    if (query.isEmpty() || !isCurrent() || !m_inputs.search)
        co_return;
    QPointer<ChatHistorySearch> self(this);
    const int number = ++m_searchGeneration;
    const std::optional<QString> cursor = more ? m_nextBefore : std::nullopt;
    // Copied because the view may be deleted during the wait. A search function that is itself a
    // coroutine lambda reads its captures from the function object, which therefore has to outlive
    // the wait.
    const ChatHistorySearcher search = m_inputs.search;
    const std::function<bool()> current = m_inputs.isCurrent;
    m_loading = true;
    m_error.reset();
    render();

    std::optional<ChatSearchPage> page;
    try {
        QCoro::Task<ChatSearchPage> searching = search(query, cursor);
        page = co_await std::move(searching);
    } catch (...) {
        // Every failure, a refused query and an ended session alike, reads as one sentence.
        ignoreFailure("searching the chat history");
    }
    // With load 4 waiting and a new edit raising m_searchGeneration to 5, answer 4 ends here and
    // leaves m_loading to the newer search.
    if (!self || self->m_searchGeneration != number)
        co_return;
    // An answer that arrives after the view has stopped being current changes neither the results
    // nor the error; only the progress is stopped.
    if (current()) {
        if (page) {
            self->m_results =
                mergeChatSearchHits(more ? self->m_results : QList<ChatSearchItem>{}, page->items);
            self->m_nextBefore = page->nextBefore;
        } else {
            self->m_error = kSearchFailed;
        }
    }
    self->m_loading = false;
    self->render();
}

void ChatHistorySearch::open(const ChatSearchItem &hit)
{
    if (!isCurrent())
        return;
    auto *dialog = new ChatSearchMessage(hit, m_inputs.readMessage, m_inputs.isCurrent,
                                         m_inputs.botName, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_messageDialog = dialog;
    dialog->open();
}

void ChatHistorySearch::sessionChanged()
{
    if (isCurrent())
        return;
    // Runs after the signal has been delivered, so the dialogs are not closed while the sender is
    // still notifying its listeners. With this view as the context, the call is dropped if the
    // view is deleted first.
    QTimer::singleShot(0, this, &ChatHistorySearch::closeAfterLeaving);
}

void ChatHistorySearch::closeAfterLeaving()
{
    if (isCurrent())
        return;
    if (m_messageDialog)
        m_messageDialog->reject();
    // The view's own dialog, when it sits in one; a view that is a page of its own stays.
    if (auto *dialog = qobject_cast<QDialog *>(window()))
        dialog->reject();
}

void ChatHistorySearch::render()
{
    const bool blank = text::isBlank(m_field->text());
    m_progress->setVisible(m_loading);
    m_errorRow->setVisible(m_error.has_value());
    m_errorText->setText(m_error.value_or(QString()));
    // A blank field shows the hint. For a typed query the note appears only when a search has
    // finished without error and without hits; while loading, after an error or with hits it is
    // hidden and keeps its old text.
    if (blank)
        m_note->setText(QStringLiteral("Find messages from any date."));
    else if (!m_loading && !m_error && m_results.isEmpty())
        m_note->setText(QStringLiteral("No matching messages."));
    m_note->setVisible(blank || (!m_loading && !m_error && m_results.isEmpty()));
    renderResults();
}

// Brings the rows in line with m_results and reuses them by hit id, so a row that stays keeps its
// focus. Going from hits a, b, c to b, d takes b out of m_hitRows, makes a row for d, and deletes
// a and c, which are left over.
void ChatHistorySearch::renderResults()
{
    QHash<QString, ChatSearchHitRow *> kept;
    QWidget *rows = m_list->widget();
    for (int i = 0; i < m_results.size(); ++i) {
        const ChatSearchItem &hit = m_results[i];
        ChatSearchHitRow *row = m_hitRows.take(hit.id);
        if (!row) {
            QPointer<ChatHistorySearch> self(this);
            row = new ChatSearchHitRow(rows, [self](const ChatSearchItem &item) {
                if (self)
                    self->open(item);
            });
        }
        row->setHit(hit, chatSearchHitTitle(hit, m_inputs.botName));
        m_rows->insertWidget(i, row); // moves a kept row into its place
        row->show();
        kept.insert(hit.id, row);
    }
    for (ChatSearchHitRow *gone : std::as_const(m_hitRows))
        delete gone;
    m_hitRows = std::move(kept);
    m_loadOlder->setVisible(m_nextBefore.has_value());
    m_loadOlder->setEnabled(!m_loading);
    // The button for older results sits inside the list, so the list stays visible while there is
    // a cursor, even without hits.
    m_list->setVisible(!m_results.isEmpty() || m_nextBefore.has_value());
}

// Opens the search of a panel's chat in its own dialog and returns the open state. The state is a
// child of the dialog, which deletes itself on closing, so a caller must not delete it and needs a
// guarded pointer to keep it.
ChatSearchOpenState *openChatHistorySearch(ChatPanel *panel, Clock *clock)
{
    const ChatPanelInputs &inputs = panel->inputs();
    auto *dialog = new QDialog(panel);
    dialog->setObjectName(QStringLiteral("chat-history-search-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    design::setVariant(dialog, design::Variant::dialog);
    dialog->resize(sm::historyDialogWidth, sm::historyDialogHeight);
    auto *state = new ChatSearchOpenState(dialog);

    ChatHistorySearchInputs search;
    search.openState = state;
    search.botName = inputs.recipient ? inputs.recipient->name : QStringLiteral("chat");
    dialog->setWindowTitle(QStringLiteral("Search ") + search.botName);
    // Both functions are copied at opening, so a later hand-over of inputs to the panel does not
    // replace them; a changed session token makes isCurrent false instead.
    search.search = inputs.searchHistory;
    search.readMessage = inputs.readSearchMessage;
    QPointer<QDialog> shown(dialog);
    search.onClose = [shown] {
        if (shown)
            shown->reject();
    };
    QPointer<ChatSearchOpenState> open(state);
    QPointer<ChatPanel> owner(panel);
    // Sessions are told apart by the address of the token. Holding a share keeps the old token
    // alive, so a new one cannot be created at the same address and be taken for it.
    const std::shared_ptr<const int> token = inputs.sessionToken;
    search.isCurrent = [open, owner, token] {
        return open && open->isOpen() && owner && owner->inputs().sessionToken == token;
    };
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ChatHistorySearch(std::move(search), dialog, clock));
    dialog->open();
    return state;
}

} // namespace orvo
