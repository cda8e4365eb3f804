/*
 * Builds the widgets that the Email and Texts tabs share and drives the pages that hold them. A
 * page's render asks viewKey for the name of the current view: a changed name gives the scrolling
 * column a fresh body, and updateBody then fills or refreshes whatever body is there. SectionSlot
 * repeats that idea on a smaller scale, replacing its content when a signature changes.
 * syncPolling starts the refreshes whose results the pages render. The page's one AskBox is moved
 * into each newly built ask row, so render has to take it out before an old body is dropped.
 */
#include "ui/mail/mail_page_parts.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "ui/chat/details/details_parts.h"
#include "ui/design/controls.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/widgets/bot_avatar.h"
#include "ui/widgets/transient_notice.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

namespace orvo::mail_parts {
namespace {

constexpr int kColumnMaxWidth = 760;
constexpr int kWideMargin = 30;
constexpr int kNarrowMargin = 18;
constexpr int kNarrowBelow = 560;
constexpr int kStateMaxWidth = 430;
constexpr int kStateAvatar = 54;
constexpr int kStateIcon = 28;
constexpr int kNoticeIcon = 18;
// Caps the height AskBox::sizeHint asks for; longer text scrolls inside the box.
constexpr int kAskMaxLines = 4;
// Set on a view whose list takes the page's height and scrolls by itself.
constexpr const char *kFillsPage = "mailFillsPage";

} // namespace

// Starts from the widget's own palette, so its other colour roles stay as they are. Both text
// roles are set because labels draw with WindowText and text edits with Text. Setting a role
// without naming a colour group covers the disabled and inactive states too.
void tint(QWidget *widget, design::Role role)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, design::color(role));
    palette.setColor(QPalette::Text, design::color(role));
    widget->setPalette(palette);
}

QLabel *plainLabel(const QString &text, design::TextRole role, QWidget *parent, const QString &key)
{
    auto *label = new QLabel(text, parent);
    // QLabel's default format guesses, and would render text that looks like HTML as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!key.isEmpty())
        label->setObjectName(key);
    design::applyTextStyle(label, role);
    return label;
}

// A failure of the step is not caught here, so it reaches whoever awaits the result; true means
// only that the step finished without throwing.
QCoro::Task<bool> answeredTrue(QCoro::Task<> step)
{
    co_await std::move(step);
    co_return true;
}

QString messageTimeText(const Instant &at, const Instant &now)
{
    const Instant local = at.toLocal();
    const QTime time = local.time();
    const int hour = time.hour();
    // The 12-hour dial has no 0: hour 0 gives "12 AM", hour 12 gives "12 PM", and hour 21 gives 21
    // % 12 = 9 with "PM". The minute is padded to two digits, so 5 becomes "05".
    const int dial = hour % 12 == 0 ? 12 : hour % 12;
    const QString clock = QString::number(dial) + QLatin1Char(':') +
                          QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0')) +
                          (hour >= 12 ? QStringLiteral(" PM") : QStringLiteral(" AM"));
    const QDate day = local.date();
    // Compares calendar days, not elapsed hours: a message from 11:59 PM already carries its date
    // two minutes later. The year is not shown.
    if (day == now.toLocal().date())
        return clock;
    return QString::number(day.month()) + QLatin1Char('/') + QString::number(day.day()) +
           QLatin1Char(' ') + clock;
}

// Used as a FaceCache context, where a changed text drops the cached faces. The local date has to
// be in it because messageTimeText adds or omits the date depending on today, so faces kept past
// midnight would show yesterday's messages as today's.
QString faceContext(const QString &botName, const Instant &now)
{
    return now.toLocal().date().toString(Qt::ISODate) + QLatin1Char('|') + botName;
}

