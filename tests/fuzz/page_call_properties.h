// The properties of decoding a page call's arguments (app::decode_arguments) that its fuzzer checks
// on every input and the unit tests check on the stored seeds and regressions. An input's first
// byte chooses the command, the rest is the JSON text a page sent:
// - decoding never throws;
// - every decoded text, and every refusal text the page receives, is valid UTF-8, so that it can
//   be written into JSON and shown;
// - a notification never gets an id reserved for the application's own.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/commands.h"
#include "notifications/decisions.h"
#include "url/utf8.h"

namespace kelu::app::testing {

inline std::optional<std::string> broken_page_call_property(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    const command_info& info =
        command_table[static_cast<unsigned char>(input.front()) % command_table.size()];
    input.remove_prefix(1);
    try {
        auto decoded = decode_arguments(info.id, input);
        if (!decoded) {
            return url::is_valid_utf8(decoded.error()) && !decoded.error().empty()
                       ? std::nullopt
                       : std::optional<std::string>("a refusal is a text in UTF-8");
        }
        const auto texts = std::visit(
            [](const auto& arguments) -> std::vector<std::string_view> {
                using type = std::decay_t<decltype(arguments)>;
                if constexpr (std::is_same_v<type, notify_arguments>) {
                    return {arguments.id, arguments.title, arguments.body,
                            arguments.url ? std::string_view(*arguments.url) : ""};
                } else if constexpr (std::is_same_v<type, open_external_url_arguments>) {
                    return {arguments.url};
                } else if constexpr (std::is_same_v<type, remove_notification_arguments>) {
                    return {arguments.id};
                } else {
                    return {};
                }
            },
            *decoded);
        for (std::string_view text : texts) {
            if (!url::is_valid_utf8(text)) {
                return "decoded texts are UTF-8";
            }
        }
        if (const auto* notify = std::get_if<notify_arguments>(&*decoded);
            notify && notifications::is_reserved_id(notify->id)) {
            return "a notification never gets a reserved id";
        }
    } catch (const std::exception& error) {
        return std::string("decoding threw: ") + error.what();
    }
    return std::nullopt;
}

} // namespace kelu::app::testing
