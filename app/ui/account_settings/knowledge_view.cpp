/*
 * Turns the knowledge state into page parts: a heading, the optional folder form, an empty card
 * and one card per source. Each part is added with a key and a signature of what it is built from,
 * and the source cards also bring a refresh function for what can change in place. Buttons hold a
 * guarded pointer to the state and call back into it, so the widgets keep no data of their own
 * beyond the source they were drawn with. The text helpers in knowledge_texts supply the wording
 * for both building and refreshing, which keeps the two alike.
 */
#include "ui/account_settings/account_settings_bodies.h"
#include "ui/account_settings/account_settings_state.h"
#include "ui/account_settings/knowledge_texts.h"
#include "ui/account_pages/page_frame.h"

#include "core/text.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace knowledge_texts {

QString friendlyStatus(const std::optional<QString> &status)
{
    if (!status || status->isEmpty())
        return QStringLiteral("Status unavailable");
    // Built once, on the first call that gets past the check above.
    static const QList<std::pair<QString, QString>> labels = {
        {QStringLiteral("ready"), QStringLiteral("Ready")},
        {QStringLiteral("partial"), QStringLiteral("Partially indexed")},
        {QStringLiteral("queued"), QStringLiteral("Indexing queued")},
        {QStringLiteral("processing"), QStringLiteral("Indexing in progress")},
        {QStringLiteral("failed"), QStringLiteral("Failed")},
    };
    for (const auto &[value, label] : labels)
        if (*status == value)
            return label;
    // A status outside the table is shown with its first letter raised, so "archived" would read
    // "Archived".
    return status->left(1).toUpper() + status->mid(1);
}

QString friendlySourceError(const QString &errorCode)
{
    // The code itself is not shown to the user: known codes get advice that fits them, and an
    // unknown one falls through to the general sentence at the end.
    if (errorCode == QLatin1String("unsupported_file_type"))
        return QStringLiteral(
            "Some files are not supported. Check the originals, then reindex this source.");
    if (errorCode == QLatin1String("encrypted_document"))
        return QStringLiteral(
            "A password-protected file could not be read. Check the original, then reindex.");
    if (errorCode == QLatin1String("file_changed"))
        return QStringLiteral(
            "A file changed during indexing. Check the originals, then reindex this source.");
    if (errorCode == QLatin1String("file_not_found"))
        return QStringLiteral("A source file is missing. Check the original path, then reindex.");
    if (errorCode == QLatin1String("embedding_unavailable") ||
        errorCode == QLatin1String("service_busy"))
        return QStringLiteral(
            "Search is temporarily unavailable. Try reindexing this source later.");
    return QStringLiteral(
        "Some content could not be indexed. Check the originals, then reindex this source.");
}

QString date(const std::optional<Instant> &instant)
{
    if (!instant)
        return QStringLiteral("—");
    // The day is taken after conversion to local time, so an instant near midnight UTC can show
    // the neighbouring date.
    const QDate day = instant->toQDateTime().toLocalTime().date();
    // The markers are filled in number order, month first; 5 March 2024 gives "03/05/2024".
    return QStringLiteral("%1/%2/%3")
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(day.year());
}

QString kindAndLocation(const KnowledgeSourceReference &source, const QList<BotPtr> &runningBots)
{
    const QString kind = source.targetKind == QLatin1String("file") ? QStringLiteral("File")
                                                                    : QStringLiteral("Folder");
    QString location;
    // Tested before the scope, so an attachment is labelled as such whatever its scope says.
    if (source.isAttachmentReference()) {
        location = QStringLiteral("Chat attachment");
    } else if (source.scope == QLatin1String("shared")) {
        location = QStringLiteral("Shared files");
    } else {
        const QString botId = source.botId.value_or(QString());
        // The id stands in for the name until a match is found, so a source whose bot is not
        // running shows the bot's id.
        QString name = botId;
        for (const BotPtr &bot : runningBots)
            if (bot->id == botId) {
                name = bot->name;
                break;
            }
        location = QStringLiteral("Workspace · ") + name;
    }
    return kind + QStringLiteral(" · ") + location;
}

