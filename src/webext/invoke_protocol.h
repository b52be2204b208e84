// The messages between the web process (the extension) and the application (the UI process).
// Shared by both sides; nothing else crosses between them.
//
//   page -> application  "kelu.invoke"  (sss)  URL of the calling page, command name, JSON
//   arguments application -> page  reply          (bs)   true and the JSON answer, or false and the
//   error text application -> page  "kelu.frames"  ()     how many sub-frames the page's main frame
//   has page -> application  reply          (u)    that number
#pragma once

namespace kelu::invoke_protocol {

inline constexpr const char* call_message = "kelu.invoke";
inline constexpr const char* call_format = "(sss)";
inline constexpr const char* reply_message = "kelu.reply";
inline constexpr const char* reply_format = "(bs)";
// The in-page function: invoke(command, args) returns a promise of the answer.
inline constexpr const char* function_name = "__keluInvoke";

inline constexpr const char* frames_message = "kelu.frames";
inline constexpr const char* frames_reply_format = "(u)";

} // namespace kelu::invoke_protocol
