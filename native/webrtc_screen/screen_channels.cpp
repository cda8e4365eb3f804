/*
 * Makes the two pre-agreed data channels of a remote screen connection on a webrtcbin element.
 */
#include "screen_channels.h"

namespace orvo::gst {

ScreenChannels createScreenChannels(GstElement *webrtc)
{
    GstStructure *ctlOptions = gst_structure_new("application/data-channel", "negotiated",
                                                 G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, 0,
                                                 "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
    GstStructure *ptrOptions = gst_structure_new(
        "application/data-channel", "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, 1,
        "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits", G_TYPE_INT, 0, nullptr);
    ScreenChannels channels;
    // The signal writes the new channel through its last argument; a pointer it does not set stays
    // null.
    g_signal_emit_by_name(webrtc, "create-data-channel", "ctl", ctlOptions, &channels.ctl);
    g_signal_emit_by_name(webrtc, "create-data-channel", "ptr", ptrOptions, &channels.ptr);
    gst::countDataChannel(channels.ctl);
    gst::countDataChannel(channels.ptr);
    // The signal does not take over the options, so they are freed here.
    gst_structure_free(ctlOptions);
    gst_structure_free(ptrOptions);
    return channels;
}

} // namespace orvo::gst
