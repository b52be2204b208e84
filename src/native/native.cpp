/*
 * Wraps the notification C interface for C++ callers and locates the application's icons next to
 * the running program.
 */
#include "native/native.h"

#include "native/bundle_icons.h"
#include "native/kelu_native.h"
#include "native/text.h"
#include "runtime/files.h"

namespace kelu::native {

void show_notification(std::string_view id, std::string_view title, std::string_view body,
                       std::string_view url) {
    // Each argument goes through c with its own cap. The results are kept in locals so their c_str
    // pointers stay valid for the whole call.
    const std::string safe_id = c(id, id_cap);
    const std::string safe_title = c(title, title_cap);
    const std::string safe_body = c(body, body_cap);
    const std::string safe_url = c(url, url_cap);
    kelu_notifications_show(safe_id.c_str(), safe_title.c_str(), safe_body.c_str(),
                            safe_url.c_str());
}

std::vector<std::filesystem::path> application_icon_files(std::string_view identifier,
                                                          std::span<const int> sizes) {
    auto program = runtime::running_program();
    // When the running program's path is not known, no icons are returned.
    if (!program) {
        return {};
    }
    return bundle_icon_files(*program, identifier, sizes);
}

} // namespace kelu::native
