#include "services/voice/voice_call_controller.h"

namespace orvo {

QCoro::Task<> VoiceCallController::start(VoiceCallStart call)
{
    Q_UNUSED(call);
    co_return;
}

QCoro::Task<> VoiceCallController::end(bool endServerSession)
{
    Q_UNUSED(endServerSession);
    co_return;
}

} // namespace orvo