QString counts(const KnowledgeSourceReference &source)
{
    // Without a document total no ratio can be given. A missing indexed or chunk count reads as 0,
    // so 5 documents alone give "0/5 indexed · 0 chunks", and 3 indexed with 42 chunks give "3/5
    // indexed · 42 chunks".
    if (!source.documentCount)
        return QStringLiteral("Counts unavailable");
    return QString::number(source.indexedCount.value_or(0)) + QLatin1Char('/') +
           QString::number(*source.documentCount) + QStringLiteral(" indexed · ") +
           QString::number(source.chunkCount.value_or(0)) + QStringLiteral(" chunks");
}

} // namespace knowledge_texts

namespace {

using design::Role;
using design::TextRole;
using settings_views::FieldOptions;
using State = AccountSettingsPageState;

// A source path may hold control and bidirectional characters; they are shown as U+FFFD so that
// a path cannot disguise itself or break the line.
QString displayedPath(const QString &path)
{
    // Each unit is replaced one for one, so the shown path is as long as the stored one and the
    // reserved size fits. The result is for display only; source.path is left as it is.
    QString shown;
    shown.reserve(path.size());
    for (const QChar c : path)
        shown.append(text::isControl(c.unicode()) || text::isBidiControl(c.unicode())
                         ? QChar(0xFFFD)
                         : c);
    return shown;
}

} // namespace

namespace knowledge_texts {

QString details(const KnowledgeSourceReference &source)
{
    // An attachment shows a fixed text instead of its path, and an empty path means the root
    // folder, as in the form's hint.
    const QString place = source.isAttachmentReference() ? QStringLiteral("Original chat file")
                          : source.path.isEmpty()        ? QStringLiteral("Root folder")
                                                         : displayedPath(source.path);
    const QString gap = QStringLiteral("  ·  ");
    return place + gap + friendlyStatus(source.status) + gap + counts(source);
}

} // namespace knowledge_texts

