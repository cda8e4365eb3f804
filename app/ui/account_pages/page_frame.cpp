#include "ui/account_pages/page_frame.h"

#include "core/errors.h"
#include "services/calendar/calendar_layout.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"

#include <QCoro/QCoroSignal>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo::account_pages {
namespace {

// The dynamic property holding whether a control is usable while its page is not busy.
constexpr const char *kEnabledUnlessBusy = "orvoEnabledUnlessBusy";
// New parts made in one turn of the event loop: at least this many, then as many as fit the
// budget, so that a long list is drawn over several turns and the loop stays responsive. A part
// is laid out as it is made, so one part can cost a millisecond or two: the budget leaves room
// for the part that starts just before it runs out, and for the window's paint, which often
// follows in the same turn (a page's first parts paint a screenful).
constexpr int kPartsPerTurnAtLeast = 1;
constexpr qint64 kMakingBudgetNs = 800'000;
// Showing parts gets less of a turn than making them: the same turn then lays the columns out
// around them and paints what moved, which costs several times the showing itself.
constexpr qint64 kShowingBudgetNs = 600'000;

} // namespace

QString failureSentence(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UserFacingError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QString::fromUtf8("Unknown error");
    }
}

namespace {

// The device clock reads the years 1 to 9999; a moment outside them (a server may send any
// number) goes through QDateTime, which reads any year.
bool onTheDeviceClock(const Instant &moment)
{
    constexpr std::int64_t kFirstMicros = -62'135'596'800LL * 1'000'000; // 0001-01-01 UTC
    constexpr std::int64_t kLastMicros = 253'402'300'799LL * 1'000'000;  // 9999-12-31 UTC
    // A day inside, so that no offset carries a reading out of those years.
    constexpr std::int64_t kDayMicros = 86'400LL * 1'000'000;
    return moment.micros() >= kFirstMicros + kDayMicros &&
           moment.micros() <= kLastMicros - kDayMicros;
}

} // namespace

QString localDateTimeText(const Instant &moment)
{
    if (!onTheDeviceClock(moment))
        return moment.toQDateTime().toLocalTime().toString(
            QString::fromUtf8("yyyy-MM-dd HH:mm:ss"));
    const LocalFields local = localFields(moment);
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month, local.day,
                             local.hour, local.minute, local.second);
}

QDate localDate(const Instant &moment)
{
    if (!onTheDeviceClock(moment))
        return moment.toQDateTime().toLocalTime().date();
    return localFields(moment).date();
}

QLineEdit *secretInput(const QString &key, const QString &label, QWidget *parent)
{
    auto *input = new QLineEdit(parent);
    input->setObjectName(key);
    input->setPlaceholderText(label);
    input->setAccessibleName(label);
    input->setEchoMode(QLineEdit::Password);
    input->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                               Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    input->setContextMenuPolicy(Qt::NoContextMenu);
    return input;
}

void releaseSecret(QLineEdit *input)
{
    // setText drops the undo and redo history with the text.
    if (input)
        input->setText(QString());
}

QPushButton *pageButton(const QString &text, const QString &key, bool filled, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setAccessibleName(text);
    design::setVariant(button, filled ? design::Variant::filledButton
                                      : design::Variant::outlinedButton);
    return button;
}

QPushButton *iconButton(const QString &icon, const QString &tooltip, const QString &key,
                        QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(key);
    button->setToolTip(design::plainToolTip(tooltip));
    button->setAccessibleName(tooltip);
    button->setIcon(design::icon(icon, design::color(design::Role::text), design::metrics::iconSize));
    design::setVariant(button, design::Variant::iconButton);
    return button;
}