QWidget *centeredState(const Bot &bot, const QString &icon, const QString &title,
                       const QString &message, const QString &key, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    holder->setObjectName(key);
    auto *outer = new QHBoxLayout(holder);
    outer->setContentsMargins(0, 40, 0, 40);
    auto *state = new QWidget(holder);
    state->setMaximumWidth(kStateMaxWidth);
    // The weights 1 : 100 : 1 give the state nearly all the width until it reaches its maximum;
    // what is left over is then split evenly by the two stretches, which centres it.
    outer->addStretch(1);
    outer->addWidget(state, 100);
    outer->addStretch(1);
    auto *column = new QVBoxLayout(state);
    column->setSpacing(10);
    column->setAlignment(Qt::AlignHCenter);

    auto *avatar = new BotAvatar(state);
    avatar->setInputs({bot, kStateAvatar, false, false, false});
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    auto *name = new QLabel(bot.name, state);
    name->setTextFormat(Qt::PlainText);
    design::applyTextStyle(name, design::TextRole::titleSmall);
    column->addWidget(name, 0, Qt::AlignHCenter);
    auto *glyph = new QLabel(state);
    glyph->setPixmap(design::icon(icon, design::color(design::Role::accent), kStateIcon)
                         .pixmap(kStateIcon, kStateIcon));
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    auto *heading = new QLabel(title, state);
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignHCenter);
    heading->setWordWrap(true);
    design::applyTextStyle(heading, design::TextRole::titleMedium);
    column->addWidget(heading);
    auto *body = new QLabel(message, state);
    body->setObjectName(key + QStringLiteral("-message"));
    body->setTextFormat(Qt::PlainText);
    body->setAlignment(Qt::AlignHCenter);
    body->setWordWrap(true);
    design::applyTextStyle(body, design::TextRole::bodyMedium);
    tint(body, design::Role::muted);
    column->addWidget(body);
    // Title and message are joined on the holder so that assistive tools can announce the state as
    // one piece.
    holder->setAccessibleName(title + QLatin1Char(' ') + message);
    return holder;
}

QWidget *notice(const QString &text, const QString &key, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(key);
    design::setVariant(box, design::Variant::panel);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    auto *glyph = new QLabel(box);
    glyph->setPixmap(
        design::icon(QStringLiteral("info"), design::color(design::Role::muted), kNoticeIcon)
            .pixmap(kNoticeIcon, kNoticeIcon));
    row->addWidget(glyph, 0, Qt::AlignTop);
    auto *label = new QLabel(text, box);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    design::applyTextStyle(label, design::TextRole::bodyMedium);
    row->addWidget(label, 1);
    box->setAccessibleName(text);
    return box;
}

QToolButton *refreshButton(const QString &name, const QString &key, QWidget *parent,
                           std::function<void()> refresh)
{
    QToolButton *button = chat_details::iconButton(QStringLiteral("refresh"), name, parent, key);
    // The button is also the connection's context, so the callback and what it captured are
    // released with the button.
    QObject::connect(button, &QToolButton::clicked, button, std::move(refresh));
    return button;
}

QWidget *threadHeader(const ThreadHeaderFace &face, QWidget *parent, std::function<void()> back)
{
    auto *header = new QWidget(parent);
    auto *line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    QToolButton *backButton =
        chat_details::iconButton(QStringLiteral("arrow_back"), face.backName, header, face.backKey);
    QObject::connect(backButton, &QToolButton::clicked, backButton, std::move(back));
    line->addWidget(backButton, 0, Qt::AlignTop);
    // Created without a parent; addLayout below hands it to the row. The labels are given the
    // header as parent directly.
    auto *titles = new QVBoxLayout;
    titles->addWidget(plainLabel(face.title, design::TextRole::titleMedium, header, face.titleKey));
    if (face.subtitle) {
        QLabel *subtitle =
            plainLabel(*face.subtitle, design::TextRole::bodySmall, header, face.subtitleKey);
        tint(subtitle, design::Role::muted);
        // plainLabel has already applied the text style, so the metrics are those of the font
        // shown. With a line spacing of 16 the limit is 16 * 2 + 2 = 34; text beyond it is cut
        // off.
        if (face.clampSubtitle)
            subtitle->setMaximumHeight(subtitle->fontMetrics().lineSpacing() * 2 + 2);
        titles->addWidget(subtitle);
    }
    line->addLayout(titles, 1);
    return header;
}

