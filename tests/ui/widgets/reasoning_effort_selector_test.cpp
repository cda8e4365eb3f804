/*
 * Checks how reasoning efforts are ordered and labelled, and how the selector presents them. The
 * first tests call the plain functions; the view tests set inputs, find the note and the chooser
 * by object name and compare what they show. A selector shows one of the two: a sentence when
 * there is nothing to choose, otherwise a list whose first entry stands for the default.
 */
#include "ui/widgets/reasoning_effort_selector.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>

namespace orvo {
namespace {

// The order is a stable sort by rank. In the second case turbo and Low are both unknown, since the
// match is case-sensitive, so they tie with minimal and keep their given order, and high follows.
TEST(ReasoningEffortOrder, RanksKnownEffortsAndKeepsEverythingElse)
{
    struct Case {
        const char *name;
        QStringList given;
        QStringList ordered;
    };
    const Case cases[] = {
        {"by rank", {"max", "low", "xhigh"}, {"low", "xhigh", "max"}},
        {"unknown texts rank with minimal, stably",
         {"high", "turbo", "minimal", "Low"},
         {"turbo", "minimal", "Low", "high"}},
        {"duplicates stay", {"high", "low", "high"}, {"low", "high", "high"}},
        {"empty", {}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(orderedReasoningEfforts(c.given), c.ordered) << c.name;

    // The result is dropped here because the check is on the argument: ordering must leave the
    // caller's list as it was.
    const QStringList given{"max", "low"};
    orderedReasoningEfforts(given);
    EXPECT_EQ(given, (QStringList{"max", "low"}));
}

TEST(ReasoningEffortOrder, Labels)
{
    // The two lists are matched by index, so an entry added to one needs its partner in the other.
    // A text without a label of its own, such as turbo, comes back unchanged.
    const QStringList values{"minimal", "low", "medium", "high", "xhigh", "max", "turbo", ""};
    const QStringList labels{"Minimal",    "Low",     "Medium", "High",
                             "Extra high", "Maximum", "turbo",  ""};
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(reasoningEffortLabel(values[i]), labels[i]) << values[i].toStdString();
}

TEST(ReasoningEffortSelectorView, WhatItShows)
{
    struct Case {
        const char *name;
        QStringList efforts;
        bool verified;
        std::optional<QString> defaultEffort;
        QString value;
        QString note; // empty: the chooser is shown
        QStringList items;
        // Index in the chooser, where 0 is the default entry; the note cases never compare it.
        int current;
    };
    const QString inherit = kInheritReasoningEffort;
    // In the third case the efforts sort to low, xhigh, max behind the default entry, so xhigh is
    // at index 2. In the fourth, high is not offered and the choice falls back to index 0. The
    // first case has an effort to offer, yet being unverified wins and the note is shown.
    const Case cases[] = {
        {"not verified",
         {QStringLiteral("low")},
         false,
         std::nullopt,
         inherit,
         QStringLiteral("Reasoning effort support is not verified for this model. Orvo will send "
                        "no effort override."),
         {},
         -1},
        {"no efforts",
         {},
         true,
         std::nullopt,
         inherit,
         QStringLiteral("This model does not expose an adjustable reasoning effort."),
         {},
         -1},
        {"ordered, default in lower case",
         {QStringLiteral("max"), QStringLiteral("low"), QStringLiteral("xhigh")},
         true,
         QStringLiteral("xhigh"),
         QStringLiteral("xhigh"),
         QString(),
         {QStringLiteral("Use default · extra high"), QStringLiteral("Low"),
          QStringLiteral("Extra high"), QStringLiteral("Maximum")},
         2},
        {"value not offered",
         {QStringLiteral("low"), QStringLiteral("medium")},
         true,
         std::nullopt,
         QStringLiteral("high"),
         QString(),
         {QStringLiteral("Use default · no default"), QStringLiteral("Low"),
          QStringLiteral("Medium")},
         0},
    };
    for (const Case &c : cases) {
        ReasoningEffortSelector selector;
        ReasoningEffortSelectorInputs inputs;
        inputs.efforts = c.efforts;
        inputs.verified = c.verified;
        inputs.defaultEffort = c.defaultEffort;
        inputs.value = c.value;
        selector.setInputs(inputs);
        // A child of a hidden window is never visible, so the selector must be shown before the
        // visibility checks.
        selector.show();
        auto *note = selector.findChild<QLabel *>(QStringLiteral("reasoning-effort-note"));
        auto *chooser = selector.findChild<QComboBox *>(QStringLiteral("reasoning-effort-chooser"));
        EXPECT_EQ(note->isVisible(), !c.note.isEmpty()) << c.name;
        EXPECT_EQ(chooser->isVisible(), c.note.isEmpty()) << c.name;
        if (!c.note.isEmpty()) {
            EXPECT_EQ(note->text(), c.note) << c.name;
            continue;
        }
        QStringList items;
        for (int i = 0; i < chooser->count(); ++i)
            items.append(chooser->itemText(i));
        EXPECT_EQ(items, c.items) << c.name;
        EXPECT_EQ(chooser->currentIndex(), c.current) << c.name;
    }
    EXPECT_EQ(reasoningEffortLabel(QStringLiteral("turbo")), QStringLiteral("turbo"));
}

TEST(ReasoningEffortSelectorView, ReportsChoicesOnlyWhenEnabled)
{
    for (const bool enabled : {true, false}) {
        // Declared before the selector because the callback writes to it by reference.
        QStringList reported;
        ReasoningEffortSelector selector;
        // The fields are filled by position, so this list must follow the order in which the
        // struct declares them.
        selector.setInputs({{QStringLiteral("low"), QStringLiteral("high")},
                            true,
                            std::nullopt,
                            QStringLiteral("low"),
                            kInheritReasoningEffort,
                            enabled,
                            [&](const QString &value) { reported.append(value); }});
        auto *chooser = selector.findChild<QComboBox *>(QStringLiteral("reasoning-effort-chooser"));
        EXPECT_EQ(chooser->isEnabled(), enabled);
        // Emitting the signal directly gets past the disabled combo box, so the selector itself
        // has to drop the choice. Index 2 is high, after the default entry and low; index 0
        // reports the inherit value.
        emit chooser->activated(2);
        emit chooser->activated(0);
        const QStringList expected =
            enabled ? QStringList{QStringLiteral("high"), kInheritReasoningEffort} : QStringList{};
        EXPECT_EQ(reported, expected);
    }
}

} // namespace
} // namespace orvo
