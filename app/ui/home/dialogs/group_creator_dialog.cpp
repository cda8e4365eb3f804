/*
 * Lets the user tick bots in a popup and answers with their ids, or nullopt when dismissed. A
 * click on a row or on its check box ends in the box's toggled signal, which calls toggle(); that
 * keeps m_chosen in order and enables the create button from two ids up. create() records the list
 * in m_result and closes, while reject() and the destructor record nullopt. The first recorded
 * result has to stand, since the destructor runs after every normal close too.
 */
#include "ui/home/dialogs/group_creator_dialog.h"

#include "ui/design/controls.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/home/dialogs/dialog_metrics.h"
#include "ui/widgets/bot_avatar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

namespace groupMetrics = dialogs::metrics;

// A whole row toggles its check box, as the row's tap does.
class GroupCreatorRow : public QWidget {
public:
    // The box is only borrowed: botRow() makes it a child of this row, so Qt deletes the two
    // together.
    GroupCreatorRow(QCheckBox *check, QWidget *parent) : QWidget(parent), m_check(check) {}

protected:
    // QLabel ignores mouse events, so clicks on a row's texts travel up to this handler. The check
    // box handles its own clicks, which keeps one click from toggling it twice.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Releasing outside the row does nothing, so a press can be called off by dragging away.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_check->toggle();
    }

private:
    QCheckBox *m_check;
};

// Builds one row with avatar, name over description, and the given check box at the right end. The
// box arrives already connected to the dialog and moves from its first parent into the row.
QWidget *botRow(const Bot &bot, QCheckBox *check, QWidget *parent)
{
    auto *row = new GroupCreatorRow(check, parent);
    row->setObjectName(QStringLiteral("group-creator-row-") + bot.id);
    row->setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(groupMetrics::rowPadding, groupMetrics::rowPadding,
                               groupMetrics::rowPadding, groupMetrics::rowPadding);
    layout->setSpacing(groupMetrics::rowSpacing);

    auto *avatar = new BotAvatar(row);
    avatar->setInputs({bot, groupMetrics::groupAvatarSize, false, false, false});
    layout->addWidget(avatar);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = new QLabel(bot.name, row);
    title->setObjectName(QStringLiteral("group-creator-name-") + bot.id);
    title->setTextFormat(Qt::PlainText);
    design::applyTextStyle(title, design::TextRole::dialogRowTitle);
    texts->addWidget(title);
    auto *subtitle = new QLabel(row);
    subtitle->setObjectName(QStringLiteral("group-creator-description-") + bot.id);
    subtitle->setTextFormat(Qt::PlainText);
    design::applyTextStyle(subtitle, design::TextRole::dialogRowSubtitle);
    // One line, cut with an ellipsis at the width the row leaves it.
    const int width = groupMetrics::groupCreatorWidth - groupMetrics::groupAvatarSize -
                      3 * groupMetrics::rowSpacing - 40;
    // The width comes to 370 - 32 - 3 * 10 - 40 = 268 pixels. The text style has to be applied
    // before this line, because the cut is measured with the label's current font.
    subtitle->setText(
        QFontMetrics(subtitle->font()).elidedText(bot.description, Qt::ElideRight, width));
    // Keeps the whole description within reach when the label shows only part of it.
    subtitle->setToolTip(design::plainToolTip(bot.description));
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);

    check->setParent(row);
    layout->addWidget(check);
    return row;
}

} // namespace