SectionSlot::SectionSlot(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Starts hidden so that an empty slot takes no room and no spacing in its column.
    setVisible(false);
}

void SectionSlot::show(const QString &signature, const std::function<QWidget *(QWidget *)> &build)
{
    // The signature is an optional, so the first call builds even for an empty text, which differs
    // from no signature at all. Everything the content shows must be part of the signature; a
    // change left out of it does not reach the screen.
    if (m_signature == signature)
        return;
    m_signature = signature;
    discardWidget(m_content);
    // Runs before show returns and is not stored, which is why callers may pass builders that
    // capture their arguments by reference.
    m_content = build(this);
    if (m_content) {
        layout()->addWidget(m_content);
        m_content->show();
    }
    // A builder that gives no widget hides the slot. Its signature is still remembered, so the
    // same empty state is not built again.
    setVisible(m_content != nullptr);
}

// The checks run in the same order as in unloadedView, so that the key names the view that gets
// built. An error wins over a running load: a retry after a failure keeps "error:" and its view
// instead of flashing the progress bar. The prefixes keep, say, a thread with the id "list" apart
// from the list itself.
QString tabViewKey(const TabState &state, const QString &botName, const QString &loadedState,
                   const QString &threadId)
{
    const QString bot = QLatin1Char('|') + botName;
    if (!state.configured)
        return QStringLiteral("offline") + bot;
    if (!state.loaded) {
        if (state.error)
            return QStringLiteral("error:") + *state.error + bot;
        return (state.loading ? QStringLiteral("progress") : QStringLiteral("blank")) + bot;
    }
    if (!loadedState.isEmpty())
        return QStringLiteral("state:") + loadedState + bot;
    if (!threadId.isEmpty())
        return QStringLiteral("thread:") + threadId + bot;
    return QStringLiteral("list") + bot;
}

QWidget *unloadedView(const TabState &state, const Bot &bot, const QString &icon,
                      const QString &title, const QString &noun, const QString &keyPrefix,
                      const char *progressKey, QWidget *body, bool &shown)
{
    // A null result has two meanings, and this flag tells them apart: true with null is a blank
    // page before the first load, false with null asks the page to build its own view.
    shown = true;
    if (!state.configured)
        return centeredState(bot, icon, title,
                             QStringLiteral("Connect to Orvo to see ") + bot.name +
                                 QString::fromUtf8("’s ") + noun + QLatin1Char('.'),
                             keyPrefix + QStringLiteral("state-offline"), body);
    if (!state.loaded) {
        if (state.error)
            return centeredState(bot, icon, title, *state.error,
                                 keyPrefix + QStringLiteral("state-error"), body);
        return state.loading ? design::thinProgressBar(body, progressKey) : nullptr;
    }
    shown = false;
    return nullptr;
}

namespace {

// New empty sections in `view`'s column, in the order given.
void addSections(QWidget *view, std::initializer_list<QPointer<SectionSlot> *> sections)
{
    for (QPointer<SectionSlot> *section : sections) {
        *section = new SectionSlot(view);
        view->layout()->addWidget(*section);
    }
}

QWidget *sectionColumn(int spacing, QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return view;
}

} // namespace

QWidget *listView(ListSlots &parts, bool withFilters, QWidget *rows, QWidget *parent)
{
    QWidget *view = sectionColumn(12, parent);
    // Forgets the slots of the former view first; without filters, that pointer must stay null
    // rather than lead to the old one.
    parts = {};
    addSections(view, {&parts.header, &parts.paused});
    if (withFilters)
        addSections(view, {&parts.filters});
    addSections(view, {&parts.empty});
    rows->setParent(view);
    // The cast is needed for the stretch argument, which QLayout's own addWidget lacks;
    // sectionColumn always makes a QVBoxLayout.
    static_cast<QBoxLayout *>(view->layout())->addWidget(rows, 1);
    // Read by buildBody, which then gives the view all the height instead of a stretch below it.
    view->setProperty(kFillsPage, true);
    return view;
}