namespace {

QPushButton *addFolderButton(State &state, bool filled, bool clearNotice, const QString &key,
                             QWidget *parent)
{
    QPushButton *add = settings_views::button(QStringLiteral("Add folder"), filled, parent, key,
                                              QStringLiteral("add"));
    add->setEnabled(!state.busy());
    // The guarded pointer turns a click into nothing if the state is destroyed before the button.
    // Making the button the receiver ends the connection together with it.
    const QPointer<State> self(&state);
    QObject::connect(add, &QPushButton::clicked, add, [self, clearNotice] {
        if (self)
            self->openSourceForm(clearNotice);
    });
    return add;
}

void sourceForm(State &state, QVBoxLayout *column, QWidget *parent)
{
    // Read once for the whole card. The form's part has the busy flag in its signature, so a
    // change of it calls for a new form instead of enabling these controls in place.
    const bool busy = state.busy();
    const QPointer<State> self(&state);
    QBoxLayout *form = nullptr;
    QWidget *card =
        settings_views::settingsCard(parent, &form, QStringLiteral("settings-source-form"));
    form->addWidget(
        design::textLabel(QStringLiteral("Add a folder source"), TextRole::titleSmall, card));
    form->addWidget(design::textLabel(QStringLiteral("Choose one folder explicitly. Files added "
                                                     "through Files can be indexed individually."),
                                      TextRole::bodySmall, card, nullptr, Role::muted));
    // The field is bound to the state's own name text, which createFolderSource reads later, so
    // the start button has no values to pass along.
    form->addWidget(settings_views::field(QStringLiteral("settings-source-name"),
                                          state.sourceName(), QStringLiteral("Name"),
                                          FieldOptions{.enabled = !busy}, card));
    form->addWidget(settings_views::dropDown(
        QStringLiteral("settings-source-scope"), QStringLiteral("Location"),
        {{QStringLiteral("Shared files"), QStringLiteral("shared")},
         {QStringLiteral("Bot workspace"), QStringLiteral("workspace")}},
        state.sourceScope(), !busy,
        [self](QString value) {
            if (self)
                self->setSourceScope(value);
        },
        card));
    // The bot list belongs to workspace sources only. Choosing a location goes through
    // setSourceScope, which also picks a bot, so the list normally opens with one selected.
    if (state.sourceScope() == QLatin1String("workspace")) {
        QList<std::pair<QString, QString>> bots;
        for (const BotPtr &bot : state.inputs().runningBots)
            bots.append({bot->name, bot->id});
        // The key contains the selected bot's id, or "none", so another selection gives the
        // drop-down another key.
        form->addWidget(settings_views::dropDown(
            QStringLiteral("settings-source-bot-") +
                state.sourceBotId().value_or(QStringLiteral("none")),
            QStringLiteral("Running bot"), bots, state.sourceBotId().value_or(QString()), !busy,
            [self](QString value) {
                if (self)
                    self->setSourceBotId(value);
            },
            card));
        // With no running bot the list above is empty and canStartIndexing refuses a workspace
        // source; this line tells the user why.
        if (bots.isEmpty())
            form->addWidget(design::textLabel(
                QStringLiteral("Start one of your bots to add a workspace source."),
                TextRole::bodySmall, card, "settings-source-no-bot", Role::muted));
    }
    form->addWidget(settings_views::field(
        QStringLiteral("settings-source-path"), state.sourcePath(), QStringLiteral("Folder path"),
        FieldOptions{.helper = QStringLiteral("Leave blank to index the root folder and its "
                                              "children."),
                     .hint = QStringLiteral("Root folder"),
                     .enabled = !busy},
        card));
    QPushButton *start = settings_views::button(QStringLiteral("Start indexing"), true, card,
                                                QStringLiteral("settings-create-folder-source"));
    // Evaluated while the form is built. It stays right because the same answer is part of the
    // form's signature.
    start->setEnabled(state.canStartIndexing());
    QObject::connect(start, &QPushButton::clicked, start, [self] {
        if (self)
            settings_views::startChange(self->createFolderSource());
    });
    QPushButton *cancel = settings_views::button(QStringLiteral("Cancel"), false, card,
                                                 QStringLiteral("settings-cancel-folder-source"));
    cancel->setEnabled(!busy);
    QObject::connect(cancel, &QPushButton::clicked, cancel, [self] {
        if (self)
            self->cancelSourceForm();
    });
    auto *row = new QHBoxLayout;
    row->setSpacing(settings_views::kButtonGap);
    row->addWidget(start);
    row->addWidget(cancel);
    row->addStretch(1);
    form->addLayout(row);
    column->addWidget(card);
}

// Holds a card whose texts change in place. The card's layout asks this holder, which has no
// layout, for a new layout whenever a text of the card changes; the holder passes the request on
// only when the card needs another height at the width it has (or another least size), so a poll
// that rewrites the statuses repaints them where they are instead of laying the whole page out
// again.
class CardHolder : public QWidget {
public:
    CardHolder(QWidget *card, QWidget *parent) : QWidget(parent), m_card(card)
    {
        // The holder becomes the card's Qt parent and so deletes it. It takes over the card's size
        // policy so that the outer layout treats the holder as it would treat the card.
        card->setParent(this);
        setSizePolicy(card->sizePolicy());
        // Remembered from the start, so that the first layout request already has something to be
        // compared with.
        m_least = card->minimumSizeHint();
    }

