/*
 * Shows a bot's saved memories in two panes: a list with a search field and index status, and a
 * detail pane for the chosen memory. The constructor creates a MemoryDialogState, hands it
 * callbacks for dialogs and notices, builds the lasting widgets and then draws. From there control
 * runs in a circle: a click starts a method of the state, mostly as a detached task, the state
 * emits `changed`, and render() copies the state back into the widgets. Scope, selection, busy
 * flags and search results live in the state, and the widgets mirror them. The results page and
 * the detail pane are thrown away and built anew, while the other widgets are updated in place.
 */
#include "ui/memory/memory_dialog.h"

#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/chat/details/details_parts.h"
#include "ui/chat/details/session_dialog.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/files/delete_file_dialog.h"
#include "ui/home/frame/elided_label.h"
#include "ui/home/home_tasks.h"
#include "ui/memory/memory_edit_dialog.h"
#include "ui/memory/memory_metrics.h"
#include "ui/memory/memory_source_list.h"
#include "ui/widgets/transient_notice.h"


#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>

namespace orvo {

namespace memory_texts {

// Here, as in searchHint() and resultHeader(), a scope that is not `sharedScope` is worded as
// private.
QString scopeChip(const QString &scope, const QString &botName)
{
    return scope == memory_view::sharedScope ? QStringLiteral("Shared with account")
                                             : QStringLiteral("Private to ") + botName;
}

QString searchHint(const QString &scope)
{
    return QStringLiteral("Search ") +
           (scope == memory_view::sharedScope ? QStringLiteral("shared")
                                              : QStringLiteral("private")) +
           QStringLiteral(" memory");
}

QString resultHeader(const QString &scope)
{
    return QStringLiteral("Search results · ") + (scope == memory_view::sharedScope
                                                      ? QStringLiteral("account shared")
                                                      : QStringLiteral("private"));
}

// No value means that the status is not known yet, which is worded differently from a status word
// missing in the table: that one reads the same as "unavailable".
QString statusLabel(const std::optional<QString> &status)
{
    if (!status)
        return QStringLiteral("Checking memory index");
    // Built on the first call and kept, so that redrawing the status does not fill the table
    // again.
    static const QHash<QString, QString> labels = {
        {QStringLiteral("idle"), QStringLiteral("No memory index yet")},
        {QStringLiteral("queued"), QStringLiteral("Memory update queued")},
        {QStringLiteral("building"), QStringLiteral("Memory index building")},
        {QStringLiteral("ready"), QStringLiteral("Memory index ready")},
        {QStringLiteral("failed"), QStringLiteral("Memory index needs attention")},
        {QStringLiteral("deleting"), QStringLiteral("Memory index is being removed")},
        {QStringLiteral("unavailable"), QStringLiteral("Memory search unavailable")},
    };
    return labels.value(*status, QStringLiteral("Memory search unavailable"));
}

// The second line under the status label, empty for a status that needs no advice; renderStatus()
// hides the line when it is empty.
QString statusDetail(const std::optional<QString> &status)
{
    // Comparing an empty optional with a string gives false, so an unknown status falls through
    // both tests to the empty text without a check of its own.
    if (status == QStringLiteral("failed"))
        return QStringLiteral("Your saved memories remain available below.");
    if (status == QStringLiteral("unavailable"))
        return QStringLiteral("Check the server connection and try again.");
    return QString();
}

// Explains a search that came back without a usable list of hits. The last text serves
// "unavailable" as well as status words not tested above it.
QString searchStatusMessage(const QString &status)
{
    if (status == QLatin1String("idle"))
        return QStringLiteral("This scope has not been indexed yet. Add memory, then check again.");
    if (status == QLatin1String("queued") || status == QLatin1String("building"))
        return QStringLiteral("Memory is being indexed. Try searching again shortly.");
    if (status == QLatin1String("failed"))
        return QStringLiteral(
            "Memory indexing failed. Retry indexing after checking server status.");
    if (status == QLatin1String("deleting"))
        return QStringLiteral("This memory scope is currently being removed.");
    return QStringLiteral(
        "Memory search is unavailable right now. Check the server connection and try again.");
}

// A reference titled "Trip" at version 3 gives "Trip · v3"; the same one without a title gives
// "Source v3".
QString referenceChip(const MemorySourceReference &reference)
{
    const QString version = QString::number(reference.version);
    return reference.title.isEmpty() ? QStringLiteral("Source v") + version
                                     : reference.title + QStringLiteral(" · v") + version;
}

// The change to local time comes before the date is taken, because the day can differ: 23:30 UTC
// on 4 March is 03/05/2025 for a reader two hours ahead of UTC in that year. The order of month,
// day and year is fixed and does not follow the locale.
QString formatDate(const Instant &instant)
{
    return instant.toQDateTime().toLocalTime().date().toString(QStringLiteral("MM/dd/yyyy"));
}

// The labels under a memory's title, in a fixed order: type, visibility, then version and
// "forgotten" where they apply. The test is on `privateScope`, so another visibility reads as
// account shared.
QStringList tags(const MemorySource &source)
{
    // replace() changes the string it is called on, hence the copy of the type; a type `a_b` is
    // shown as "a b" while the source keeps its underscore.
    QStringList tags{QString(source.sourceType).replace(QLatin1Char('_'), QLatin1Char(' ')),
                     source.visibility == memory_view::privateScope
                         ? QStringLiteral("private")
                         : QStringLiteral("account shared")};
    if (source.version)
        tags.append(QStringLiteral("version ") + QString::number(*source.version));
    if (source.forgotten)
        tags.append(QStringLiteral("forgotten"));
    return tags;
}

} // namespace memory_texts

namespace {

namespace mm = memory_view::metrics;

// Sets the colour for both labels (WindowText) and buttons (ButtonText), so that one helper serves
// the status label and the scope chips. It starts from the widget's present palette, which keeps
// the other colours as they are.
void memoryColour(QWidget *widget, design::Role role)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, design::color(role));
    palette.setColor(QPalette::ButtonText, design::color(role));
    widget->setPalette(palette);
}