QLabel *line(const QString &text, const QString &key, QWidget *parent, bool selectable)
{
    QLabel *label = design::textLabel(text, design::TextRole::bodyMedium, parent);
    if (!key.isEmpty())
        label->setObjectName(key);
    label->setAccessibleName(text);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QWidget *card(QWidget *parent, QVBoxLayout **column, const QString &key)
{
    auto *box = new QWidget(parent);
    box->setObjectName(key);
    box->setAttribute(Qt::WA_StyledBackground);
    design::setVariant(box, design::Variant::card);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(8);
    *column = layout;
    return box;
}

namespace {

// Deleting one turn's share of a view taken apart over several turns.
constexpr qint64 kDeletingBudgetNs = 1'000'000;
// A plain widget holding more widgets than this is taken apart rather than deleted whole.
constexpr int kWholeSubtreeWidgets = 24;
constexpr int kWaitingMs = 16;

bool plainWidget(const QObject *object)
{
    return object->metaObject() == &QWidget::staticMetaObject;
}

QWidget *firstChildWidget(const QWidget *widget)
{
    for (QObject *child : widget->children())
        if (child->isWidgetType())
            return static_cast<QWidget *>(child);
    return nullptr;
}

// Whether `widget` holds more than `limit` widgets, counting no further than that.
bool holdsMoreThan(const QWidget *widget, int limit)
{
    int counted = 0;
    QList<const QWidget *> pending{widget};
    while (!pending.isEmpty()) {
        const QWidget *at = pending.takeLast();
        for (QObject *child : at->children())
            if (child->isWidgetType()) {
                if (++counted > limit)
                    return true;
                pending.append(static_cast<QWidget *>(child));
            }
    }
    return false;
}

// The next subtree to delete inside `from`: its first child when that is small or not a plain
// widget, else the same asked of that child; a plain widget emptied goes itself. None once
// `from` is empty.
QWidget *nextToDelete(QWidget *from)
{
    QWidget *at = from;
    for (;;) {
        QWidget *child = firstChildWidget(at);
        if (!child)
            return at == from ? nullptr : at;
        if (!plainWidget(child) || !holdsMoreThan(child, kWholeSubtreeWidgets))
            return child;
        at = child;
    }
}

class TurnByTurnDeletion : public QObject {
public:
    TurnByTurnDeletion(QWidget *widget, QWidget *from, std::function<bool()> waitWhile)
        : QObject(QCoreApplication::instance()), m_widget(widget), m_from(from),
          m_waitWhile(std::move(waitWhile)), m_loopLevel(QThread::currentThread()->loopLevel())
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, &TurnByTurnDeletion::step);
        m_timer.start();
    }

private:
    void step()
    {
        if (!m_widget) {
            end();
            return;
        }
        // A handler of the view may be running an event loop of its own (a menu, a dialog):
        // what it stands in waits until that loop is over, as a deferred delete would. Waiting
        // looks again now and then rather than on every turn.
        if (QThread::currentThread()->loopLevel() > m_loopLevel || (m_waitWhile && m_waitWhile())) {
            m_timer.setInterval(kWaitingMs);
            return;
        }
        m_timer.setInterval(0);
        QElapsedTimer clock;
        clock.start();
        int deleted = 0;
        while (m_from && (deleted == 0 || clock.nsecsElapsed() < kDeletingBudgetNs)) {
            QWidget *next = nextToDelete(m_from);
            if (!next)
                break;
            delete next;
            ++deleted;
        }
        if (m_from && deleted > 0 && clock.nsecsElapsed() >= kDeletingBudgetNs)
            return;
        delete m_widget.data();
        end();
    }

    void end()
    {
        m_timer.stop();
        deleteLater();
    }

    QPointer<QWidget> m_widget;
    QPointer<QWidget> m_from;
    std::function<bool()> m_waitWhile;
    const int m_loopLevel;
    QTimer m_timer;
};

} // namespace

void deleteOverTurns(QWidget *widget, QWidget *from, std::function<bool()> waitWhile)
{
    if (!widget)
        return;
    if (!from || !widget->isAncestorOf(from)) {
        widget->deleteLater();
        return;
    }
    new TurnByTurnDeletion(widget, from, std::move(waitWhile));
}