    // The four size questions are passed straight to the card, since the holder has no layout or
    // content to answer them from.
    QSize sizeHint() const override { return m_card->sizeHint(); }
    QSize minimumSizeHint() const override { return m_card->minimumSizeHint(); }
    bool hasHeightForWidth() const override { return m_card->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return m_card->heightForWidth(width); }

protected:
    bool event(QEvent *event) override
    {
        // The base class still gets the event; follow only decides whether the outer layout has to
        // hear of it.
        if (event->type() == QEvent::LayoutRequest)
            follow();
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // With no layout in the holder, nothing else gives the card its size.
        m_card->setGeometry(rect());
    }

private:
    void follow()
    {
        // At the current width, a card that wants 140 pixels in a holder 140 high needs nothing;
        // if a longer text wraps and it wants 158, the page's layout is told. The least size is
        // compared separately because it can change, in width for instance, while the wanted
        // height stays the same.
        const QSize least = m_card->minimumSizeHint();
        const int wanted =
            hasHeightForWidth() ? heightForWidth(width()) : m_card->sizeHint().height();
        if (wanted == height() && least == m_least)
            return;
        // Stored before the notification, so that a repeated request with the same sizes compares
        // against the new value.
        m_least = least;
        updateGeometry();
    }

    QWidget *m_card;
    QSize m_least;
};

void showText(QWidget *card, const QString &key, const QString &text)
{
    // A card drawn without this line has no such label, and then nothing happens; adding a line
    // takes a new card.
    if (auto *label = card->findChild<QLabel *>(key))
        label->setText(text);
}

QString detailsKey(const KnowledgeSourceReference &source)
{
    // This name and the two below are set by sourceCard and looked up by refreshCard. Both must
    // use these functions, or a refresh would silently miss its label.
    return QStringLiteral("knowledge-details-") + source.id;
}

QString errorKey(const KnowledgeSourceReference &source)
{
    return QStringLiteral("knowledge-error-") + source.id;
}

QString datesKey(const KnowledgeSourceReference &source)
{
    return QStringLiteral("knowledge-dates-") + source.id;
}

QString sourceError(const KnowledgeSourceReference &source)
{
    // An empty string means that there is no error. Building, refreshing and the signature all
    // test for that.
    return source.errorCode && !source.errorCode->isEmpty()
               ? knowledge_texts::friendlySourceError(*source.errorCode)
               : QString();
}

QString datesLine(const KnowledgeSourceReference &source)
{
    // With neither date there is no line at all. With only a scan on 5 March 2024 it reads "Last
    // scan 03/05/2024 · Last indexed —".
    if (!source.lastScanAt && !source.lastIndexedAt)
        return {};
    return QStringLiteral("Last scan ") + knowledge_texts::date(source.lastScanAt) +
           QStringLiteral(" · Last indexed ") + knowledge_texts::date(source.lastIndexedAt);
}

// What a source's card is made of: its name and place, and whether it has an error and dates
// lines. The status, counts, dates, error and switch change in place (refreshCard), so a poll
// that rewrites every status keeps every card.
QString cardSignature(const State &state, const KnowledgeSourceReference &source)
{
    // The last two entries are "0" or "1". When a source gets its first error the flag turns from
    // 0 to 1 and the card must be built anew, as the old one has no error label to fill. A change
    // from one error to another keeps the flag and is only a new text.
    return account_pages::signature(
        {source.name, knowledge_texts::kindAndLocation(source, state.inputs().runningBots),
         QString::number(!sourceError(source).isEmpty()),
         QString::number(source.lastScanAt || source.lastIndexedAt)});
}

// Brings a card's changing texts and its switch (also one whose change was refused) to `source`.
void refreshCard(QWidget *card, const KnowledgeSourceReference &source)
{
    // The switch is wired to clicked, which setChecked does not emit, so setting it here does not
    // start another change.
    if (auto *toggle =
            card->findChild<QCheckBox *>(QStringLiteral("knowledge-enabled-") + source.id))
        toggle->setChecked(source.enabled);
    showText(card, detailsKey(source), knowledge_texts::details(source));
    if (const QString error = sourceError(source); !error.isEmpty())
        showText(card, errorKey(source), error);
    if (const QString dates = datesLine(source); !dates.isEmpty())
        showText(card, datesKey(source), dates);
}

// The source as the page holds it now: a card outlives the changes that only rewrite its texts.
// One gone since the card was drawn is acted on as drawn.
KnowledgeSourceReference heldSource(const State &state, const KnowledgeSourceReference &drawn)
{
    // Matched by id, since the other fields may have changed after the card was drawn.
    for (const KnowledgeSourceReference &source : state.knowledgeSources())
        if (source.id == drawn.id)
            return source;
    return drawn;
}

QLabel *textLine(const QString &text, Role color, const QString &key, QWidget *card)
{
    // The label is created without a key and named afterwards, because these keys are put together
    // from the source's id at run time.
    QLabel *line = design::textLabel(text, TextRole::bodySmall, card, nullptr, color);
    line->setObjectName(key);
    return line;
}

// Its controls are off while a change runs, in place (a busy change keeps the cards).
QWidget *sourceCard(State &state, const KnowledgeSourceReference &source, QWidget *parent)
{
    // The click handlers below keep this guarded pointer and their own copy of the source, since
    // the reference passed in need not last as long as the card.
    const QPointer<State> self(&state);
    QBoxLayout *column = nullptr;
    QWidget *card = settings_views::settingsCard(parent, &column,
                                                 QStringLiteral("knowledge-source-") + source.id);
    card->setAccessibleName(source.name);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *icon = new QLabel(card);
    icon->setPixmap(design::icon(u"folder", design::color(Role::accent), design::metrics::iconSize)
                        .pixmap(design::metrics::iconSize, design::metrics::iconSize));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(design::textLabel(source.name, TextRole::titleSmall, card));
    texts->addWidget(design::textLabel(
        knowledge_texts::kindAndLocation(source, state.inputs().runningBots), TextRole::bodySmall,
        card, nullptr, Role::muted));
    row->addLayout(texts, 1);
    auto *toggle = new QCheckBox(card);
    toggle->setObjectName(QStringLiteral("knowledge-enabled-") + source.id);
    toggle->setAccessibleName(source.name);
    toggle->setChecked(source.enabled);
    account_pages::enableUnlessBusy(toggle, true);
    // The box has already flipped when this runs, and `on` is its new value. If the change does
    // not go through, refreshCard sets the box back to the value the page holds.
    QObject::connect(toggle, &QCheckBox::clicked, toggle, [self, source](bool on) {
        if (self)
            settings_views::startChange(self->changeSourceEnabled(heldSource(*self, source), on));
    });
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    column->addLayout(row);
    column->addWidget(
        textLine(knowledge_texts::details(source), Role::muted, detailsKey(source), card));
    // The error and dates labels exist only when there is something to say. The conditions must
    // match the flags in cardSignature, or a refresh would look for labels that were not created.
    if (const QString error = sourceError(source); !error.isEmpty())
        column->addWidget(textLine(error, Role::accent, errorKey(source), card));
    if (const QString dates = datesLine(source); !dates.isEmpty())
        column->addWidget(textLine(dates, Role::muted, datesKey(source), card));
    QPushButton *reindex =
        settings_views::button(QStringLiteral("Reindex"), false, card,
                               QStringLiteral("knowledge-reindex-") + source.id,
                               QStringLiteral("refresh"));
    reindex->setAccessibleName(QStringLiteral("Reindex ") + source.name);
    account_pages::enableUnlessBusy(reindex, true);
    // heldSource is resolved at the click, so the action gets the source as last loaded and not as
    // first drawn.
    QObject::connect(reindex, &QPushButton::clicked, reindex, [self, source] {
        if (self)
            settings_views::startChange(self->reindexSource(heldSource(*self, source)));
    });
    QPushButton *remove = settings_views::button(QStringLiteral("Remove"), false, card,
                                                 QStringLiteral("knowledge-remove-") + source.id,
                                                 QStringLiteral("delete"));
    design::setVariant(remove, design::Variant::textButton);
    remove->setStyleSheet(QStringLiteral("color: %1;").arg(design::color(Role::accent).name()));
    remove->setAccessibleName(QStringLiteral("Remove ") + source.name);
    account_pages::enableUnlessBusy(remove, true);
    QObject::connect(remove, &QPushButton::clicked, remove, [self, source] {
        if (self)
            settings_views::startChange(self->removeSource(heldSource(*self, source)));
    });
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(settings_views::kButtonGap);
    buttons->addWidget(reindex);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return card;
}

} // namespace

