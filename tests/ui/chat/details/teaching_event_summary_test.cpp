/*
 * Runs teachingEventSummary over a table of JSON events, many of them malformed, and checks the
 * one line of text each gives. Any JSON value must yield some line, so wrong types and non-objects
 * are covered too.
 */
#include "ui/chat/details/teaching_event_summary.h"

#include "core/json.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(TeachingEventSummary, OneLinePerKindOfEvent)
{
    struct Case {
        const char *event;
        const char *summary;
    };
    // The pressed field counts only as a real boolean: the text true and the number 1 both read as
    // Released. A numeric key is written out, so 13 gives Pressed 13, while a numeric text is
    // dropped and leaves Typed with nothing after it. Unknown types, arrays and bare strings share
    // Desktop action.
    const Case cases[] = {
        {R"({"type":"text","text":"Fabrikam"})", "Typed: Fabrikam"},
        {R"({"type":"text","text":12})", "Typed: "},
        {R"({"type":"text"})", "Typed: "},
        {R"({"type":"key","pressed":true,"key":"Enter"})", "Pressed Enter"},
        {R"({"type":"key","pressed":false})", "Released key"},
        {R"({"type":"key","pressed":"true","key":"a"})", "Released a"},
        {R"({"type":"key","pressed":true,"key":13})", "Pressed 13"},
        {R"({"type":"pointer.button","pressed":true})", "Clicked mouse button"},
        {R"({"type":"pointer.button","pressed":1})", "Released mouse button"},
        {R"({"type":"pointer.move","x":3})", "Moved pointer"},
        {R"({"type":"pointer.wheel"})", "Scrolled page"},
        {R"({"type":"clipboard","text":"x"})", "Desktop action"},
        {R"({"type":7})", "Desktop action"},
        {R"({})", "Desktop action"},
        {R"([1,2])", "Desktop action"},
        {R"("text")", "Desktop action"},
    };
    for (const Case &c : cases) {
        const Json event = json::parse(QByteArray(c.event)).value();
        EXPECT_EQ(teachingEventSummary(event), QString::fromUtf8(c.summary)) << c.event;
    }
}

TEST(TeachingEventSummary, TypedTextIsShownWhole)
{
    // Long enough to expose any shortening: the summary must hold all 100000 characters after its
    // prefix.
    const QString typed(100000, QLatin1Char('x'));
    const Json event{{"type", "text"}, {"text", typed.toStdString()}};
    EXPECT_EQ(teachingEventSummary(event), QStringLiteral("Typed: ") + typed);
}

} // namespace
} // namespace orvo