QWidget *threadView(ThreadSlots &parts, QWidget *messages, int spacing, QWidget *parent)
{
    QWidget *view = sectionColumn(spacing, parent);
    parts = {};
    addSections(view, {&parts.header, &parts.notice, &parts.progress});
    messages->setParent(view);
    static_cast<QBoxLayout *>(view->layout())->addWidget(messages, 1);
    // Added in a second call so that these two land below the messages.
    addSections(view, {&parts.ask, &parts.paused});
    view->setProperty(kFillsPage, true);
    return view;
}

void showThreadHeader(SectionSlot *slot, const ThreadHeaderFace &face, std::function<void()> back)
{
    // Only title and subtitle decide on a rebuild. While they stay the same, the button keeps the
    // `back` callback it was built with, and the one passed now is dropped.
    slot->show(face.title + QLatin1Char('\n') + face.subtitle.value_or(QString()),
               [&face, &back](QWidget *parent) { return threadHeader(face, parent, back); });
}

void showNotice(SectionSlot *slot, const QString &text, const QString &key)
{
    // An empty text is a signature like any other: it replaces the shown notice with nothing and
    // hides the slot.
    slot->show(text, [&text, &key](QWidget *parent) -> QWidget * {
        return text.isEmpty() ? nullptr : notice(text, key, parent);
    });
}

void showProgress(SectionSlot *slot, bool waiting, const char *key)
{
    slot->show(waiting ? QStringLiteral("waiting") : QString(),
               [waiting, key](QWidget *parent) -> QWidget * {
                   return waiting ? design::thinProgressBar(parent, key) : nullptr;
               });
}

void showMutedLine(SectionSlot *slot, const QString &text, const QString &key)
{
    slot->show(text, [&text, &key](QWidget *parent) -> QWidget * {
        if (text.isEmpty())
            return nullptr;
        QLabel *line = plainLabel(text, design::TextRole::bodySmall, parent, key);
        tint(line, design::Role::muted);
        return line;
    });
}

QCoro::Task<bool> postToChat(SendToChat send, QString prompt)
{
    // An empty function would throw when called, so a missing chat is answered as a refusal.
    if (!send)
        co_return false;
    // Covers both a throw from the call to `send` itself and a failure that surfaces while
    // awaiting its task. Callers can therefore rely on the flag and need no handler for it.
    try {
        QCoro::Task<bool> posting = send(std::move(prompt));
        co_return co_await std::move(posting);
    } catch (...) {
        ignoreFailure("posting a request into a bot's chat");
    }
    co_return false;
}

AskBox::AskBox(QWidget *parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Makes the surrounding layout ask sizeHint again after each edit; with the fixed vertical
    // policy that hint is the box's height.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { updateGeometry(); });
}

QSize AskBox::sizeHint() const
{
    const int lines = std::clamp(int(document()->lineCount()), 1, kAskMaxLines);
    // With a line spacing of 16, a document margin of 4 and a frame of 1, two lines give 16 * 2 +
    // 8 + 2 + 4 = 46. Six lines count as four, an empty box as one.
    const int height = fontMetrics().lineSpacing() * lines + int(document()->documentMargin() * 2) +
                       frameWidth() * 2 + 4;
    return {QPlainTextEdit::sizeHint().width(), height};
}

void AskBox::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Covers the main and the keypad key. Only Shift lets the key through to the base class;
    // returning early keeps a line break out of the text being sent.
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        emit submitted();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

CenteredColumnScroll::CenteredColumnScroll(QWidget *parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_holder = new QWidget(this);
    auto *row = new QHBoxLayout(m_holder);
    row->setContentsMargins(kWideMargin, 0, kWideMargin, 0);
    // Two stretches stay in the row for good, and setContent inserts the content between them at
    // index 1.
    row->addStretch(1);
    row->addStretch(1);
    setWidget(m_holder);
}

