// GLib and GStreamer keep their type and registry memory for the process's life: the leak
// checker of this program is told so, and nothing else. GLib and the plug-ins have no frame
// pointers, so only full unwinding shows whose allocation a leak is.
extern "C" const char *__lsan_default_options()
{
    return "fast_unwind_on_malloc=0:suppressions=" ORVO_LSAN_SUPPRESSIONS;
}