namespace account_settings_bodies {

void knowledge(AccountSettingsPageState &state, account_pages::PageParts &parts)
{
    using account_pages::signature;
    // The builders below capture this function's locals by reference, so they may run only while
    // this call lasts.
    const QList<KnowledgeSourceReference> &sources = state.knowledgeSources();
    const bool formOpen = state.sourceFormOpen();
    const QString busy = QString::number(state.busy());
    const QString count = QString::number(sources.size());
    // The signature lists what the heading shows or depends on: the count in its title, whether
    // the button is present, and whether a running change disables it.
    parts.add(QStringLiteral("knowledge-heading"), signature({count, QString::number(formOpen), busy}),
              [&](QVBoxLayout *column, QWidget *part) {
                  // The open form takes the place of the button. From here, opening the form also
                  // clears a showing error.
                  QPushButton *add =
                      formOpen ? nullptr
                               : addFolderButton(state, false, true,
                                                 QStringLiteral("settings-add-folder-source"),
                                                 part);
                  column->addWidget(settings_views::sectionHeading(
                      QStringLiteral("Knowledge sources (") + count + QLatin1Char('/') +
                          QString::number(State::kMaxKnowledgeSources) + QLatin1Char(')'),
                      QStringLiteral("Index only the files and folders you choose."), add, part));
              });
    if (formOpen) {
        // Ids and names both go into the signature, so a renamed bot renews the drop-down as well.
        // They are joined with a control character that is unlikely in a name, which keeps
        // neighbouring entries apart.
        QStringList bots;
        for (const BotPtr &bot : state.inputs().runningBots)
            bots << bot->id << bot->name;
        parts.add(QStringLiteral("knowledge-form"),
                  signature({busy, state.sourceScope(), state.sourceBotId().value_or(QString()),
                             bots.join(QChar(0x1e)), QString::number(state.canStartIndexing())}),
                  [&](QVBoxLayout *column, QWidget *part) { sourceForm(state, column, part); });
    }
    // Shown only while the form is closed, so the invitation to add a folder does not sit beside
    // the form. Its button leaves a showing error in place, unlike the one in the heading.
    if (sources.isEmpty() && !formOpen)
        parts.add(QStringLiteral("knowledge-empty"), busy, [&](QVBoxLayout *column, QWidget *part) {
            column->addWidget(settings_views::emptyCard(
                QStringLiteral("menu_book"), QStringLiteral("Give your bots a reference library"),
                QStringLiteral("Add a folder source here, or add individual files from Files. "
                               "Nothing is indexed until you opt in."),
                addFolderButton(state, true, false, QStringLiteral("settings-empty-add-folder"),
                                nullptr),
                part));
        });
    for (const KnowledgeSourceReference &source : sources)
        parts.add(
            QStringLiteral("knowledge-card-") + source.id, cardSignature(state, source),
            [&](QVBoxLayout *column, QWidget *part) {
                // The card is wrapped so that later text changes do not lay out the whole page.
                // The refresh function below still finds the labels, because findChild also
                // searches nested children.
                column->addWidget(new CardHolder(sourceCard(state, source, part), part));
            },
            [&](QWidget *part) { refreshCard(part, source); });
}

} // namespace account_settings_bodies
} // namespace orvo