void enableUnlessBusy(QWidget *control, bool enabled)
{
    control->setProperty(kEnabledUnlessBusy, enabled);
    control->setEnabled(enabled);
}

QString signature(std::initializer_list<QString> parts)
{
    QString joined;
    for (const QString &part : parts) {
        joined += part;
        joined += QChar(0x1f);
    }
    return joined;
}

struct PageParts::Entry {
    // The parts of the column it is in.
    PageParts *column = nullptr;
    QString key;
    QString signature;
    QPointer<QWidget> widget;
    QList<QPointer<QWidget>> locked;
    std::unique_ptr<PageParts> rows;
    bool seen = false;
    bool fresh = false;
    bool parked = false;
};

PageParts::PageParts(QWidget *parent, QVBoxLayout *layout) : m_parent(parent), m_layout(layout) {}

// The widgets belong to the parent; a list's rows go with their part's widget.
PageParts::~PageParts() = default;

void PageParts::begin(Pass *pass)
{
    m_pass = pass;
    m_order.clear();
}

bool PageParts::mayMake() const
{
    // A part is about as costly as the one made before it: one that would not fit what is left
    // of the budget waits for the next turn rather than running the turn over it.
    return m_pass->made < kPartsPerTurnAtLeast ||
           m_pass->clock.nsecsElapsed() + m_pass->lastMadeNs < kMakingBudgetNs;
}

