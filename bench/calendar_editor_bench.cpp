// The event editor, each figure beside a baseline of the same run: the zone picker's list
// filtered on a keystroke beside a plain substring pass over the same names; 200 edits 100 ms
// apart on the manual clock (the saves they make, the model's work per edit) beside taking 200
// drafts; the card refreshed after each edit beside building the card once; one keystroke in an
// invitees field of 200 invitees with its suggestions arriving, beside a keystroke in a bare field.
// Goals: filtering <= 2 ms; <= 0.2 ms of model work per edit; a card refresh <= 4 ms with its
// widgets and focus kept; the keystroke with suggestions <= 4 ms of UI time.
#include "qt_benchmark_main.h"

#include "core/clock.h"
#include "services/calendar/calendar_time_zones.h"
#include "ui/widgets/calendar/calendar_event_card.h"
#include "ui/widgets/calendar/calendar_event_editor.h"
#include "ui/widgets/calendar/calendar_invitees_field.h"
#include "ui/widgets/calendar/calendar_time_zone_row.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QKeyEvent>

namespace orvo {
namespace {

// The key press and release of one typed "a".
void typeA(QWidget *target)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

AccountCalendarEvent benchEvent()
{
    AccountCalendarEvent e;
    e.id = QStringLiteral("e1");
    e.connectionId = QStringLiteral("c1");
    e.calendarId = QStringLiteral("work");
    e.title = QStringLiteral("Planning");
    e.start = QStringLiteral("2026-03-10T09:00:00Z");
    e.end = QStringLiteral("2026-03-10T10:30:00Z");
    e.timeZone = QStringLiteral("UTC");
    e.alerts = QList<int>{10};
    return e;
}

QCoro::Task<void> savedAtOnce(AccountCalendarEvent, CalendarEventDraft)
{
    co_return;
}

CalendarEventEditorInputs benchInputs(int *saves)
{
    CalendarEventEditorInputs in;
    in.event = benchEvent();
    in.onSave = [saves](AccountCalendarEvent e, CalendarEventDraft d) {
        ++*saves;
        return savedAtOnce(std::move(e), std::move(d));
    };
    return in;
}

void BM_ZonePickerFilter(benchmark::State &state)
{
    CalendarTimeZoneListModel model(std::nullopt, {QStringLiteral("Europe/Berlin")});
    const QString queries[] = {QStringLiteral("n"), QStringLiteral("ne"), QStringLiteral("new"),
                               QStringLiteral("new y")};
    int i = 0;
    for (auto _ : state) {
        model.setQuery(queries[i++ % 4]);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_ZonePickerFilter)->Unit(benchmark::kMicrosecond);

void BM_ZoneBaselineSubstringPass(benchmark::State &state)
{
    const QStringList all = CalendarTimeZones::all();
    const QString queries[] = {QStringLiteral("n"), QStringLiteral("ne"), QStringLiteral("new"),
                               QStringLiteral("new y")};
    int i = 0;
    for (auto _ : state) {
        const QString &query = queries[i++ % 4];
        int found = 0;
        for (const QString &zone : all)
            found += zone.contains(query, Qt::CaseInsensitive) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ZoneBaselineSubstringPass)->Unit(benchmark::kMicrosecond);

void BM_EditorTwoHundredEdits(benchmark::State &state)
{
    int saves = 0;
    for (auto _ : state) {
        ManualClock clock;
        saves = 0;
        CalendarEventEditor editor(clock, benchInputs(&saves));
        for (int edit = 0; edit < 200; ++edit) {
            editor.setTravel(edit % 2 ? 15 : 30);
            clock.advance(100);
        }
        clock.advance(250);
        QCoreApplication::processEvents();
    }
    // Every edit came before the last one's wait ended, so one save carries them all.
    state.counters["saves"] = saves;
}
BENCHMARK(BM_EditorTwoHundredEdits)->Unit(benchmark::kMillisecond);

void BM_EditorBaselineTwoHundredDrafts(benchmark::State &state)
{
    ManualClock clock;
    int saves = 0;
    CalendarEventEditor editor(clock, benchInputs(&saves));
    for (auto _ : state) {
        for (int draft = 0; draft < 200; ++draft)
            benchmark::DoNotOptimize(editor.saveDraft());
    }
}
BENCHMARK(BM_EditorBaselineTwoHundredDrafts)->Unit(benchmark::kMillisecond);

void BM_CardRefreshPerEdit(benchmark::State &state)
{
    ManualClock clock;
    int saves = 0;
    CalendarEventEditor editor(clock, benchInputs(&saves));
    CalendarEventCard card(&editor, {});
    card.show();
    auto *title = card.findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
    title->setFocus();
    QWidget *before = card.findChild<QWidget *>(QStringLiteral("calendar-travel-menu"));
    int edit = 0;
    for (auto _ : state) {
        editor.setTravel(edit++ % 2 ? 15 : 30);
        QCoreApplication::processEvents();
    }
    if (card.findChild<QWidget *>(QStringLiteral("calendar-travel-menu")) != before)
        state.SkipWithError("the card rebuilt its widgets");
}
BENCHMARK(BM_CardRefreshPerEdit)->Unit(benchmark::kMillisecond);

void BM_CardBaselineBuildOnce(benchmark::State &state)
{
    ManualClock clock;
    int saves = 0;
    CalendarEventEditor editor(clock, benchInputs(&saves));
    for (auto _ : state) {
        CalendarEventCard card(&editor, {});
        card.show();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_CardBaselineBuildOnce)->Unit(benchmark::kMillisecond);

QCoro::Task<QList<InviteeSuggestion>> suggestedAtOnce(QString query)
{
    QList<InviteeSuggestion> list;
    for (int i = 0; i < 10; ++i)
        list.append({query + QString::number(i) + QStringLiteral("@x.example"), QString()});
    co_return list;
}

void BM_InviteesKeystrokeWithSuggestions(benchmark::State &state)
{
    // In a column that ends in a stretch, as the card holds it.
    QWidget card;
    card.setFixedWidth(CalendarEventCard::kWidth);
    auto *column = new QVBoxLayout(&card);
    auto *fieldWidget = new CalendarInviteesField(&card);
    CalendarInviteesField &field = *fieldWidget;
    column->addWidget(fieldWidget);
    column->addStretch(1);
    card.resize(CalendarEventCard::kWidth, 12000);
    CalendarInviteesFieldInputs in;
    for (int i = 0; i < state.range(0); ++i) {
        CalendarInvitee invitee;
        invitee.email = QStringLiteral("person%1@x.example").arg(i);
        invitee.name = QStringLiteral("Person %1").arg(i);
        invitee.status = QStringLiteral("accepted");
        invitee.managed = i % 4 != 0;
        in.invitees.append(invitee);
    }
    in.suggestions = suggestedAtOnce;
    field.setInputs(in);
    card.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        typeA(field.field());
        QCoreApplication::processEvents();
        state.PauseTiming();
        field.field()->clear();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InviteesKeystrokeWithSuggestions)->Arg(200)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_InviteesBaselineBareKeystroke(benchmark::State &state)
{
    QLineEdit field;
    field.show();
    for (auto _ : state) {
        typeA(&field);
        QCoreApplication::processEvents();
        state.PauseTiming();
        field.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InviteesBaselineBareKeystroke)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace orvo

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
