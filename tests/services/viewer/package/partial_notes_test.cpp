/*
 * Checks how notes about partly shown content are collected and joined into one text. A count is
 * stored under its noun and a free sentence stands beside it, and note() renders the entries in
 * the order they first came in, with "; " between them. add keeps a count that is already there,
 * while setCount replaces it.
 */
#include "services/viewer/package/partial_notes.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(PartialNotes, FirstCountPerNounWinsAndSentencesJoinInOrder)
{
    PartialNotes notes;
    EXPECT_EQ(notes.note(), std::nullopt);
    EXPECT_EQ(notes.add(20000, QStringLiteral("paragraphs")), 20000);
    // The return value is the count in force, so the caller gets 20000 back and not its own 5.
    EXPECT_EQ(notes.add(5, QStringLiteral("paragraphs")), 20000);
    EXPECT_EQ(notes.note(), u"Showing the first 20,000 paragraphs");
    // -1 tells the caller that no count is stored under this text.
    EXPECT_EQ(notes.addMessage(QStringLiteral("Some footnotes are not shown")), -1);
    EXPECT_EQ(notes.addMessage(QStringLiteral("Some footnotes are not shown")), -1);
    EXPECT_EQ(notes.add(1234567, QStringLiteral("rows")), 1234567);
    EXPECT_EQ(notes.note(), u"Showing the first 20,000 paragraphs; Some footnotes are not shown; "
                            u"Showing the first 1,234,567 rows");
}

TEST(PartialNotes, SentenceAfterSameNounKeepsTheCount)
{
    PartialNotes notes;
    notes.add(3, QStringLiteral("slides"));
    // The sentence equals a noun that already has a count, so that entry stands and its 3 comes
    // back.
    EXPECT_EQ(notes.addMessage(QStringLiteral("slides")), 3);
    EXPECT_EQ(notes.note(), u"Showing the first 3 slides");
}

TEST(PartialNotes, ACountSetLaterKeepsItsPlace)
{
    PartialNotes notes;
    notes.setCount(300, QStringLiteral("slides"));
    notes.addMessage(QStringLiteral("Some images are not shown"));
    // Only the number changes: 120 replaces 300 in first place, ahead of the sentence added in
    // between.
    notes.setCount(120, QStringLiteral("slides"));
    notes.setCount(7, QStringLiteral("rows"));
    EXPECT_EQ(notes.note(), u"Showing the first 120 slides; Some images are not shown; "
                            u"Showing the first 7 rows");
}

} // namespace
} // namespace orvo
