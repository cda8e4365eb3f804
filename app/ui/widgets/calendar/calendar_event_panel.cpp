#include "ui/widgets/calendar/calendar_event_panel.h"

#include "core/event_loop_turn.h"
#include "ui/design/motion_settings.h"
#include "ui/design/palette.h"
#include "ui/home/home_tasks.h"
#include "services/calendar/calendar_event_change.h"
#include "ui/widgets/calendar/calendar_choice_dialog.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

namespace orvo {
namespace {

constexpr int kPanelMargin = 8;
constexpr int kPanelGap = 8;

const QString kUntitledEvent = QStringLiteral("Untitled event");

// The press catcher below the card: reports where an outside press was released.
class PanelOutside : public QWidget {
public:
    PanelOutside(QWidget *parent, std::function<void(QPoint)> onRelease)
        : QWidget(parent), m_onRelease(std::move(onRelease))
    {
        setObjectName(QStringLiteral("calendar-panel-outside"));
        setAccessibleName(QStringLiteral("Close event"));
        setAttribute(Qt::WA_NoSystemBackground);
        // Its mask only bounds what showing or hiding it repaints; presses land anywhere on it.
        setAttribute(Qt::WA_MouseNoMask);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        m_pressed = true;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        if (!std::exchange(m_pressed, false))
            return;
        if (m_onRelease)
            m_onRelease(event->globalPosition().toPoint());
    }

private:
    std::function<void(QPoint)> m_onRelease;
    bool m_pressed = false;
};

CalendarEventEditorInputs panelEditorInputs(const CalendarEventPanelRequest &request)
{
    CalendarEventEditorInputs inputs;
    inputs.editable = request.editable;
    inputs.rememberTimeZone = request.rememberTimeZone;
    inputs.source = request.source;
    inputs.writableSources = request.writableSources;
    inputs.draft = request.draft;
    inputs.draftInviteBlock = request.draftInviteBlock;
    inputs.event = request.event;
    if (request.latest && request.latest->value())
        inputs.latest = *request.latest->value();
    if (request.editableNow)
        inputs.editableNow = request.editableNow->value();
    inputs.onSave = request.onSave;
    inputs.onBackgroundError = request.onBackgroundError;
    inputs.onDraftChanged = request.onDraftChanged;
    inputs.inviteeSuggestions = request.inviteeSuggestions;
    return inputs;
}

QCoro::Task<std::optional<CalendarSpan>> panelAskSpan(QPointer<QWidget> parent, bool deleting)
{
    if (!parent)
        co_return std::nullopt;
    auto asking = showCalendarSpanPrompt(parent, deleting);
    co_return co_await asking;
}

QList<CalendarEventPanel *> &openPanels()
{
    static QList<CalendarEventPanel *> panels;
    return panels;
}

} // namespace

QRect calendarPanelPlacement(QSize overlay, QRect anchor, int cardHeight)
{
    const int width = std::max(0, std::min(CalendarEventCard::kWidth, overlay.width() - 16));
    const int height = std::max(0, std::min(cardHeight, overlay.height() - 16));
    int x = anchor.x() + anchor.width() + kPanelGap;
    if (x + width > overlay.width() - kPanelMargin)
        x = anchor.x() - kPanelGap - width;
    const int maxX = std::max(kPanelMargin, overlay.width() - width - kPanelMargin);
    x = std::clamp(x, kPanelMargin, maxX);
    const int maxY = std::max(kPanelMargin, overlay.height() - height - kPanelMargin);
    const int y = std::clamp(anchor.y(), kPanelMargin, maxY);
    return QRect(x, y, width, height);
}

CalendarEventPanel::CalendarEventPanel(QWidget *window, Clock &clock)
    : QWidget(window), m_clock(clock)
{
    setObjectName(QStringLiteral("calendar-panel"));
    setAccessibleName(QStringLiteral("Event editor"));
    setAttribute(Qt::WA_NoSystemBackground);
    // The overlay paints nothing but its card. Masked to the card, showing or hiding it repaints
    // only what lies under the card, not the whole window beneath; presses still reach the
    // catcher over the whole window.
    setAttribute(Qt::WA_MouseNoMask);
    setFocusPolicy(Qt::StrongFocus);
    hide();
    m_outside = new PanelOutside(this, [this](QPoint global) { dismissOutside(global); });
    m_card = new CalendarEventCard(this, true);
}

CalendarEventPanel::CalendarEventPanel(QWidget *window, CalendarEventPanelRequest request,
                                       Clock &clock)
    : CalendarEventPanel(window, clock)
{
    start(std::move(request));
}

CalendarEventPanel *CalendarEventPanel::prepared(QWidget *window, Clock &clock)
{
    auto *panel = new CalendarEventPanel(window, clock);
    panel->prepareSoon();
    return panel;
}

void CalendarEventPanel::prepareSoon()
{
    if (!m_prepareLater) {
        m_prepareLater = makeTurnTimer(this);
        connect(m_prepareLater, &QTimer::timeout, this, &CalendarEventPanel::prepareStep);
    }
    m_prepareLater->start();
}

void CalendarEventPanel::prepareStep()
{
    if (m_started)
        return;
    // A part of the rows, or a few milliseconds of styling them, per turn; a timer between the
    // parts lets the event loop's other timers run, where a chain of posted calls would run the
    // parts back to back ahead of them.
    constexpr qint64 kPolishNanos = 1'500'000;
    // Made in their own turns, the rows are styled in the turns after.
    const bool done = m_card->built() ? m_card->polishStep(kPolishNanos)
                                      : (m_card->buildStep(), false);
    if (!done)
        prepareSoon();
}

void CalendarEventPanel::start(CalendarEventPanelRequest request)
{
    if (m_started)
        return;
    m_started = true;
    m_request = std::move(request);
    QWidget *window = parentWidget();
    setGeometry(window->rect());
    // The overlay's own coordinates; before the window is laid out the global ones serve.
    m_anchor = window->isVisible() ? QRect(window->mapFromGlobal(m_request.anchor.topLeft()),
                                           window->mapFromGlobal(m_request.anchor.bottomRight()))
                                   : m_request.anchor;
    window->installEventFilter(this);

    CalendarEventEditorInputs inputs = panelEditorInputs(m_request);
    const QPointer<QWidget> self(this);
    inputs.askSpan = [self](bool deleting) { return panelAskSpan(self, deleting); };
    inputs.onFinished = [this](CalendarPanelResult result) { end(std::move(result)); };
    m_editor = new CalendarEventEditor(m_clock, std::move(inputs), this);

    m_outside->setGeometry(rect());

    for (const QKeySequence &keys :
         {QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::META | Qt::Key_S)}) {
        auto *save = new QShortcut(keys, this);
        save->setContext(Qt::WidgetWithChildrenShortcut);
        connect(save, &QShortcut::activated, this, [this] {
            home_tasks::detach(m_editor->saveShortcut(), "saving an event by key");
        });
    }
    auto *dismiss = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    dismiss->setContext(Qt::WidgetWithChildrenShortcut);
    connect(dismiss, &QShortcut::activated, this, [this] { m_editor->dismiss(); });

