// The signed-in demo home as assistive technology reads it: every control it can reach has a
// name, and each message row on screen reads the text it shows.
#include "demo_app_host.h"

#include "models/chat/chat_text.h"
#include "services/store/app_store.h"
#include "ui/chat/timeline/timeline_row_widget.h"
#include "ui/home/home_state.h"

#include <QAccessible>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kDemoAccessibilityPassword = QStringLiteral("demo-accessibility-password");

// Where an element sits, by the object names around it, for the failure message.
QString demoAccessiblePlace(QAccessibleInterface *node)
{
    QStringList names;
    for (QObject *object = node->object(); object; object = object->parent())
        names.prepend(object->objectName().isEmpty()
                          ? QString::fromLatin1(object->metaObject()->className())
                          : object->objectName());
    return QStringLiteral("%1 at %2 (tooltip \"%3\")")
        .arg(qAccessibleRoleString(node->role()), names.join(QLatin1Char('/')),
             node->text(QAccessible::Help));
}

// The shown elements of `node`'s tree that a user operates but that have no name.
void demoUnnamedElements(QAccessibleInterface *node, QStringList *unnamed, int depth = 0)
{
    if (!node || !node->isValid() || depth > 100 || node->state().invisible)
        return;
    static const QList<QAccessible::Role> operated = {
        QAccessible::PushButton,   QAccessible::CheckBox, QAccessible::RadioButton,
        QAccessible::EditableText, QAccessible::Slider,   QAccessible::ListItem,
        QAccessible::ComboBox,     QAccessible::SpinBox,  QAccessible::ButtonDropDown,
        QAccessible::ButtonMenu,   QAccessible::PageTab,  QAccessible::MenuItem,
    };
    if (operated.contains(node->role()) && node->text(QAccessible::Name).trimmed().isEmpty())
        unnamed->append(demoAccessiblePlace(node));
    for (int i = 0; i < node->childCount(); ++i)
        demoUnnamedElements(node->child(i), unnamed, depth + 1);
}

TEST(DemoAccessibility, EveryShownControlHasANameAndEveryMessageRowReadsItsText)
{
    test::DemoAppService service(kDemoAccessibilityPassword);
    test::DemoAppHost host;
    ASSERT_NO_FATAL_FAILURE(host.start());
    ASSERT_NO_FATAL_FAILURE(host.signIn(service.credentials));
    OrvoHomeState *state = host.home()->state();
    ASSERT_NO_FATAL_FAILURE(host.clickBotRow(QStringLiteral("nova")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            const ConversationPtr nova =
                state->inputs().store->conversationById(QStringLiteral("conv-nova"));
            return state->selection.selectedConversationId == QStringLiteral("conv-nova") &&
                   nova && nova->messages.size() >= 3 &&
                   host.visible(QStringLiteral("chat-composer-field")) != nullptr;
        },
        30000));
    test::demoAppSettle();

    QStringList unnamed;
    demoUnnamedElements(QAccessible::queryAccessibleInterface(&host.window), &unnamed);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QLatin1Char('\n')).toStdString();

    int rowsRead = 0;
    for (TimelineRowWidget *row : host.window.findChildren<TimelineRowWidget *>()) {
        if (!row->isVisible() || !row->message() || row->message()->content.isEmpty())
            continue;
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(row);
        ASSERT_TRUE(read);
        QString shown;
        for (const ChatContentSpan &span : chatContentSpans(row->message()->content))
            shown += span.text;
        EXPECT_FALSE(read->text(QAccessible::Name).isEmpty()) << row->messageId().toStdString();
        ASSERT_TRUE(read->textInterface()) << row->messageId().toStdString();
        EXPECT_TRUE(read->textInterface()
                        ->text(0, read->textInterface()->characterCount())
                        .contains(shown))
            << row->messageId().toStdString() << ": " << shown.toStdString();
        ++rowsRead;
    }
    EXPECT_GE(rowsRead, 3);
}

} // namespace
} // namespace orvo
