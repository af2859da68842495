// asfpushdemux: a GStreamer demuxer element for ASF on the asf_demux
// library. Each media object goes downstream as one buffer made of shares of
// the memory of the buffers it arrived in: no payload byte is copied.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_ASF_PUSH_DEMUX (gst_asf_push_demux_get_type())
G_DECLARE_FINAL_TYPE(GstAsfPushDemux, gst_asf_push_demux, GST, ASF_PUSH_DEMUX, GstElement)

GST_ELEMENT_REGISTER_DECLARE(asfpushdemux);

G_END_DECLS