void CenteredColumnScroll::setContent(QWidget *content)
{
    // Read before the swap, because taking the content out can shrink the scroll range and pull
    // the value down with it.
    const int position = verticalScrollBar()->value();
    auto *row = static_cast<QHBoxLayout *>(m_holder->layout());
    if (m_content) {
        row->removeWidget(m_content);
        m_content->hide();
        // Deferred, so that a handler of one of the old content's own children can finish if it
        // caused the swap.
        m_content->deleteLater();
    }
    m_content = content;
    content->setParent(m_holder);
    content->setMaximumWidth(kColumnMaxWidth);
    // The weight of 1000 against 1 on each side lets the content take the width up to its maximum.
    // In a viewport 1000 wide, margins of 30 leave 940, so the content gets 760 and about 90 stay
    // free on either side.
    row->insertWidget(1, content, 1000);
    content->show();
    placeMargins();
    // Restored once the new content has its height.
    QPointer<CenteredColumnScroll> self(this);
    QTimer::singleShot(0, this, [self, position] {
        if (self)
            self->verticalScrollBar()->setValue(position);
    });
}

void CenteredColumnScroll::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    placeMargins();
}

void CenteredColumnScroll::placeMargins()
{
    // Measures the viewport rather than the scroll area, so a vertical scroll bar that takes up
    // room counts against the limit.
    const int margin = viewport()->width() >= kNarrowBelow ? kWideMargin : kNarrowMargin;
    m_holder->layout()->setContentsMargins(margin, 0, margin, 0);
}

PolledTabPage::PolledTabPage(Clock &clock, const QString &askKey, QWidget *parent)
    : QWidget(parent), m_clock(clock)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_scroll = new CenteredColumnScroll(this);
    column->addWidget(m_scroll);
    m_askBox = new AskBox(this);
    m_askBox->setObjectName(askKey);
    // Waits hidden as a direct child of the page until askRow puts it into a row.
    m_askBox->hide();
    QObject::connect(m_askBox, &AskBox::submitted, this, [this] { askFromBox(); });
    m_restOfBody.setSingleShot(true);
    // An interval of 0 fires on a later turn of the event loop, which leaves a chance to paint the
    // new body before render runs a second time.
    m_restOfBody.setInterval(0);
    QObject::connect(&m_restOfBody, &QTimer::timeout, this, [this] { render(); });
}

PolledTabPage::~PolledTabPage()
{
    // Cancels the repeating call, which is scheduled on a clock the page does not own.
    stopPolling();
}

void PolledTabPage::stopPolling()
{
    if (m_pollTimer)
        m_pollTimer->cancel();
    m_pollTimer.reset();
}

void PolledTabPage::syncPolling(bool shown, bool configured, std::int64_t intervalMillis)
{
    // Stopping first means repeated calls never leave two timers running, and a hidden or
    // unconfigured page ends up with none.
    stopPolling();
    if (!shown || !configured)
        return;
    startRefresh();
    QPointer<PolledTabPage> self(this);
    m_pollTimer = scheduleRepeating(m_clock, intervalMillis, [self] {
        if (self)
            self->startRefresh();
    });
}

// Safe to call as often as wanted: with an unchanged view key it keeps the body and only runs
// updateBody. The focus is noted first, since both steps may delete the widget that holds it.
void PolledTabPage::render()
{
    QWidget *focused = focusWidget();
    QPointer<QWidget> stillFocused(focused);
    const bool askFocused = m_askBox && focused == m_askBox;
    // The object name is what survives a rebuild, so a focused widget without one cannot be found
    // again.
    const QString focusedKey =
        focused && m_body && m_body->isAncestorOf(focused) ? focused->objectName() : QString();
    const QString key = viewKey();
    const bool newBody = !m_body || key != m_bodyKey;
    if (newBody) {
        // The ask box outlives every body, so its text stays from thread to thread.
        if (m_askBox) {
            // Has to come before setContent, which schedules the old body for deletion together
            // with its children.
            m_askBox->hide();
            m_askBox->setParent(this);
        }
        QWidget *body = buildBody();
        m_scroll->setContent(body);
        m_body = body;
        m_bodyKey = key;
    }
    // With the focus to give back, the whole body is made at once.
    m_bodyJustBuilt = newBody && !askFocused && focusedKey.isEmpty();
    updateBody();
    // The flag is true only during that first updateBody. The timer then renders again with the
    // same key, and this time updateBody sees false and can fill in the sections it put off.
    if (m_bodyJustBuilt) {
        m_bodyJustBuilt = false;
        m_restOfBody.start();
    }
    // Only a focus the update took away is given back, to the widget of the same key.
    if (stillFocused && stillFocused->isVisible() && stillFocused->window() == window())
        return;
    // The box is hidden when the new view has no ask row, and then gets no focus.
    if (askFocused && m_askBox && !m_askBox->isHidden()) {
        m_askBox->setFocus();
    } else if (!focusedKey.isEmpty() && m_body) {
        if (auto *again = m_body->findChild<QWidget *>(focusedKey))
            again->setFocus();
    }
}