QLabel *memoryCentred(const QString &text, QWidget *parent, const QString &key)
{
    QLabel *label = chat_details::dimmed(text, parent);
    label->setObjectName(key);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// An icon used as decoration: its accessible name is left empty because the callers put a text
// label with the meaning right below it.
QLabel *memoryIconLabel(const QString &icon, design::Role role, int size, QWidget *parent)
{
    auto *glyph = new QLabel(parent);
    glyph->setPixmap(design::icon(icon, design::color(role), size).pixmap(size, size));
    glyph->setAccessibleName(QString());
    return glyph;
}

} // namespace

// The order of the steps matters. The state must exist before build(), whose click handlers take a
// pointer to it, and the widgets must exist before render() writes to them. Without a bot the
// state gets an empty id.
MemoryDialog::MemoryDialog(MemoryDialogInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    m_state = new MemoryDialogState(m_inputs.bot ? m_inputs.bot->id : QString(),
                                    m_inputs.requestMemory, m_inputs.registry, this);
    // The state can call a prompt from a task that was suspended while the dialog went away. The
    // prompts therefore hold a guarded pointer and, once it is null, answer as a user who
    // cancelled: no input, no confirmation, nothing shown.
    QPointer<MemoryDialog> self(this);
    MemoryDialogPrompts prompts;
    prompts.editSource = [self](std::optional<MemorySource> editing, bool shared) {
        // The inner lambda is a coroutine and captures nothing on purpose: a coroutine lambda
        // reaches its captures through the closure object, which is gone at the end of this
        // statement. The outer lambda is an ordinary function that passes on a task, so its own
        // capture is not needed after it returns.
        if (!self)
            return QCoro::Task<std::optional<MemoryInput>>(
                []() -> QCoro::Task<std::optional<MemoryInput>> { co_return std::nullopt; }());
        return self->editSourceDialog(std::move(editing), shared);
    };
    prompts.confirmForget = [self] {
        if (!self)
            return QCoro::Task<bool>([]() -> QCoro::Task<bool> { co_return false; }());
        return self->askForget();
    };
    prompts.showHistory = [self](MemorySourceHistory history) {
        if (!self)
            return QCoro::Task<>([]() -> QCoro::Task<> { co_return; }());
        return self->historyDialog(std::move(history));
    };
    prompts.notice = [self](QString text) {
        if (self)
            showTransientNotice(self, text, mm::noticeMillis, mm::noticeInset);
    };
    prompts.closeContainer = [self] {
        // The container's callback may be unset, so it is tested before the call as well as the
        // dialog itself.
        if (self && self->m_inputs.closeContainer)
            self->m_inputs.closeContainer();
    };
    m_state->setPrompts(std::move(prompts));
    build();
    // The signal reports later changes, so the first drawing has to be asked for by hand right
    // after connecting.
    connect(m_state, &MemoryDialogState::changed, this, &MemoryDialog::render);
    render();
}

MemoryDialog::~MemoryDialog()
{
    // The state is a child object and is destroyed by the base class after this body has run.
    // Detaching it here comes while the dialog's own members still exist.
    m_state->detach();
}

// A widget gets a show event each time it is shown, also when its window is restored, so start()
// can be called more than once for one dialog.
void MemoryDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_state->start();
}

// Passes the new width on for each resize; applyLayout() returns at once unless the width has
// crossed the limit between its two forms.
void MemoryDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout(width());
}