namespace {

void applyBusy(const QList<QPointer<QWidget>> &locked, bool busy)
{
    for (const QPointer<QWidget> &control : locked) {
        if (!control)
            continue;
        const bool wanted = control->property(kEnabledUnlessBusy).toBool() && !busy;
        if (control->testAttribute(Qt::WA_ForceDisabled) == wanted)
            control->setEnabled(wanted);
    }
}

// Out of the page at once (so no lookup finds it), deleted after the current event.
void retire(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

void addBusyBar(PageParts &parts, const char *key, bool busy)
{
    parts.add(
        QString::fromUtf8("progress"), {},
        [](QVBoxLayout *, QWidget *part) {
            part->setFixedHeight(design::metrics::thinProgressHeight);
        },
        [key, busy](QWidget *part) {
            auto *bar = part->findChild<design::ThinProgressBar *>();
            if (busy && !bar) {
                bar = design::thinProgressBar(part, key);
                part->layout()->addWidget(bar);
                // Placed and shown now rather than by the layout on a later turn.
                bar->setGeometry(part->rect());
                bar->show();
            } else if (!busy && bar) {
                retire(bar);
            }
        });
}

void PageParts::layOutAtColumnWidth(QWidget *part, bool unlessThere) const
{
    // A column knows the width its parts get once it has been laid out: the page's column in its
    // shown widget, a list's column once the part holding it was laid out as it was made.
    const bool pageColumn = m_parent->layout() == m_layout;
    if (pageColumn && !m_parent->isVisible())
        return;
    QRect placed = m_layout->contentsRect();
    // A page shown in the turn it was made has its size, but its column was never laid out yet.
    if (!placed.isValid() && pageColumn) {
        m_layout->activate();
        placed = m_layout->contentsRect();
    }
    if (!placed.isValid())
        return;
    const int width = placed.width();
    if (unlessThere && part->width() == width)
        return;
    // At the height the column will give it too, so that showing it lays nothing out again (a
    // part never laid out has a new widget's default height, not its own).
    const int height =
        part->hasHeightForWidth() ? part->heightForWidth(width) : part->sizeHint().height();
    part->resize(width, height);
    part->layout()->activate();
}

PageParts::Entry *PageParts::place(const QString &key, const QString &signature,
                                   const PartMaker &make)
{
    Entry *entry = m_byKey.value(key);
    if (entry && entry->seen) {
        qWarning("account page part %s added twice", qPrintable(key));
        return nullptr;
    }
    const bool stale = !entry || entry->signature != signature || !entry->widget;
    const bool unparked = entry && entry->parked;
    if (entry)
        entry->parked = false;
    // A part shown before it was parked shows again as it is.
    const bool showAgain = unparked && !entry->fresh && entry->widget;
    if (stale && !mayMake()) {
        m_pass->unfinished = true;
        if (!entry || !entry->widget)
            return nullptr;
        // Shown as it was, but not usable, until its turn comes.
        entry->seen = true;
        entry->widget->setEnabled(false);
        if (showAgain)
            entry->widget->show();
        m_order.append(entry);
        return nullptr;
    }
    if (!entry) {
        m_entries.push_back(std::make_unique<Entry>());
        entry = m_entries.back().get();
        entry->column = this;
        entry->key = key;
        m_byKey.insert(key, entry);
    }
    entry->seen = true;
    m_order.append(entry);
    if (!stale) {
        // A part held back on an earlier turn whose state came back needs no making.
        if (entry->widget->testAttribute(Qt::WA_ForceDisabled))
            entry->widget->setEnabled(true);
        if (showAgain)
            entry->widget->show();
        applyBusy(entry->locked, m_pass->busy);
        return entry;
    }
    QWidget *old = entry->widget;
    QString focusKey;
    if (QWidget *focused = QApplication::focusWidget(); old && old->isAncestorOf(focused))
        focusKey = focused->objectName();
    const qint64 making = m_pass->clock.nsecsElapsed();
    auto *part = new QWidget(m_parent);
    // Hidden on purpose: a layout shows a child it is given inside a shown widget on the next turn,
    // which would lay the column out again on every turn of a long list.
    part->hide();
    auto *column = new QVBoxLayout(part);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(m_layout->spacing());
    make(column, part);
    // Styled within this turn's budget: polished only when shown, the parts of a long list would
    // all be styled in the one turn that shows them.
    part->ensurePolished();
    layOutAtColumnWidth(part);
    entry->locked.clear();
    for (QWidget *child : part->findChildren<QWidget *>())
        if (child->property(kEnabledUnlessBusy).isValid())
            entry->locked.append(child);
    applyBusy(entry->locked, m_pass->busy);
    if (!focusKey.isEmpty())
        if (auto *again = part->findChild<QWidget *>(focusKey))
            m_pass->focusAgain = again;
    retire(old);
    entry->rows.reset();
    entry->widget = part;
    entry->signature = signature;
    entry->fresh = true;
    ++m_pass->made;
    m_pass->lastMadeNs = m_pass->clock.nsecsElapsed() - making;
    return entry;
}

void PageParts::add(const QString &key, const QString &signature, const PartMaker &make,
                    const std::function<void(QWidget *)> &refresh)
{
    Entry *entry = place(key, signature, make);
    if (!entry || !refresh)
        return;
    // A pass that left parts for a later turn leaves bringing the kept ones up to date to it too:
    // they follow with the parts still to make, on the pass that finishes the change.
    if (m_pass->unfinished)
        return;
    refresh(entry->widget);
}

void PageParts::addList(const QString &key, const QString &signature,
                        const std::function<QVBoxLayout *(QVBoxLayout *, QWidget *)> &make,
                        const std::function<void(PageParts &)> &rows)
{
    QVBoxLayout *rowsColumn = nullptr;
    Entry *entry = place(key, signature, [&](QVBoxLayout *column, QWidget *part) {
        rowsColumn = make(column, part);
    });
    if (!entry)
        return;
    // Rows belong to the widget that owns their column, which may sit deeper than the part.
    if (!entry->rows)
        entry->rows = std::make_unique<PageParts>(rowsColumn->parentWidget(), rowsColumn);
    entry->rows->begin(m_pass);
    rows(*entry->rows);
    entry->rows->finish();
}

void PageParts::park(const QString &key)
{
    Entry *entry = m_byKey.value(key);
    if (!entry || entry->seen || !entry->widget)
        return;
    entry->seen = true;
    entry->parked = true;
    entry->widget->hide();
    m_order.append(entry);
}

void PageParts::finish()
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry *entry = it->get();
        if (entry->seen) {
            ++it;
            continue;
        }
        retire(entry->widget);
        m_byKey.remove(entry->key);
        it = m_entries.erase(it);
    }
    int index = 0;
    for (Entry *entry : std::as_const(m_order)) {
        entry->seen = false;
        QWidget *widget = entry->widget;
        if (!widget)
            continue;
        QLayoutItem *at = m_layout->itemAt(index);
        if (!at || at->widget() != widget) {
            if (m_layout->indexOf(widget) >= 0)
                m_layout->removeWidget(widget);
            m_layout->insertWidget(index, widget);
        }
        ++index;
    }
    m_placed = std::move(m_order);
    m_order.clear();
    m_pass = nullptr;
}

