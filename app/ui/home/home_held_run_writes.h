#pragma once

#include "core/session_guard.h"
#include "models/chat_records.h"
#include "services/store/app_store.h"

#include <QString>

#include <vector>

namespace orvo {

// One upsert of the run-event interpreter held back within a slice of a page: a streamed reply
// or a progress line rewritten by event after event becomes one store change per slice instead
// of one per event.
struct HeldRunWrite {
    QString conversationId;
    ChatMessage message;
    UpsertMessageOptions options;
    SessionGuard guard;
};

namespace held_run_writes {

// Whether an upsert may wait for a later one of the same message: only where applying the two in
// turn gives what applying their merge once gives. Receipts (the merge keeps the higher of two
// present ones, but drops the stored one when the first copy has none), alerts and research
// cards (their merges look at what is stored), user messages (the first names a new chat) and
// marks that count an existing message again are written at once.
bool mayHold(const HeldRunWrite &write);

// Folds `later` into `held` when both are upserts of one message that may wait; false when
// `later` has to be written after `held` instead.
bool absorb(HeldRunWrite &held, const HeldRunWrite &later);

} // namespace held_run_writes
} // namespace orvo