// Creates the widgets that last as long as the dialog and connects them. Text, visibility and
// enabled states that depend on the state are filled in by render(), so a widget added here that
// mirrors the state needs a line there too.
void MemoryDialog::build()
{
    const QString botName = m_inputs.bot ? m_inputs.bot->name : QString();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(mm::margin, mm::margin, mm::margin, mm::margin);
    column->setSpacing(mm::sectionGap);

    auto *chips = new QHBoxLayout;
    chips->setSpacing(mm::chipGap);
    // The helper captures by reference and so must not outlive build(). The click handler inside
    // it outlives build() and takes its own copies of the scope and the guarded pointer.
    const auto chip = [&](const QString &scope, const QString &icon, const QString &key) {
        auto *button = new QPushButton(memory_texts::scopeChip(scope, botName), this);
        button->setObjectName(key);
        button->setAccessibleName(button->text());
        button->setCheckable(true);
        button->setIcon(design::icon(icon, design::color(design::Role::muted), mm::chipIcon));
        design::setVariant(button, design::Variant::outlinedButton);
        // Ignoring the text's width, together with the equal stretch below, gives both chips half
        // of the row. A long bot name then cannot widen the dialog or squeeze the other chip.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        QPointer<MemoryDialogState> state(m_state);
        // Listens to `clicked` and not to `toggled`: render() calls setChecked(), which emits
        // `toggled`, and a mere redraw would then start another change of scope.
        connect(button, &QPushButton::clicked, this, [state, scope] {
            if (state)
                home_tasks::detach(state->changeVisibility(scope), "changing the memory scope");
        });
        chips->addWidget(button, 1);
        return button;
    };
    m_privateChip = chip(memory_view::privateScope, QStringLiteral("lock"),
                         QStringLiteral("memory-scope-private"));
    m_sharedChip = chip(memory_view::sharedScope, QStringLiteral("group"),
                        QStringLiteral("memory-scope-shared"));
    column->addLayout(chips);

    m_sharedNote = chat_details::dimmed(
        QStringLiteral("Account-shared memories can be recalled by any bot in this account."), this,
        "memory-shared-note");
    column->addWidget(m_sharedNote);

    m_statusPanel = new QFrame(this);
    m_statusPanel->setObjectName(QStringLiteral("memory-status"));
    design::setVariant(m_statusPanel, design::Variant::panel);
    auto *statusRow = new QHBoxLayout(m_statusPanel);
    statusRow->setContentsMargins(mm::panelPadding, mm::panelPadding / 2, mm::panelPadding / 2,
                                  mm::panelPadding / 2);
    m_statusIcon = new QLabel(m_statusPanel);
    statusRow->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
    auto *statusTexts = new QVBoxLayout;
    statusTexts->setSpacing(1);
    m_statusLabel = new QLabel(m_statusPanel);
    m_statusLabel->setObjectName(QStringLiteral("memory-status-label"));
    design::applyTextStyle(m_statusLabel, design::TextRole::calmRowTitle);
    statusTexts->addWidget(m_statusLabel);
    m_statusDetail = chat_details::dimmed(QString(), m_statusPanel, "memory-status-detail");
    statusTexts->addWidget(m_statusDetail);
    statusRow->addLayout(statusTexts, 1);
    m_statusRetry = chat_details::textButton(QStringLiteral("Retry indexing"), QString(),
                                             m_statusPanel, QStringLiteral("memory-retry-index"));
    statusRow->addWidget(m_statusRetry);
    m_refresh = chat_details::iconButton(QStringLiteral("refresh"),
                                         QStringLiteral("Refresh memory status and sources"),
                                         m_statusPanel, QStringLiteral("memory-refresh"));
    statusRow->addWidget(m_refresh);
    column->addWidget(m_statusPanel);
    // The handlers below are tied to the dialog as context, so they are disconnected with it; the
    // guarded pointer covers the state going first.
    QPointer<MemoryDialogState> state(m_state);
    connect(m_statusRetry, &QPushButton::clicked, this, [state] {
        if (state)
            home_tasks::detach(state->retryIndex(), "retrying the memory index");
    });
    connect(m_refresh, &QToolButton::clicked, this, [state] {
        if (state)
            home_tasks::detach(state->refresh(), "refreshing a bot's memory");
    });

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("memory-error"));
    // Error texts are shown letter by letter; the automatic format could take a message holding
    // angle brackets for markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    design::setVariant(m_error, design::Variant::errorBox);
    m_error->hide();
    column->addWidget(m_error);
    column->addWidget(chat_details::divider(this));

    // A plain QBoxLayout is used because its direction can be turned at run time. Its items are
    // the list at 0, the divider at 1 and the detail holder at 2, and applyLayout() sets stretch
    // factors by these numbers, so adding or moving an item here means changing them there.
    m_body = new QBoxLayout(QBoxLayout::TopToBottom);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_listColumn = buildListColumn();
    m_body->addWidget(m_listColumn);
    m_bodyDivider = new QFrame(this);
    m_bodyDivider->setFrameShape(QFrame::VLine);
    m_bodyDivider->setFixedWidth(1);
    m_bodyDivider->setStyleSheet(QStringLiteral("background-color: %1; border: none;")
                                     .arg(design::cssColor(design::Role::outline)));
    m_body->addWidget(m_bodyDivider);
    // The holder stays for the life of the dialog while renderDetail() swaps the pane inside it;
    // the body layout thus keeps its three items and their stretch factors.
    m_detailSlotHolder = new QWidget(this);
    m_detailSlotHolder->setObjectName(QStringLiteral("memory-detail-pane"));
    m_detailSlot = new QVBoxLayout(m_detailSlotHolder);
    m_detailSlot->setContentsMargins(0, 0, 0, 0);
    m_body->addWidget(m_detailSlotHolder);
    column->addLayout(m_body, 1);
    // Chooses a form from the width the widget has now, so that stretch factors and the divider's
    // visibility are set before the first resize event arrives.
    applyLayout(width());
}

