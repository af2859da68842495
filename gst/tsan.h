// What ThreadSanitizer cannot see by itself, told to it in a TSan build (and
// nothing otherwise). GLib's GMutex and GCond wait on futexes inside GLib,
// which is not instrumented, so neither the object lock nor the orderings
// GStreamer gives between threads are visible: a state change before the
// streaming thread runs, the pads before the queries and seeks that come
// through them, a queue between the thread that makes a buffer and the one
// that reads it. The element's uses of the object lock and the orderings
// it relies on for its own memory are annotated; a TSan run then checks
// the element's discipline on its state (see scripts/steps/12-gst-tsan.sh).
#pragma once

#include <gst/gst.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace asfgst
{

// Everything written before happens_before(p) is visible after
// happens_after(p), on whatever thread.
inline void happens_before(const void *p)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void *>(p));
#else
    (void)p;
#endif
}

inline void happens_after(const void *p)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void *>(p));
#else
    (void)p;
#endif
}

// The object lock of the element, as TSan sees a mutex.
inline void lock_state(GstObject *object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_lock(GST_OBJECT_GET_LOCK(object), 0);
#endif
    GST_OBJECT_LOCK(object);
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_post_lock(GST_OBJECT_GET_LOCK(object), 0, 0);
#endif
}

inline void unlock_state(GstObject *object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_unlock(GST_OBJECT_GET_LOCK(object), 0);
#endif
    GST_OBJECT_UNLOCK(object);
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_post_unlock(GST_OBJECT_GET_LOCK(object), 0);
#endif
}

} // namespace asfgst