    if (m_request.latest)
        connect(m_request.latest.get(), &CalendarObservableSignal::changed, this,
                &CalendarEventPanel::followLatest);
    if (m_request.editableNow)
        connect(m_request.editableNow.get(), &CalendarObservableSignal::changed, this,
                &CalendarEventPanel::followEditable);
    connect(m_editor, &CalendarEventEditor::changed, this, &CalendarEventPanel::place);

    qApp->installEventFilter(this);
    place();
    // Making the editor, binding the card and painting it take a few milliseconds each: each
    // has a turn of its own, after the event loop's other timers, so that none waits for another.
    m_reveal = makeTurnTimer(this);
    connect(m_reveal, &QTimer::timeout, this, &CalendarEventPanel::reveal);
    m_reveal->start();
}

void CalendarEventPanel::bindCard()
{
    CalendarEventCardInputs cardInputs;
    cardInputs.display = CalendarDisplay::system();
    cardInputs.recentTimeZones = m_request.recentTimeZones;
    cardInputs.onApproveInvitee = m_request.onApproveInvitee;
    cardInputs.onResendInvitee = m_request.onResendInvitee;
    cardInputs.onDelete = [this] { home_tasks::detach(confirmDelete(), "deleting an event"); };
    cardInputs.floating = true;
    m_card->bind(m_editor, std::move(cardInputs));
    const std::pair<const char *, const char *> names[] = {
        {"calendar-panel-title", "calendar panel title"},
        {"calendar-panel-location", "calendar panel location"},
        {"calendar-panel-notes", "calendar panel notes"}};
    for (const auto &[key, name] : names) {
        if (QWidget *field = m_card->findChild<QWidget *>(QString::fromUtf8(key)))
            field->setAccessibleName(QString::fromUtf8(name));
    }
    m_bound = true;
    place();
}

void CalendarEventPanel::reveal()
{
    if (m_ending || isVisible())
        return;
    if (!m_bound) {
        bindCard();
        m_reveal->start();
        return;
    }
    openPanels().append(this);
    show();
    raise();
    fade(true);
    // An existing event's panel takes the keys itself; a new event's title has the focus.
    if (!m_editor->isDraft()) {
        setFocus(Qt::OtherFocusReason);
    } else if (auto *title = m_card->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"))) {
        title->setFocus(Qt::OtherFocusReason);
        title->selectAll();
    }
}