void PageParts::collectUnshown(QList<Entry *> &unshown) const
{
    for (Entry *entry : m_placed) {
        // A parked part stays hidden with what it holds.
        if (entry->parked || !entry->widget)
            continue;
        if (entry->fresh)
            unshown.append(entry);
        if (entry->rows)
            entry->rows->collectUnshown(unshown);
    }
}

namespace {

// The layouts a part shown in `column` makes lay out again: the column's own and those of every
// widget above it, up to the widget a scroll area shows (then `scroll`) or the window. Each with
// its depth, so that they can be laid out from the outermost down.
void collectLayoutsAbove(QWidget *column, QHash<QLayout *, int> &layouts, QScrollArea **scroll)
{
    for (QWidget *widget = column; widget; widget = widget->parentWidget()) {
        if (QLayout *layout = widget->layout()) {
            if (layouts.contains(layout))
                break; // everything above was collected with an earlier part
            if (layout->isEnabled()) {
                layout->setEnabled(false);
                int depth = 0;
                for (QWidget *above = widget->parentWidget(); above; above = above->parentWidget())
                    ++depth;
                layouts.insert(layout, depth);
            }
        }
        if (widget->isWindow())
            break;
        if (QWidget *viewport = widget->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(viewport->parentWidget());
                area && area->widget() == widget) {
                *scroll = area;
                break;
            }
    }
}

// Marks the layouts nested in `layout` for computing again: a widget shown or hidden in one of
// them tells only the widget's own layout. Activating a layout would do this too, but would also
// drop every widget's remembered sizes, measuring every row of a long list again.
void invalidateNested(QLayout *layout)
{
    for (int i = 0; QLayoutItem *item = layout->itemAt(i); ++i)
        if (QLayout *nested = item->layout()) {
            nested->invalidate();
            invalidateNested(nested);
        }
}

} // namespace

bool PageParts::showMade(const Pass &pass)
{
    if (pass.unfinished)
        return false;
    QList<Entry *> unshown;
    collectUnshown(unshown);
    // Showing a part lays out the shown column it is in, and every column above it, at once; laid
    // out from the inside out, a card is first laid out at its old height (its rows squeezed) and
    // then again at its new one. So the columns wait while this turn's parts show, and are then
    // laid out once from the outermost down, the scroll area first giving its widget the new
    // height.
    QHash<QLayout *, int> waiting;
    QScrollArea *scroll = nullptr;
    qsizetype shown = 0;
    for (Entry *entry : std::as_const(unshown)) {
        if (shown >= kPartsPerTurnAtLeast && pass.clock.nsecsElapsed() >= kShowingBudgetNs)
            break;
        if (QWidget *column = entry->widget->parentWidget())
            collectLayoutsAbove(column, waiting, &scroll);
        entry->fresh = false;
        // A part made while its page was hidden has a widget's default width: shown at it, its
        // layout would measure every text and list in it there first, all wrapped.
        entry->column->layOutAtColumnWidth(entry->widget, true);
        entry->widget->show();
        ++shown;
    }
    QList<std::pair<int, QPointer<QLayout>>> order;
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        it.key()->setEnabled(true);
        invalidateNested(it.key());
        // Its widget's sizes, as the layout above remembers them, are to be asked again.
        if (QWidget *widget = it.key()->parentWidget())
            widget->updateGeometry();
        order.append({it.value(), QPointer<QLayout>(it.key())});
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    if (scroll && scroll->widgetResizable()) {
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(scroll, &request);
    }

    // Set, not activated: activating a layout ends by invalidating the one above it, which would
    // lay everything out again on the next turn. The layout requests still queued find every
    // column already at its geometry.
    for (const auto &[depth, layout] : std::as_const(order))
        if (layout)
            if (QWidget *widget = layout->parentWidget())
                layout->setGeometry(widget->testAttribute(Qt::WA_LayoutOnEntireRect)
                                        ? widget->rect()
                                        : widget->contentsRect());
    return shown == unshown.size();
}

