// The native notification module's C interface: the only way the rest of KELU reaches the desktop's
// notification server and the person's language preference. On Linux it speaks the freedesktop
// notification protocol on the session bus.
//
// Callers: start-up calls kelu_notifications_setup once on the main thread, with the default GLib
// main loop running afterwards. show and remove may be called from any thread and never block: the
// bus traffic happens later on the main loop, and the click callback runs on the main thread.
// status and request block for up to 3 seconds and are called from worker threads only.
// open settings and preferred language work whether or not setup succeeded.
//
// Failures are quiet: until a setup has succeeded, show and remove do nothing and both
// authorization queries answer 1 (denied); errors from the server are dropped.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Called when the person clicks a banner: its id and its link ("" when it had none), both
// NUL-terminated UTF-8 that stay valid only while the callback runs.
typedef void (*kelu_click_callback)(const char* id, const char* url);

// Connects to the notification server and keeps the click callback (a later successful setup
// replaces it). False, with nothing installed, when the build has no identifier, there is no
// session bus, or no notification server owns or can be activated for the name.
bool kelu_notifications_setup(kelu_click_callback on_click);

// Posts a banner; posting again with the same id replaces the banner posted earlier under it.
void kelu_notifications_show(const char* id, const char* title, const char* body, const char* url);

// Withdraws the banner posted under this id, whether shown or still being posted.
void kelu_notifications_remove(const char* id);

// Authorization status: 2 allowed; 1 denied by the desktop's settings or module not ready; 0 when
// the desktop's settings did not answer within 3 seconds.
int32_t kelu_notifications_status(void);

// There is no permission prompt on this platform: 2 when the status is 2, otherwise 1.
int32_t kelu_notifications_request(void);

// Opens the desktop's notification settings, later, on the main loop; returns at once.
void kelu_open_notification_settings(void);

// Writes the person's preferred language as a BCP 47 tag ("en" when none is set), cut to
// capacity - 1 bytes and NUL-terminated; writes nothing when capacity is below 1.
void kelu_preferred_language(char* buffer, int64_t capacity);

#ifdef __cplusplus
}
#endif