CalendarEventPanel::~CalendarEventPanel()
{
    *m_alive = false;
    openPanels().removeAll(this);
    // Ends a wait on a panel removed from outside: no result.
    m_result.complete(CalendarPanelResult());
}

void CalendarEventPanel::place()
{
    if (!m_card || !m_bound)
        return;
    m_outside->setGeometry(rect());
    // As tall as its rows when the window has room; the rest scrolls inside the card.
    auto *scroll = m_card->findChild<QScrollArea *>(QStringLiteral("calendar-panel-scroll"));
    const int wanted = scroll && scroll->widget() ? scroll->widget()->sizeHint().height() + 4
                                                  : m_card->sizeHint().height();
    const QRect box = calendarPanelPlacement(size(), m_anchor, wanted);
    m_card->setFixedWidth(box.width());
    m_card->setGeometry(box);
    // A mask changed while shown repaints the window beneath it all; the card keeps its place
    // while it is open but for a change of its rows or a resize of the window.
    const QRegion mask(box.isEmpty() ? QRect(0, 0, 1, 1) : box);
    m_outside->setMask(mask);
    setMask(mask);
}

void CalendarEventPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void CalendarEventPanel::fade(bool in)
{
    if (design::MotionSettings::instance().reducedMotion()) {
        if (!in)
            vanish();
        return;
    }
    // Only the card fades: on the overlay, the effect would draw the whole window's size again
    // on every frame.
    if (!m_opacity) {
        m_opacity = new QGraphicsOpacityEffect(m_card);
        m_opacity->setOpacity(in ? 0.0 : 1.0);
        m_card->setGraphicsEffect(m_opacity);
    }
    if (m_fade)
        m_fade->stop();
    else
        m_fade = new QVariantAnimation(this);
    m_fade->setDuration(kFadeMillis);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    m_fade->setStartValue(m_opacity->opacity());
    m_fade->setEndValue(in ? 1.0 : 0.0);
    disconnect(m_fade, nullptr, this, nullptr);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (m_opacity)
            m_opacity->setOpacity(value.toDouble());
    });
    if (in) {
        // Once shown the card paints without the effect, so its text stays crisp and opaque.
        connect(m_fade, &QVariantAnimation::finished, this, [this] {
            m_card->setGraphicsEffect(nullptr);
            m_opacity = nullptr;
        });
    } else {
        connect(m_fade, &QVariantAnimation::finished, this, &CalendarEventPanel::vanish);
    }
    m_fade->start();
}

void CalendarEventPanel::vanish()
{
    // Hidden while still masked, so that only the card's place is painted again; shrunk then,
    // as a child widget's end repaints its parent under all of its geometry, shown or not.
    hide();
    resize(0, 0);
    openPanels().removeAll(this);
    // Its dozens of fields take a millisecond or two to delete: on a turn of their own, after
    // the repaint that closing asked for.
    afterThisTurn(this, [this] { deleteLater(); });
}

void CalendarEventPanel::end(CalendarPanelResult result)
{
    if (m_ending)
        return;
    m_ending = true;
    qApp->removeEventFilter(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    m_result.complete(std::move(result));
    fade(false);
}

bool CalendarEventPanel::textFieldFocused() const
{
    QWidget *focused = QApplication::focusWidget();
    return focused && m_card && m_card->isAncestorOf(focused) &&
           (qobject_cast<QLineEdit *>(focused) || qobject_cast<QPlainTextEdit *>(focused));
}

void CalendarEventPanel::keyPressEvent(QKeyEvent *event)
{
    const bool deleteKey = event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
    if (!deleteKey || textFieldFocused() || m_editor->isDraft() || !m_editor->editable()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    home_tasks::detach(confirmDelete(), "deleting an event by key");
}

bool CalendarEventPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_started)
        return QWidget::eventFilter(watched, event);
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        return false;
    }
    // Modal to the page: the focus never leaves for the window's other widgets.
    if (event->type() == QEvent::FocusIn && !m_ending) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget != this && widget->window() == window() && !isAncestorOf(widget)) {
            const QPointer<CalendarEventPanel> self(this);
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self && !self->m_ending)
                        self->setFocus(Qt::OtherFocusReason);
                },
                Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CalendarEventPanel::dismissOutside(QPoint global)
{
    if (m_editor->closed())
        return;
    if (m_editor->isDraft())
        m_editor->create(global);
    else
        home_tasks::detach(m_editor->close(global), "closing the event editor");
}