bool PartsColumn::draw(bool busy, const std::function<void(PageParts &)> &build)
{
    // The layouts waiting above the column to be delivered (later in this turn) go first: around a
    // page just placed in its window they give its column the width its parts are shown at, and a
    // part shown before at the page's default width would measure everything in it there, every
    // line wrapped. Only those of the widgets above the column: delivering every layout of the
    // application here would run the rest of the window's work in the middle of the page's.
    for (QWidget *above = m_parts.parentWidget(); above; above = above->parentWidget())
        QCoreApplication::sendPostedEvents(above, QEvent::LayoutRequest);
    PageParts::Pass pass;
    pass.busy = busy;
    pass.clock.start();
    m_parts.begin(&pass);
    build(m_parts);
    m_parts.finish();
    // A pass that spent its turn making parts shows them on the next one: laying the column out
    // and painting it then take a turn of their own. Only once in a row, so that a part made again
    // on every pass cannot keep the change from showing.
    const bool spentTurn = pass.made > 0 && pass.clock.nsecsElapsed() >= kMakingBudgetNs;
    if (!pass.unfinished && spentTurn && !m_showingWaited) {
        pass.unfinished = true;
        m_showingWaited = true;
    } else if (!pass.unfinished) {
        m_showingWaited = false;
    }
    const bool allShown = m_parts.showMade(pass);
    if (pass.focusAgain)
        m_focusAgain = pass.focusAgain;
    if (!allShown)
        return false;
    if (m_focusAgain && m_focusAgain->isEnabled())
        m_focusAgain->setFocus();
    m_focusAgain.clear();
    return true;
}

KeptPage::KeptPage(int maxWidth, QWidget *parent) : QWidget(parent), m_scroll(new QScrollArea(this))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(m_scroll);

    auto *holder = new QWidget;
    auto *centring = new QHBoxLayout(holder);
    centring->setContentsMargins(24, 20, 24, 24);
    auto *body = new QWidget(holder);
    body->setMaximumWidth(maxWidth);
    // Neither paints anything of its own: grown by the parts a long list shows, they repaint only
    // what they newly cover (below the view), not everything they held.
    holder->setAttribute(Qt::WA_StaticContents);
    body->setAttribute(Qt::WA_StaticContents);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addStretch(1);
    centring->addStretch(1);
    centring->addWidget(body, 100);
    centring->addStretch(1);
    m_scroll->setWidget(holder);
    m_parts = std::make_unique<PartsColumn>(body, column);
    m_renderLater.setSingleShot(true);
    m_renderLater.setInterval(0);
    connect(&m_renderLater, &QTimer::timeout, this, &KeptPage::renderNow);
}

KeptPage::~KeptPage() = default;

void KeptPage::scheduleRender()
{
    if (!m_renderLater.isActive())
        m_renderLater.start();
}

void KeptPage::renderNow()
{
    ++m_renders;
    if (!m_parts->draw(m_busy, [this](PageParts &parts) { build(parts); }))
        scheduleRender();
}

