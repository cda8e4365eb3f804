#pragma once

#include "gst_support.h"

namespace orvo::gst {

// "ctl" (negotiated id 0, ordered, reliable) and "ptr" (negotiated id 1, unordered, no
// retransmissions): agreed beforehand, so neither side announces them in-band. Null on failure.
struct ScreenChannels {
    GstWebRTCDataChannel *ctl = nullptr;
    GstWebRTCDataChannel *ptr = nullptr;
};
ScreenChannels createScreenChannels(GstElement *webrtc);

} // namespace orvo::gst