QWidget *PolledTabPage::buildBody()
{
    // Has no parent yet; setContent adopts it.
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 18, 0, 18);
    column->setSpacing(12);
    QWidget *view = buildView(body);
    // A filling view gets the stretch itself. Any other view is followed by an empty stretch that
    // keeps it at the top, and a blank page consists of that stretch alone.
    if (view && view->property(kFillsPage).toBool()) {
        column->addWidget(view, 1);
        return body;
    }
    if (view)
        column->addWidget(view);
    column->addStretch(1);
    return body;
}

void PolledTabPage::showAskRow(SectionSlot *slot, bool enabled, bool asking, const QString &sendKey)
{
    // Two digits name the state: "10" is ready, "11" is sending, "00" is disabled. Typing changes
    // neither, so the row is not rebuilt under the cursor.
    slot->show(QString::number(int(enabled)) + QString::number(int(asking)),
               [this, enabled, asking, &sendKey](QWidget *parent) {
                   return askRow(parent, enabled, asking, sendKey);
               });
}

QWidget *PolledTabPage::askRow(QWidget *parent, bool enabled, bool asking, const QString &sendKey)
{
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 0);
    // Reparenting moves the single box, with its text, out of wherever it was before.
    m_askBox->setParent(row);
    m_askBox->setEnabled(enabled && !asking);
    m_askBox->setAccessibleName(m_askBox->placeholderText());
    line->addWidget(m_askBox, 1);
    m_askBox->show();
    auto *send =
        new QPushButton(asking ? QString::fromUtf8("Sending…") : QStringLiteral("Ask"), row);
    send->setObjectName(sendKey);
    send->setAccessibleName(send->text());
    design::setVariant(send, design::Variant::filledButton);
    // Blocked while a request is on its way, as is the box, so the text cannot change before the
    // answer decides whether it is cleared.
    send->setEnabled(enabled && !asking);
    QPointer<PolledTabPage> self(this);
    QObject::connect(send, &QPushButton::clicked, this, [self] {
        if (self)
            self->askFromBox();
    });
    line->addWidget(send, 0, Qt::AlignBottom);
    return row;
}

QCoro::Task<> PolledTabPage::askThroughChat(SendToChat send, QString botName,
                                            std::function<QString(QString)> prompt, bool *asking)
{
    const QString text = m_askBox->toPlainText().trimmed();
    if (text.isEmpty() || *asking)
        co_return;
    // The page may be deleted during the await. `asking` points into the page, so it too may be
    // touched only after this pointer has been checked.
    QPointer<PolledTabPage> self(this);
    *asking = true;
    // Shows the row in its sending state before the request starts.
    render();
    QCoro::Task<bool> posting = postToChat(std::move(send), prompt(text));
    const bool sent = co_await std::move(posting);
    if (!self)
        co_return;
    *asking = false;
    // After a refusal the text stays in the box, ready to be sent again.
    if (sent)
        m_askBox->clear();
    render();
    notify(sent ? QStringLiteral("Sent to ") + botName
                : botName + QString::fromUtf8(" can’t take a new request right now."));
}

void PolledTabPage::notify(const QString &text)
{
    showTransientNotice(this, text, kNoticeMillis, kNoticeInset, &m_clock);
}

} // namespace orvo::mail_parts
