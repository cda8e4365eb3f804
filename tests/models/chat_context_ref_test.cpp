/*
 * Checks the reference that says what a chat message is about: the computer or a file. Writing and
 * reading follow different rules. Writing cleans the name and silently drops a scope or path that
 * is not valid, while reading refuses the whole object for the same faults. The path rules are
 * tested first on their own, because both directions depend on them.
 */
#include "core/json.h"
#include "models/chat_context_ref.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::compact;
using test::parsed;

TEST(ChatContextPath, FollowsEveryRule)
{
    struct Case {
        QString path;
        bool valid;
    };
    // The rules work on segments as well as characters: an empty, "." or ".." segment is refused
    // wherever it stands, yet ".hidden" passes because only the whole segment counts. Control
    // characters, bidirectional controls and lone surrogates are refused, while a complete
    // surrogate pair such as the emoji is fine. The length limit is 1024 units, inclusive.
    const Case cases[] = {
        {QStringLiteral("docs/plan.md"), true},
        {QStringLiteral("a"), true},
        {QStringLiteral(".hidden/x"), true},
        {QStringLiteral("notes/😀.txt"), true},
        {QString(1024, QLatin1Char('a')), true},
        {QString(1025, QLatin1Char('a')), false},
        {QString(), false},
        {QStringLiteral("/etc/passwd"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("a/./b"), false},
        {QStringLiteral("a/../b"), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a//b"), false},
        {QStringLiteral("a/"), false},
        {QStringLiteral("a\tb"), false},
        {QStringLiteral("a\u0085b"), false},
        {QStringLiteral("a\u202Eb"), false},
        {QStringLiteral("a\u2066b"), false},
        {QStringLiteral("a") + QChar(0xD800), false},
        {QChar(0xDC00) + QStringLiteral("a"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isValidChatContextPath(c.path), c.valid) << c.path.toStdString();
    // The JSON overload answers false for a value that is not a string and does not throw.
    EXPECT_FALSE(isValidChatContextPath(Json(5)));
    EXPECT_TRUE(isValidChatContextPath(Json("a/b")));
}

TEST(ChatContextRef, SafeNameAndLabel)
{
    struct Case {
        std::optional<QString> name;
        QString safe;
    };
    // Control and direction characters are removed before the ends are trimmed. In the first case
    // the spaces on both sides of the removed characters join up and go together; trimming first
    // would leave a space before "report.pdf". A name with nothing left becomes "file".
    const Case cases[] = {
        {QStringLiteral(" \u0001\u200E report.pdf \t"), QStringLiteral("report.pdf")},
        {QStringLiteral("\u0001 \u0002  "), QStringLiteral("file")},
        {std::nullopt, QStringLiteral("file")},
        {QStringLiteral("re\u202Eport"), QStringLiteral("report")},
        {QString(256, QLatin1Char('n')), QString(255, QLatin1Char('n'))},
        // The 255th unit opens a surrogate pair: 254 units remain, trailing space trimmed.
        {QString(253, QLatin1Char('n')) + QStringLiteral(" 😀") + QString(45, QLatin1Char('z')),
         QString(253, QLatin1Char('n'))},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChatContextRef::file(c.name.value_or(QString())).safeName(), c.safe);
    // The table passes a null string for a missing name, so the truly absent optional needs a
    // reference built by hand.
    const ChatContextRef nameless{ChatContextKind::file, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(nameless.safeName(), QStringLiteral("file"));

    EXPECT_EQ(ChatContextRef::computer().label(), QStringLiteral("While watching your computer"));
    // The label uses the cleaned name, so a name of one control character and a space still gives
    // readable text.
    EXPECT_EQ(ChatContextRef::file(QStringLiteral("\u0007 ")).label(),
              QStringLiteral("About: file"));
}

TEST(ChatContextRef, WritesOnlyValidScopeAndPath)
{
    struct Case {
        ChatContextRef context;
        std::string json;
    };
    // A path depends on its scope. A bad path such as "docs/" loses only the path, but an unknown
    // scope, here just a capital letter away from a valid one, takes a valid path with it. The
    // name is written trimmed.
    const Case cases[] = {
        {ChatContextRef::computer(), R"({"kind":"computer"})"},
        {ChatContextRef::file(QStringLiteral(" a.txt ")), R"({"kind":"file","name":"a.txt"})"},
        {ChatContextRef::file(QStringLiteral("a"), QStringLiteral("workspace"),
                              QStringLiteral("docs/a")),
         R"({"kind":"file","name":"a","scope":"workspace","path":"docs/a"})"},
        {ChatContextRef::file(QStringLiteral("a"), QStringLiteral("shared"), std::nullopt),
         R"({"kind":"file","name":"a","scope":"shared"})"},
        {ChatContextRef::file(QStringLiteral("a"), QStringLiteral("workspace"),
                              QStringLiteral("docs/")),
         R"({"kind":"file","name":"a","scope":"workspace"})"},
        {ChatContextRef::file(QStringLiteral("a"), QStringLiteral("Workspace"),
                              QStringLiteral("docs/a")),
         R"({"kind":"file","name":"a"})"},
        {ChatContextRef::file(QStringLiteral("a"), std::nullopt, QStringLiteral("docs/a")),
         R"({"kind":"file","name":"a"})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compact(c.context.toJson()), c.json);
}

TEST(ChatContextRef, ReadsOnlyExactlyValidForms)
{
    const auto full = ChatContextRef::fromJson(
        parsed(R"({"kind":"file","name":"a","scope":"shared","path":"x/y"})"));
    // An empty optional never equals a value, so this also proves that the read succeeded.
    EXPECT_EQ(full, ChatContextRef::file(QStringLiteral("a"), QStringLiteral("shared"),
                                         QStringLiteral("x/y")));
    EXPECT_EQ(ChatContextRef::fromJson(parsed(R"({"kind":"computer"})")),
              ChatContextRef::computer());
    // Null scope and path count as absent, and the name keeps its outer spaces on reading;
    // trimming happens only when the name is used or written.
    EXPECT_EQ(ChatContextRef::fromJson(
                  parsed(R"({"kind":"file","name":" a ","scope":null,"path":null})")),
              ChatContextRef::file(QStringLiteral(" a ")));

    // Unknown keys are refused even when their value is null, as "extra" shows. A path without a
    // scope and an unknown scope are refused here, although toJson would merely leave them out.
    // The name must be present, not empty, free of control characters and at most 255 units long.
    const Json rejected[] = {
        parsed(R"({"kind":"computer","name":"x"})"),
        parsed(R"({"kind":"computer","extra":null})"),
        parsed(R"({"kind":"file","name":"a","size":1})"),
        parsed(R"({"kind":"file","name":"a","path":"x/y"})"),
        parsed(R"({"kind":"file","name":"a","scope":"home"})"),
        parsed(R"({"kind":"file","name":"a","scope":"shared","path":"/x"})"),
        parsed(R"({"kind":"file","name":"a","scope":"shared","path":5})"),
        parsed(R"({"kind":"file","name":""})"),
        parsed(R"({"kind":"file"})"),
        parsed(R"({"kind":"file","name":"a\tb"})"),
        Json{{"kind", "file"}, {"name", std::string(256, 'n')}},
        parsed(R"({"kind":"screen"})"),
        parsed(R"(["computer"])"),
        Json("computer"),
    };
    for (const auto &value : rejected)
        EXPECT_FALSE(ChatContextRef::fromJson(value)) << value.dump();
    // The accepting side of the name limit: 255 units pass where 256 were refused above.
    EXPECT_TRUE(ChatContextRef::fromJson(Json{{"kind", "file"}, {"name", std::string(255, 'n')}}));
}

TEST(ChatContextRef, EqualityComparesEveryField)
{
    EXPECT_EQ(ChatContextRef::file(QStringLiteral("a")), ChatContextRef::file(QStringLiteral("a")));
    EXPECT_NE(ChatContextRef::file(QStringLiteral("a")),
              ChatContextRef::file(QStringLiteral("a"), QStringLiteral("shared")));
    EXPECT_NE(
        ChatContextRef::file(QStringLiteral("a"), QStringLiteral("shared"), QStringLiteral("p")),
        ChatContextRef::file(QStringLiteral("a"), QStringLiteral("shared"), QStringLiteral("q")));
    // A file whose name is empty is still not the computer.
    EXPECT_NE(ChatContextRef::computer(), ChatContextRef::file(QString()));
}

} // namespace
} // namespace orvo