// Builds the left pane: heading, search row, the checkbox for forgotten records and a stack of
// pages. It fills member pointers that render() relies on, and build() must call it after the
// state exists.
QWidget *MemoryDialog::buildListColumn()
{
    auto *list = new QWidget(this);
    list->setObjectName(QStringLiteral("memory-list-column"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(mm::listGap);
    QPointer<MemoryDialogState> state(m_state);

    auto *header = new QHBoxLayout;
    QLabel *title = chat_details::heading(QStringLiteral("SAVED MEMORIES"), list);
    header->addWidget(title, 1);
    m_add = chat_details::iconButton(QStringLiteral("add"), QStringLiteral("Add memory"), list,
                                     QStringLiteral("memory-add"));
    connect(m_add, &QToolButton::clicked, this, [state] {
        if (state)
            home_tasks::detach(state->createMemory(), "adding a memory");
    });
    header->addWidget(m_add);
    column->addLayout(header);

    auto *searchRow = new QHBoxLayout;
    m_search = new QLineEdit(list);
    m_search->setObjectName(QStringLiteral("memory-search-field"));
    m_search->addAction(
        design::icon(QStringLiteral("search"), design::color(design::Role::muted), mm::chipIcon),
        QLineEdit::LeadingPosition);
    // The typed text goes straight into the state, from where searchMemory(), which takes no
    // argument, can use it. render() does not write it back, so a redraw leaves the typing and the
    // cursor alone.
    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_state->searchText = text; });
    const auto search = [state] {
        if (state)
            home_tasks::detach(state->searchMemory(), "searching a bot's memory");
    };
    connect(m_search, &QLineEdit::returnPressed, this, search);
    searchRow->addWidget(m_search, 1);
    m_searchButton =
        chat_details::iconButton(QStringLiteral("arrow_forward"), QStringLiteral("Search memory"),
                                 list, QStringLiteral("memory-search"));
    connect(m_searchButton, &QToolButton::clicked, this, search);
    searchRow->addWidget(m_searchButton);
    column->addLayout(searchRow);

    m_forgotten = new QCheckBox(QStringLiteral("Show forgotten records"), list);
    m_forgotten->setObjectName(QStringLiteral("memory-show-forgotten"));
    m_forgotten->setAccessibleName(m_forgotten->text());
    // As with the scope chips, `clicked` is used because render() sets the check mark itself and
    // must not trigger a new load by doing so.
    connect(m_forgotten, &QCheckBox::clicked, this, [state](bool checked) {
        if (state)
            home_tasks::detach(state->setIncludeForgotten(checked), "showing forgotten memories");
    });
    column->addWidget(m_forgotten);

    // A stack that shows one page at a time. The spinner, the empty note and the tiles are added
    // here for good; a page of search results is added and removed by renderListArea().
    m_listArea = new QStackedWidget(list);
    m_listArea->setObjectName(QStringLiteral("memory-list-area"));
    m_spinnerPage = new QWidget(m_listArea);
    auto *spinnerBox = new QVBoxLayout(m_spinnerPage);
    auto *spinner = new design::ProgressIndicator(mm::spinner, m_spinnerPage);
    spinner->setObjectName(QStringLiteral("memory-spinner"));
    spinnerBox->addWidget(spinner, 0, Qt::AlignCenter);
    m_listArea->addWidget(m_spinnerPage);
    m_emptyPage = memoryCentred(QString(), m_listArea, QStringLiteral("memory-empty"));
    m_listArea->addWidget(m_emptyPage);

    m_tilesPage = new QWidget(m_listArea);
    auto *tilesColumn = new QVBoxLayout(m_tilesPage);
    tilesColumn->setContentsMargins(0, 0, 0, 0);
    m_model = new MemorySourceListModel(this);
    m_tiles = new QListView(m_tilesPage);
    m_tiles->setObjectName(QStringLiteral("memory-list"));
    m_tiles->setAccessibleName(QStringLiteral("Saved memories"));
    m_tiles->setModel(m_model);
    m_tiles->setItemDelegate(new MemorySourceTileDelegate(m_model, m_tiles));
    // The view then takes the size of one item for the rest, which saves measuring a long list but
    // holds only while the delegate gives rows of equal size.
    m_tiles->setUniformItemSizes(true);
    m_tiles->setSpacing(mm::tileGap / 2);
    m_tiles->setFrameShape(QFrame::NoFrame);
    // The view keeps no selection of its own. The highlighted row comes from the id that
    // renderListArea() gives the model, so that the state alone decides which memory is open.
    m_tiles->setSelectionMode(QAbstractItemView::NoSelection);
    m_tiles->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The row number comes from the model, which holds the list as last drawn, but it is looked up
    // in the state's current list. The bound check covers a list that has become shorter in
    // between, since at() requires a row within range.
    const auto tapped = [this](const QModelIndex &index) {
        if (index.isValid() && index.row() < m_state->sources().size())
            m_state->select(m_state->sources().at(index.row()));
    };
    connect(m_tiles, &QListView::clicked, this, tapped);
    // `activated` brings in the Enter key. On a platform that activates items by a click, both
    // signals come for one click and the same row is selected twice in a row.
    connect(m_tiles, &QListView::activated, this, tapped);
    tilesColumn->addWidget(m_tiles, 1);
    m_loadMore = chat_details::textButton(QStringLiteral("Load more memories"), QString(),
                                          m_tilesPage, QStringLiteral("memory-load-more"));
    connect(m_loadMore, &QPushButton::clicked, this, [state] {
        if (state)
            home_tasks::detach(state->loadMore(), "loading more memories");
    });
    tilesColumn->addWidget(m_loadMore);
    m_listArea->addWidget(m_tilesPage);
    column->addWidget(m_listArea, 1);
    return list;
}

