/*
 * Checks the functions behind a floating chat panel: its box size and insets, the key and JSON
 * record of a draft, the messages its history shows, and the wording of attachment and reply
 * lines. Expected results are written out as exact numbers and strings. The size test passes its
 * computed size on to the inset function, and the draft test sends a record back through the
 * reader, so a change to one half of either pair shows up here.
 */
#include "ui/floating_chat/floating_chat_rules.h"

#include "core/json.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace floating_chat;

TEST(FloatingChatRules, TheBoxFitsTheSurfaceAndKeepsItsInsets)
{
    // The open box wants 340x460 but gives way to the surface less 16, so 300x300 yields 284x284.
    // A width of 10 would give -6 and stops at 0. Insets run from 8 up to the surface less the box
    // and 8: in the first case 300 - 284 - 8 = 8, so 40 and 90 both become 8. Where that limit
    // falls under 8, as in 10 - 0 - 8 = 2, the 8 wins. NaN also ends at 8.
    const struct {
        QSize viewport;
        bool minimised;
        double right, bottom;
        QSize size;
        QPointF insets;
    } cases[] = {
        {{300, 300}, false, 40, 90, {284, 284}, {8, 8}},
        {{10, 500}, false, 40, 16, {0, 460}, {8, 16}},
        {{1280, 800}, false, 16, 16, {340, 460}, {16, 16}},
        // The far limit: the surface width less the box and 8.
        {{1280, 800}, false, 5000, 1000, {340, 460}, {932, 332}},
        {{1280, 800}, true, 2, 2, {52, 52}, {8, 8}},
        {{1280, 800}, false, std::nan(""), 20, {340, 460}, {8, 20}},
    };
    for (const auto &c : cases) {
        const QSize size = floatingChatBoxSize(c.viewport, c.minimised);
        EXPECT_EQ(size, c.size) << c.viewport.width() << "x" << c.viewport.height();
        FloatingChatPreference preference;
        preference.right = c.right;
        preference.bottom = c.bottom;
        EXPECT_EQ(floatingChatInsets(preference, c.viewport, size), c.insets)
            << c.viewport.width() << "x" << c.viewport.height();
    }
}

TEST(FloatingChatRules, DraftKeysNameBotSurfaceAndContext)
{
    // The key ends with the context as compact JSON, so field order counts: the same context
    // written in another order would be a different key.
    EXPECT_EQ(floatingDraftKey(QStringLiteral("nova"), FloatingChatSurface::computer,
                               ChatContextRef::computer()),
              QStringLiteral("floating:nova:computer:{\"kind\":\"computer\"}"));
    EXPECT_EQ(floatingDraftKey(QStringLiteral("nova"), FloatingChatSurface::file,
                               ChatContextRef::file(QStringLiteral("plan.md"),
                                                    QStringLiteral("workspace"),
                                                    QStringLiteral("docs/plan.md"))),
              QStringLiteral("floating:nova:file:{\"kind\":\"file\",\"name\":\"plan.md\","
                             "\"scope\":\"workspace\",\"path\":\"docs/plan.md\"}"));
}

TEST(FloatingChatRules, DraftRecordsHoldExactlyTextReplyAndContextFlag)
{
    // With neither text nor reply the record is null; a context flag of false is not enough to
    // make one.
    EXPECT_TRUE(floatingDraftRecord({QString(), std::nullopt, false}).is_null());
    const Json record = floatingDraftRecord({QStringLiteral(" hi "), std::nullopt, false});
    // Outer spaces in the text survive, and an absent reply is written as null rather than left
    // out.
    EXPECT_EQ(QString::fromUtf8(json::dumpCompact(record)),
              QStringLiteral("{\"text\":\" hi \",\"reply\":null,\"context_on\":false}"));

    ChatMessage reply;
    reply.id = QStringLiteral("m1");
    reply.role = MessageRole::assistant;
    reply.content = QStringLiteral("Done");
    // The text is empty here, so the reply alone has to carry the draft through the record and
    // back.
    const std::optional<FloatingDraft> back =
        readFloatingDraft(floatingDraftRecord({QString(), reply, true}));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->reply);
    EXPECT_EQ(back->reply->id, QStringLiteral("m1"));
    EXPECT_TRUE(back->contextOn);

    // Missing fields fall back to empty text and context on, and null reads as such a blank draft.
    // A wrong type for the text, or a reply object with a numeric id, makes the whole draft
    // unreadable, while a reply that is a bare string leaves it readable.
    const struct {
        const char *json;
        bool readable;
        const char *text;
        bool contextOn;
    } cases[] = {
        {"null", true, "", true},
        {"{\"text\":\"a\"}", true, "a", true},
        {"{\"text\":\"a\",\"context_on\":false}", true, "a", false},
        {"{\"text\":5}", false, "", true},
        {"{\"text\":\"a\",\"reply\":{\"id\":7}}", false, "", true},
        {"{\"text\":\"a\",\"reply\":\"m1\"}", true, "a", true},
    };
    for (const auto &c : cases) {
        const std::optional<FloatingDraft> draft = readFloatingDraft(Json::parse(c.json));
        EXPECT_EQ(draft.has_value(), c.readable) << c.json;
        if (draft) {
            EXPECT_EQ(draft->text, QString::fromUtf8(c.text)) << c.json;
            EXPECT_EQ(draft->contextOn, c.contextOn) << c.json;
        }
    }
}

TEST(FloatingChatRules, TheListLeavesOutPeerMessagesAndBareSystemLines)
{
    const auto message = [](const char *id, MessageRole role) {
        ChatMessage made;
        made.id = QString::fromLatin1(id);
        made.role = role;
        return made;
    };
    ChatMessage peer = message("peer", MessageRole::assistant);
    // The peer message has the same role as "a", which is kept, so only this id can be what
    // excludes it.
    peer.peerMessageId = QStringLiteral("pm-1");
    ChatMessage alert = message("alert", MessageRole::system);
    // An empty alert is enough to keep a system message; "line" has the same role but no alert,
    // and is dropped.
    alert.alert = OwnerAlert{};
    Conversation conversation;
    for (const ChatMessage &m : {message("u", MessageRole::user), peer,
                                 message("line", MessageRole::system), alert,
                                 message("a", MessageRole::assistant)})
        conversation.messages.append(std::make_shared<const ChatMessage>(m));
    QStringList ids;
    for (const ChatMessagePtr &m :
         floatingHistoryMessages(std::make_shared<const Conversation>(conversation)))
        ids.append(m->id);
    EXPECT_EQ(ids, (QStringList{"u", "alert", "a"}));
    // A null conversation gives an empty list.
    EXPECT_TRUE(floatingHistoryMessages(nullptr).isEmpty());

    EXPECT_EQ(floatingAttachmentLine(1), QStringLiteral("1 attachment"));
    EXPECT_EQ(floatingAttachmentLine(3), QStringLiteral("3 attachments"));
    ChatMessage long_ = message("r", MessageRole::user);
    // Runs of spaces, tabs and newlines collapse to one space and the ends are trimmed. The role
    // picks the name: "You" for the user, the passed name for the assistant.
    long_.content = QStringLiteral("  two\n\nlines\t here ");
    EXPECT_EQ(floatingReplyText(long_, QStringLiteral("Nova")),
              QStringLiteral("Replying to You: two lines here"));
    long_.role = MessageRole::assistant;
    EXPECT_EQ(floatingReplyText(long_, QStringLiteral("Nova")),
              QStringLiteral("Replying to Nova: two lines here"));
}

} // namespace
} // namespace orvo