QCoro::Task<> CalendarEventPanel::confirmDelete()
{
    const std::optional<AccountCalendarEvent> event = m_editor->currentEvent();
    if (!event || m_editor->closed() || m_confirming || !m_editor->editable())
        co_return;
    m_confirming = true;
    const std::shared_ptr<bool> alive = m_alive;
    bool confirmed = false;
    std::optional<QString> span;
    if (event->recurring) {
        auto asking = showCalendarSpanPrompt(this, true);
        const std::optional<CalendarSpan> chosen = co_await asking;
        if (chosen) {
            confirmed = true;
            span = calendarSpanText(*chosen);
        }
    } else {
        auto asking = confirmCalendarEventDelete(this, *event);
        confirmed = co_await asking;
    }
    if (!*alive)
        co_return;
    m_confirming = false;
    if (confirmed && isVisible() && !m_editor->closed())
        m_editor->finishDelete(span);
}

void CalendarEventPanel::followLatest()
{
    if (m_request.latest && m_request.latest->value())
        m_editor->setLatest(*m_request.latest->value());
}

void CalendarEventPanel::followEditable()
{
    if (m_request.editableNow)
        m_editor->setEditableNow(m_request.editableNow->value());
}

namespace {

// The panel made ahead for each window, until a request takes it.
QList<QPointer<CalendarEventPanel>> &preparedPanels()
{
    static QList<QPointer<CalendarEventPanel>> panels;
    return panels;
}

CalendarEventPanel *takePrepared(QWidget *window)
{
    auto &panels = preparedPanels();
    panels.removeAll(nullptr);
    for (qsizetype i = 0; i < panels.size(); ++i) {
        if (panels.at(i)->parentWidget() == window && !panels.at(i)->started())
            return panels.takeAt(i);
    }
    return nullptr;
}

} // namespace

void prepareCalendarEventPanel(QWidget *context, Clock &clock)
{
    if (!context)
        return;
    QWidget *window = context->window();
    auto &panels = preparedPanels();
    panels.removeAll(nullptr);
    for (const QPointer<CalendarEventPanel> &panel : panels) {
        if (panel->parentWidget() == window)
            return;
    }
    panels.append(CalendarEventPanel::prepared(window, clock));
}

CalendarEventPanel *openCalendarEventPanel(QWidget *window)
{
    for (CalendarEventPanel *panel : openPanels()) {
        if (panel->window() == window)
            return panel;
    }
    return nullptr;
}

QCoro::Task<> showCalendarEventPanel(QWidget *context, CalendarEventPanelRequest request,
                                     Clock &clock)
{
    if (!context)
        co_return;
    // Everything the route's end calls is taken before the panel may be gone.
    const auto onClosed = request.onClosed;
    const auto onCreate = request.onCreate;
    const auto onDelete = request.onDelete;
    QWidget *window = context->window();
    CalendarEventPanel *panel = takePrepared(window);
    if (panel && &panel->clock() == &clock)
        panel->start(std::move(request));
    else {
        delete panel;
        panel = new CalendarEventPanel(window, std::move(request), clock);
    }
    const QPointer<QWidget> windowAlive(window);
    auto waiting = panel->result();
    const CalendarPanelResult result = co_await waiting;
    // The next panel is made while this one fades and the user reads the calendar again.
    if (windowAlive)
        prepareCalendarEventPanel(windowAlive, clock);
    std::optional<QPoint> outside;
    if (const auto *closed = std::get_if<CalendarPanelClosed>(&result))
        outside = closed->outside;
    else if (const auto *create = std::get_if<CalendarPanelCreate>(&result))
        outside = create->outside;
    if (onClosed)
        onClosed(outside);
    if (const auto *create = std::get_if<CalendarPanelCreate>(&result); create && onCreate) {
        auto creating = onCreate(create->draft);
        co_await creating;
    } else if (const auto *doomed = std::get_if<CalendarPanelDelete>(&result); doomed && onDelete) {
        auto deleting = onDelete(doomed->event, doomed->span);
        co_await deleting;
    }
}

CalendarChoiceInputs calendarDeleteConfirmInputs(const AccountCalendarEvent &event)
{
    const QString title = event.title.isEmpty() ? kUntitledEvent : event.title;
    return CalendarChoiceInputs{
        QStringLiteral("calendar-delete-confirm"),
        QStringLiteral("Delete event?"),
        QStringLiteral("Delete \u201c") + title + QStringLiteral("\u201d from the original calendar?"),
        {{QStringLiteral("calendar-delete-keep"), QStringLiteral("Keep event"),
          design::Variant::textButton, 0},
         {QStringLiteral("calendar-delete-confirm-button"), QStringLiteral("Delete event"),
          design::Variant::filledButton, 1}},
        0};
}

QCoro::Task<bool> confirmCalendarEventDelete(QWidget *context, AccountCalendarEvent event)
{
    auto asking = showCalendarChoice(context, calendarDeleteConfirmInputs(event));
    const std::optional<int> chosen = co_await asking;
    co_return chosen == 1;
}

} // namespace orvo