GroupCreatorDialog::GroupCreatorDialog(GroupCreatorInputs inputs, QWidget *parent)
    : QDialog(parent, Qt::Popup), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("group-creator-dialog"));
    setWindowTitle(QStringLiteral("Start a group chat"));
    setAccessibleName(QStringLiteral("Start a group chat"));
    design::setVariant(this, design::Variant::dialog);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(groupMetrics::padding, groupMetrics::padding, groupMetrics::padding,
                               groupMetrics::padding);
    layout->setSpacing(groupMetrics::gap);
    auto *content = new QWidget(this);
    content->setFixedWidth(groupMetrics::groupCreatorWidth);
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(groupMetrics::gap);

    auto *title = new QLabel(QStringLiteral("Start a group chat"), content);
    title->setObjectName(QStringLiteral("group-creator-title"));
    design::applyTextStyle(title, design::TextRole::dialogTitle);
    body->addWidget(title);
    auto *intro =
        new QLabel(QStringLiteral("Choose teammates for this room. You\u2019ll select the "
                                  "recipient for each message."),
                   content);
    intro->setObjectName(QStringLiteral("group-creator-text"));
    intro->setWordWrap(true);
    design::applyTextStyle(intro, design::TextRole::dialogText);
    body->addWidget(intro);

    auto *rows = new QVBoxLayout;
    rows->setSpacing(groupMetrics::rowGap);
    // The pointers are dereferenced without a test, so the list must hold no nulls.
    for (const BotPtr &bot : m_inputs.bots) {
        auto *check = new QCheckBox(content);
        check->setObjectName(QStringLiteral("group-creator-check-") + bot->id);
        check->setAccessibleName(bot->name);
        const QString id = bot->id;
        // Nothing toggles a box while the constructor runs, so toggle() first runs after m_create
        // is set further down. The id is captured by value because the loop variable does not last
        // until a click.
        connect(check, &QCheckBox::toggled, this, [this, id](bool on) { toggle(id, on); });
        m_checks.insert(id, check);
        rows->addWidget(botRow(*bot, check, content));
    }
    body->addLayout(rows);

    // With no bots or just one, m_chosen can never reach two ids and the create button stays
    // disabled; the note tells the user why.
    if (m_inputs.bots.size() < 2) {
        auto *note =
            new QLabel(QStringLiteral("Add at least two teammates to start a group."), content);
        note->setObjectName(QStringLiteral("group-creator-note"));
        note->setWordWrap(true);
        design::applyTextStyle(note, design::TextRole::dialogNote);
        body->addWidget(note);
    }
    layout->addWidget(content);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("group-creator-cancel"));
    design::setVariant(cancel, design::Variant::textButton);
    connect(cancel, &QPushButton::clicked, this, &GroupCreatorDialog::reject);
    buttons->addWidget(cancel);
    m_create = new QPushButton(QStringLiteral("Create group"), this);
    m_create->setObjectName(QStringLiteral("group-creator-create"));
    design::setVariant(m_create, design::Variant::filledButton);
    // Nothing is ticked at the start, so the button begins disabled and only toggle() changes
    // that.
    m_create->setEnabled(false);
    connect(m_create, &QPushButton::clicked, this, &GroupCreatorDialog::create);
    buttons->addWidget(m_create);
    layout->addLayout(buttons);
}

GroupCreatorDialog::~GroupCreatorDialog()
{
    m_result.complete(std::nullopt);
}

// Removing the id first keeps it in the list at most once and puts a bot ticked again at the end.
// Ticking A, B, then unticking and ticking A gives B, A. The button follows the new count:
// unticking one of two disables it again.
void GroupCreatorDialog::toggle(const QString &botId, bool on)
{
    m_chosen.removeAll(botId);
    if (on)
        m_chosen.append(botId);
    m_create->setEnabled(m_chosen.size() >= 2);
}

void GroupCreatorDialog::create()
{
    // Repeats the button's condition, so a result never holds fewer than two ids, however this is
    // called.
    if (m_chosen.size() < 2)
        return;
    // Must come before accept(), because the deletion that follows closing records nullopt.
    m_result.complete(m_chosen);
    accept();
}

// A click outside the popup closes it, and QDialog turns that close into a call to reject(), so it
// ends here just like "Cancel".
void GroupCreatorDialog::reject()
{
    m_result.complete(std::nullopt);
    QDialog::reject();
}

QCoro::Task<std::optional<QStringList>> showGroupCreator(QWidget *parent, QList<BotPtr> bots)
{
    QPointer<GroupCreatorDialog> dialog =
        new GroupCreatorDialog(GroupCreatorInputs{std::move(bots)}, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    co_return co_await dialog->result();
}

} // namespace orvo