// Switches between list beside detail and list above detail. A width equal to `sideBySideWidth`
// already counts as side by side. Nothing is touched while the form stays the same, so dragging
// the window's edge costs one comparison per event until the limit is crossed.
void MemoryDialog::applyLayout(int width)
{
    const bool side = width >= sideBySideWidth;
    // The first call always lays out: the stacked form is also the starting value.
    if (m_laidOut && side == m_sideBySide)
        return;
    m_laidOut = true;
    m_sideBySide = side;
    m_body->setDirection(side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_bodyDivider->setVisible(side);
    if (side) {
        // A fixed width sets the minimum and the maximum together, so the stacked form below has
        // to undo both or the list would stay narrow in a stacked dialog.
        m_listColumn->setFixedWidth(mm::listWidth);
        m_listColumn->setMinimumHeight(0);
        m_body->setSpacing(mm::dividerSpace);
        // With no stretch on the list and a stretch of 1 on the detail pane, extra width goes to
        // the detail pane.
        m_body->setStretch(0, 0);
        m_body->setStretch(2, 1);
    } else {
        m_listColumn->setMinimumWidth(0);
        m_listColumn->setMaximumWidth(QWIDGETSIZE_MAX);
        // The divider is hidden, and a box layout leaves out hidden items and their spacing.
        m_body->setSpacing(mm::stackedGap);
        // The height is shared 4 to 6: of 500 free pixels the list gets 200 and the detail pane
        // 300, unless a minimum size asks for more.
        m_body->setStretch(0, 4);
        m_body->setStretch(2, 6);
    }
}

// Brings the widgets in line with the state. It runs on each `changed` signal, whatever changed,
// so it has to bear being repeated with nothing new and must not start work in the state.
void MemoryDialog::render()
{
    const MemoryDialogState &state = *m_state;
    const bool shared = state.scope() == memory_view::sharedScope;
    // A style sheet repolishes its widget: the chips are restyled only when the scope changes, not
    // on every page that arrives.
    const bool restyle = m_chipsShared != shared;
    // Stored after the comparison above; the other way round `restyle` would be false each time.
    m_chipsShared = shared;
    for (QPushButton *chip : {m_privateChip, m_sharedChip}) {
        // True for the chip of the current scope. In the private scope the private chip gives
        // false == false, so it is on, and the shared chip gives true == false, so it is off.
        const bool on = (chip == m_sharedChip) == shared;
        chip->setChecked(on);
        chip->setEnabled(state.canUse());
        if (!restyle)
            continue;
        memoryColour(chip, on ? design::Role::accent : design::Role::text);
        // The empty sheet for the chip that is off removes the fill it was given while it was on.
        chip->setStyleSheet(on ? QStringLiteral("QPushButton { background-color: %1; }")
                                     .arg(design::cssColor(design::Role::navigationIndicator))
                               : QString());
    }
    m_sharedNote->setVisible(shared);
    renderStatus();
    m_error->setVisible(state.error().has_value());
    m_error->setText(state.error().value_or(QString()));
    m_add->setEnabled(!state.isBusy() && state.canUse());
    m_search->setPlaceholderText(memory_texts::searchHint(state.scope()));
    m_search->setAccessibleName(memory_texts::searchHint(state.scope()));
    m_searchButton->setEnabled(!state.isBusy());
    m_forgotten->setChecked(state.includeForgotten());
    m_forgotten->setEnabled(!state.isBusy());
    renderListArea();
    renderDetail();
}

// Draws the index status as icon, label, advice and buttons. Ready, failed and unavailable set
// their own icon and colour; the remaining cases, including a status not known yet, keep the muted
// hourglass chosen first.
void MemoryDialog::renderStatus()
{
    const MemoryDialogState &state = *m_state;
    const std::optional<QString> status =
        state.indexStatus() ? std::optional<QString>(state.indexStatus()->status) : std::nullopt;
    QString icon = QStringLiteral("hourglass_empty");
    design::Role role = design::Role::muted;
    if (status == QStringLiteral("ready")) {
        icon = QStringLiteral("check_circle");
        role = design::Role::success;
    } else if (status == QStringLiteral("failed") || status == QStringLiteral("unavailable")) {
        icon = QStringLiteral("error_outline");
        role = design::Role::destructive;
    }
    m_statusIcon->setPixmap(design::icon(icon, design::color(role), mm::statusIcon)
                                .pixmap(mm::statusIcon, mm::statusIcon));
    m_statusLabel->setText(memory_texts::statusLabel(status));
    memoryColour(m_statusLabel, role);
    const QString detail = memory_texts::statusDetail(status);
    m_statusDetail->setText(detail);
    m_statusDetail->setVisible(!detail.isEmpty());
    // Joins both lines into one name for a screen reader: a failed index reads "Memory index needs
    // attention. Your saved memories remain available below."
    m_statusPanel->setAccessibleName(detail.isEmpty()
                                         ? m_statusLabel->text()
                                         : m_statusLabel->text() + QStringLiteral(". ") + detail);
    // Retrying is offered for a failed index alone. The refresh button below also waits for a
    // running load, which does not hold back a retry.
    m_statusRetry->setVisible(status == QStringLiteral("failed"));
    m_statusRetry->setEnabled(!state.isBusy());
    m_refresh->setEnabled(!state.isLoading() && !state.isBusy());
}

// Chooses the page of the list's stack. Loading comes first, then a search result, then the empty
// note, and the tiles are what remains; a search result therefore covers the list even when there
// are no saved memories.
void MemoryDialog::renderListArea()
{
    const MemoryDialogState &state = *m_state;
    m_model->setSelectedId(state.selected() ? state.selected()->id : QString());
    // The model is brought up to date even while another page is in front, so the tiles are
    // current when they come back.
    m_model->show(state.sources());
    // The search is over, so its page goes. Deletion is put off because this can run inside the
    // click handler of a button on that very page; clearing the pointer keeps a later render from
    // deleting the page again.
    if (!state.searchResult() && m_resultsPage) {
        m_resultsPage->hide();
        m_resultsPage->deleteLater();
        m_resultsPage = nullptr;
    }
    if (state.isLoading()) {
        m_listArea->setCurrentWidget(m_spinnerPage);
    } else if (state.searchResult()) {
        // While a result stands, the page is built anew on each render, which lets its buttons
        // take up the current busy state. The old page leaves the stack when it is destroyed.
        if (m_resultsPage)
            m_resultsPage->deleteLater();
        m_resultsPage = buildSearchResults();
        m_listArea->addWidget(m_resultsPage);
        m_listArea->setCurrentWidget(m_resultsPage);
    } else if (state.sources().isEmpty()) {
        m_emptyPage->setText(state.includeForgotten()
                                 ? QStringLiteral("No saved memories in this scope.")
                                 : QStringLiteral("Nothing saved here yet."));
        m_listArea->setCurrentWidget(m_emptyPage);
    } else {
        m_listArea->setCurrentWidget(m_tilesPage);
    }
    // A cursor means that the list goes on. The button sits on the tiles page, so it is not seen
    // during a search or on the empty note.
    m_loadMore->setVisible(state.nextCursor().has_value());
    m_loadMore->setEnabled(!state.isLoadingMore());
    m_loadMore->setText(state.isLoadingMore() ? QStringLiteral("Loading…")
                                              : QStringLiteral("Load more memories"));
}

// Builds a new page for the current search result, which must exist, as it is read here without a
// check. The page takes one of three forms: a note that nothing matched, a card for each hit, or
// an explanation of why the search could not answer.
QWidget *MemoryDialog::buildSearchResults()
{
    const MemoryDialogState &state = *m_state;
    const MemorySearchResult &result = *state.searchResult();
    auto *scroll = new QScrollArea(m_listArea);
    scroll->setObjectName(QStringLiteral("memory-search-results"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(mm::hitGap);
    QPointer<MemoryDialogState> guard(m_state);
    // The statuses whose list of hits means something. With another status an empty list does not
    // say that nothing matched, so the last branch explains the status instead.
    const bool reported = result.status == QLatin1String("ready") ||
                          result.status == QLatin1String("partial") ||
                          result.status == QLatin1String("truncated");
    if (reported && result.hits.isEmpty()) {
        column->addWidget(memoryCentred(QStringLiteral("No matching memories."), content,
                                        QStringLiteral("memory-search-none")),
                          1);
    } else if (reported) {
        QString header = memory_texts::resultHeader(state.scope());
        if (result.status == QLatin1String("partial"))
            header = QStringLiteral("Some memory scopes could not be searched.");
        else if (result.status == QLatin1String("truncated"))
            header = QStringLiteral("Showing the strongest matches.");
        column->addWidget(chat_details::dimmed(header, content, "memory-search-header"));
        for (int i = 0; i < result.hits.size(); ++i) {
            const MemorySearchHit &hit = result.hits.at(i);
            auto *card = new QFrame(content);
            card->setObjectName(QStringLiteral("memory-hit-%1").arg(i));
            design::setVariant(card, design::Variant::card);
            auto *inner = new QVBoxLayout(card);
            inner->setContentsMargins(mm::panelPadding, mm::panelPadding, mm::panelPadding,
                                      mm::panelPadding);
            auto *text = new QLabel(hit.text, card);
            // A memory's text is shown as written, with markup left unread.
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            design::applyTextStyle(text, design::TextRole::bodyMedium);
            inner->addWidget(text);
            auto *chips = new QHBoxLayout;
            QStringList chipTexts;
            for (int j = 0; j < hit.sourceRefs.size(); ++j) {
                const MemorySourceReference &reference = hit.sourceRefs.at(j);
                auto *chip = new QPushButton(memory_texts::referenceChip(reference), card);
                // Named by card and chip, both counted from 0: the second source of the first hit
                // is "memory-hit-chip-0-1".
                chip->setObjectName(QStringLiteral("memory-hit-chip-%1-%2").arg(i).arg(j));
                chip->setAccessibleName(chip->text());
                design::setVariant(chip, design::Variant::outlinedButton);
                chip->setEnabled(!state.isBusy());
                // `reference` points into the state's result, which can be replaced while this
                // button still exists, so the handler keeps its own copy.
                connect(chip, &QPushButton::clicked, this, [guard, reference] {
                    if (guard)
                        home_tasks::detach(guard->showSourceReference(reference),
                                           "opening a cited memory");
                });
                chips->addWidget(chip);
                chipTexts.append(chip->text());
            }
            chips->addStretch(1);
            inner->addLayout(chips);
            card->setAccessibleName(hit.text + QStringLiteral(", ") +
                                    chipTexts.join(QStringLiteral(", ")));
            column->addWidget(card);
        }
        column->addStretch(1);
    } else {
        // Equal stretches above and below keep the message in the middle of the page's height.
        column->addStretch(1);
        column->addWidget(memoryIconLabel(QStringLiteral("search_off"), design::Role::muted,
                                          mm::emptyIcon, content),
                          0, Qt::AlignHCenter);
        column->addWidget(memoryCentred(memory_texts::searchStatusMessage(result.status), content,
                                        QStringLiteral("memory-search-status")));
        if (result.status == QLatin1String("failed")) {
            QPushButton *retry =
                chat_details::textButton(QStringLiteral("Retry indexing"), QString(), content,
                                         QStringLiteral("memory-search-retry"));
            retry->setEnabled(!state.isBusy());
            connect(retry, &QPushButton::clicked, this, [guard] {
                if (guard)
                    home_tasks::detach(guard->retryIndex(), "retrying the memory index");
            });
            column->addWidget(retry, 0, Qt::AlignHCenter);
        }
        column->addStretch(1);
    }
    // The content had no parent until now; the scroll area takes ownership of it here, with its
    // layout already filled.
    scroll->setWidget(content);
    return scroll;
}

// Rebuilds the detail pane when the key made from its contents differs from the last one. An idle
// state with a kept memory of id "a1", version 2, title "Tea" and content "Green" gives
// "source:a12kTeaGreeni"; a missing version counts as 0.
void MemoryDialog::renderDetail()
{
    const MemoryDialogState &state = *m_state;
    // What the pane shows; it is rebuilt only when that changes, so its scroll position stays.
    QString shown = state.searchResult() ? QStringLiteral("search")
                    : state.selected()
                        ? QStringLiteral("source:") + state.selected()->id +
                              QString::number(state.selected()->version.value_or(0)) +
                              (state.selected()->forgotten ? u'f' : u'k') +
                              state.selected()->title + state.selected()->content
                        : QStringLiteral("none");
    // Busy or idle belongs to the key because the pane's buttons are enabled or disabled when they
    // are built and are not updated afterwards.
    shown += state.isBusy() ? u'b' : u'i';
    if (m_detail && shown == m_detailShown)
        return;
    m_detailShown = shown;
    // The old pane may hold the button whose click led here, so it is deleted later and not at
    // once. Hiding it takes it out of the layout in the meantime, and the new pane does not have
    // to share the space with it.
    if (m_detail) {
        m_detail->hide();
        m_detail->deleteLater();
    }
    m_detail = buildDetail();
    m_detailSlot->addWidget(m_detail);
    // A child created under a parent that is already visible stays hidden until it is shown.
    m_detail->show();
}

// Builds the pane for one of three cases, tested in the same order as in renderDetail()'s key: an
// open search, no selection, or a selected memory. Content added here that can change by itself
// needs a place in that key, or the pane will go on showing the old value.
QWidget *MemoryDialog::buildDetail()
{
    const MemoryDialogState &state = *m_state;
    auto *pane = new QWidget(m_detailSlotHolder);
    pane->setObjectName(QStringLiteral("memory-detail"));
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(mm::listGap);
    QPointer<MemoryDialogState> guard(m_state);
    // During a search the right pane offers just the way back, even if a memory is still selected.
    if (state.searchResult()) {
        QPushButton *back = chat_details::textButton(QStringLiteral("Back to memories"),
                                                     QStringLiteral("arrow_back"), pane,
                                                     QStringLiteral("memory-back"));
        connect(back, &QPushButton::clicked, this, [guard] {
            if (guard)
                guard->clearSearch();
        });
        column->addWidget(back, 0, Qt::AlignLeft);
        column->addStretch(1);
        return pane;
    }
    if (!state.selected()) {
        column->addStretch(1);
        column->addWidget(
            memoryIconLabel(QStringLiteral("touch_app"), design::Role::muted, mm::emptyIcon, pane),
            0, Qt::AlignHCenter);
        column->addWidget(memoryCentred(QStringLiteral("Select a memory to inspect it."), pane,
                                        QStringLiteral("memory-select-hint")));
        QPushButton *add =
            chat_details::textButton(QStringLiteral("Add a memory"), QStringLiteral("add"), pane,
                                     QStringLiteral("memory-add-detail"));
        add->setEnabled(!state.isBusy());
        connect(add, &QPushButton::clicked, this, [guard] {
            if (guard)
                home_tasks::detach(guard->createMemory(), "adding a memory");
        });
        column->addWidget(add, 0, Qt::AlignHCenter);
        column->addStretch(1);
        return pane;
    }
    // A copy, which the handlers below copy again: they act on the memory this pane shows, even if
    // the state has moved on to another selection before the click.
    const MemorySource source = *state.selected();
    auto *titleRow = new QHBoxLayout;
    auto *title = new ElidedLabel(pane);
    title->setObjectName(QStringLiteral("memory-detail-title"));
    title->setText(source.title.isEmpty() ? QStringLiteral("Untitled memory") : source.title);
    design::applyTextStyle(title, design::TextRole::titleSmall);
    titleRow->addWidget(title, 1);
    // Editing is for memories of type "manual" that are not forgotten; forgetting, below, is open
    // to the other types too. A forgotten memory gets neither button.
    if (!source.forgotten && source.sourceType == QLatin1String("manual")) {
        QToolButton *edit =
            chat_details::iconButton(QStringLiteral("edit"), QStringLiteral("Edit memory"), pane,
                                     QStringLiteral("memory-edit"));
        edit->setEnabled(!state.isBusy());
        connect(edit, &QToolButton::clicked, this, [guard, source] {
            if (guard)
                home_tasks::detach(guard->editMemory(source), "editing a memory");
        });
        titleRow->addWidget(edit);
    }
    if (!source.forgotten) {
        QToolButton *forget =
            chat_details::iconButton(QStringLiteral("delete"), QStringLiteral("Forget memory"),
                                     pane, QStringLiteral("memory-forget"));
        forget->setEnabled(!state.isBusy());
        connect(forget, &QToolButton::clicked, this, [guard, source] {
            if (guard)
                home_tasks::detach(guard->forgetMemory(source), "forgetting a memory");
        });
        titleRow->addWidget(forget);
    }
    column->addLayout(titleRow);

    auto *tagRow = new QHBoxLayout;
    tagRow->setSpacing(mm::tagGap);
    const QStringList tags = memory_texts::tags(source);
    for (const QString &tag : tags) {
        auto *label = new QLabel(tag, pane);
        label->setObjectName(QStringLiteral("memory-tag"));
        label->setTextFormat(Qt::PlainText);
        design::applyTextStyle(label, design::TextRole::labelSmall);
        label->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; "
                                            "border-radius: 6px; padding: 2px 7px; }")
                                 .arg(design::cssColor(design::Role::muted),
                                      design::cssColor(design::Role::raisedSurface)));
        tagRow->addWidget(label);
    }
    tagRow->addStretch(1);
    column->addLayout(tagRow);

    auto *content = new QPlainTextEdit(pane);
    content->setObjectName(QStringLiteral("memory-content"));
    content->setReadOnly(true);
    // Comes after setReadOnly(), which sets interaction flags of its own; these add selecting with
    // the keyboard.
    content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    content->setFrameShape(QFrame::NoFrame);
    // A forgotten memory is shown with a fixed sentence instead of its content, in line with what
    // askForget() tells the user.
    content->setPlainText(source.forgotten ? QStringLiteral("Content permanently erased.")
                                           : source.content);
    content->setAccessibleName(QStringLiteral("Memory content"));
    column->addWidget(content, 1);

    auto *footer = new QHBoxLayout;
    QLabel *updated = chat_details::dimmed(QStringLiteral("Updated ") +
                                               memory_texts::formatDate(source.updatedAt),
                                           pane, "memory-updated");
    footer->addWidget(updated, 1);
    QPushButton *history =
        chat_details::textButton(QStringLiteral("History"), QStringLiteral("history"), pane,
                                 QStringLiteral("memory-history"));
    // Forgetting erases the version history too, as askForget() announces, so there is none to
    // open for a forgotten memory.
    history->setEnabled(!state.isBusy() && !source.forgotten);
    connect(history, &QPushButton::clicked, this, [guard, source] {
        if (guard)
            home_tasks::detach(guard->showHistory(source), "showing a memory's history");
    });
    footer->addWidget(history);
    column->addLayout(footer);
    return pane;
}

// The edit, forget and history dialogs all pass through here, so they are shown with the same
// registry. The number that comes back is compared with QDialog::Accepted by the callers that need
// an answer.
QCoro::Task<int> MemoryDialog::showChildDialog(QDialog *dialog)
{
    return showSessionDialog(dialog, m_inputs.registry);
}

// Asks for a memory's text: `editing` holds the memory to change, or nothing for a new one. The
// result is empty when the user cancels or the dialog disappears.
QCoro::Task<std::optional<MemoryInput>>
MemoryDialog::editSourceDialog(std::optional<MemorySource> editing, bool shared)
{
    // The dialog belongs to the window, which can be closed and destroyed while the coroutine
    // waits. The guarded pointer shows that afterwards, and after the wait the code uses local
    // values and no longer touches `this`.
    QPointer<MemoryEditDialog> dialog = new MemoryEditDialog(editing, shared, window());
    const int answer = co_await showChildDialog(dialog);
    if (answer != QDialog::Accepted || !dialog)
        co_return std::nullopt;
    co_return dialog->input();
}

// Yields true for an accepted dialog; closing it in another way counts as keeping the memory. A
// plain pointer is enough here because the dialog is not read again after the wait.
QCoro::Task<bool> MemoryDialog::askForget()
{
    auto *dialog = new DeleteFileDialog(
        QStringLiteral("memory-forget"), QStringLiteral("Forget this memory?"),
        QStringLiteral("This removes the memory from recall and permanently erases its saved "
                       "content and version history."),
        QStringLiteral("Forget memory"), true, window(), QStringLiteral("Keep memory"));
    const int answer = co_await showChildDialog(dialog);
    co_return answer == QDialog::Accepted;
}

// Takes the history by value, so that it lives in the coroutine until it is moved into the dialog.
// The answer is dropped, since the dialog is there for reading.
QCoro::Task<> MemoryDialog::historyDialog(MemorySourceHistory history)
{
    co_await showChildDialog(new MemoryHistoryDialog(std::move(history), window()));
}

} // namespace orvo