QCoro::Task<> KeptPage::runChange(std::function<QCoro::Task<>()> work)
{
    if (m_busy || !current())
        co_return;
    const QPointer<KeptPage> self(this);
    m_busy = true;
    m_error.reset();
    m_notice.reset();
    scheduleRender();
    try {
        QCoro::Task<> running = work();
        co_await std::move(running);
    } catch (...) {
        if (self && self->current())
            self->m_error = failureSentence(std::current_exception());
    }
    if (!self)
        co_return;
    self->m_busy = false;
    self->changeEnded();
}

QCoro::Task<std::optional<bool>> TrackedDialogs::open(QDialog *dialog, QWidget *content)
{
    if (!m_isCurrent || !m_isCurrent()) {
        delete dialog;
        co_return std::nullopt;
    }
    const QPointer<QDialog> kept(dialog);
    m_open.append({kept, content});
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    // The tracker may be gone with its page; only the dialog is touched then.
    std::optional<bool> answer;
    if (result == QDialog::Accepted)
        answer = true;
    else if (result == kAnsweredNo)
        answer = false;
    if (kept)
        kept->deleteLater();
    co_return answer;
}

void TrackedDialogs::refresh()
{
    const bool current = m_isCurrent && m_isCurrent();
    for (const Entry &entry : std::as_const(m_open))
        if (entry.content)
            entry.content->setVisible(current);
}

void TrackedDialogs::closeAll()
{
    QList<QPointer<QDialog>> copied;
    for (const Entry &entry : std::as_const(m_open))
        copied.append(entry.dialog);
    m_open.clear();
    for (const QPointer<QDialog> &dialog : std::as_const(copied)) {
        if (!dialog)
            continue;
        // Hidden at once so nothing more can be pressed; ended after the current event.
        dialog->hide();
        QTimer::singleShot(0, dialog, [dialog] {
            if (dialog)
                dialog->done(QDialog::Rejected);
        });
    }
}

bool TrackedDialogs::empty() const
{
    return openDialogs().isEmpty();
}

QList<QDialog *> TrackedDialogs::openDialogs() const
{
    QList<QDialog *> dialogs;
    for (const Entry &entry : m_open)
        if (entry.dialog && entry.dialog->isVisible())
            dialogs.append(entry.dialog);
    return dialogs;
}

QDialog *pageDialog(QWidget *page, const QString &key, const QString &title, const QString &text,
                    int width, QWidget **content, QVBoxLayout **column, QBoxLayout **buttons)
{
    auto *dialog = new QDialog(page ? page->window() : nullptr);
    dialog->setObjectName(key);
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setModal(true);
    dialog->setFixedWidth(width);
    design::setVariant(dialog, design::Variant::dialog);
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *inner = new QWidget(dialog);
    outer->addWidget(inner);
    auto *layout = new QVBoxLayout(inner);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(design::textLabel(title, design::TextRole::dialogTitle, inner));
    if (!text.isEmpty())
        layout->addWidget(design::textLabel(text, design::TextRole::dialogText, inner));
    auto *more = new QVBoxLayout;
    more->setSpacing(10);
    layout->addLayout(more);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    layout->addLayout(row);
    *content = inner;
    *column = more;
    *buttons = row;
    return dialog;
}

QPushButton *answerButtons(QDialog *dialog, QBoxLayout *buttons, QWidget *content,
                           const QString &cancelKey, const QString &confirmLabel,
                           const QString &confirmKey, bool acceptOnPress)
{
    QPushButton *cancel = pageButton(QString::fromUtf8("Cancel"), cancelKey, false, content);
    QPushButton *confirm = pageButton(confirmLabel, confirmKey, true, content);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    confirm->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog,
                     [dialog] { dialog->done(kAnsweredNo); });
    if (acceptOnPress)
        QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    return confirm;
}

} // namespace orvo::account_pages
