#pragma once

namespace orvo {

class OrvoHomeState;
struct ChatDetailsCallbacks;

// The chat details' server callbacks of the account area. Arguments and answers are JSON objects
// in the server's own keys, each record as its toJson writes it (so its fromJson reads it back):
//   loadModelProfile {"bot_id"} → {"profiles": [...], "assignment": {...}}
//   assignModelProfile {"bot_id", "profile_id" (null for none), "reasoning_effort",
//       "reasoning_effort_specified"} → the assignment
//   loadTeachingSessions {"bot_id"} → {"sessions": [summary...]}
//   readTeachingSession {"session_id"} → {"session"}
//   removeTeachingStep {"session_id", "step_id"} → {"session"}
//   updateTeachingStepExplanation {"session_id", "step_id", "explanation"} → {"session"}
//   saveTeachingSkill {"session_id", "name", "instructions"} → {"skill"}
//   loadTeachingSkills {"bot_id"} → {"skills": [...]}
//   readTeachingSkill {"bot_id", "skill_id"} → {"skill"}
//   deleteTeachingSkill {"bot_id", "skill_id"} → {}
//   loadConnectors {} → {"connectors": [...]}
//   loadPeerActivity {"bot_id", optional "after_message_sequence" and "after_handoff_sequence"
//       (0 when absent)} → {"messages": page, "handoffs": page}, each page as the server sends it
// A call without a "bot_id" where one is needed fails with "Choose a teammate first.", a cursor
// that is not a whole number with "The peer activity cursor is invalid.", both without a request.
void bindDetailsAccountCallbacks(OrvoHomeState &home, ChatDetailsCallbacks &callbacks);

} // namespace orvo
