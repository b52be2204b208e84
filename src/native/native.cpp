#include "native/native.h"

#include <array>

#include "native/kelu_native.h"
#include "native/text.h"

namespace kelu::native {

void show_notification(std::string_view id, std::string_view title, std::string_view body,
                       std::string_view url) {
    const std::string safe_id = c(id, id_cap);
    const std::string safe_title = c(title, title_cap);
    const std::string safe_body = c(body, body_cap);
    const std::string safe_url = c(url, url_cap);
    kelu_notifications_show(safe_id.c_str(), safe_title.c_str(), safe_body.c_str(),
                            safe_url.c_str());
}

std::string preferred_language() {
    std::array<char, 64> buffer{};
    kelu_preferred_language(buffer.data(), static_cast<int64_t>(buffer.size()));
    return valid_utf8(buffer.data());
}

} // namespace kelu::native
