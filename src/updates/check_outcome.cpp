/*
 * Maps an update check's result to what the person is told. decide chooses the notice and whether
 * the restart item is enabled, and banner_for turns a notice into the notification's id, title and
 * body from a text table.
 */
#include "updates/check_outcome.h"

#include "notifications/decisions.h"

namespace kelu::updates {

namespace {

// The title of the two check results is the product's name in every language.
constexpr std::string_view check_title = "KELU";

} // namespace

check_outcome decide(check_result result, bool interactive) {
    switch (result) {
    case check_result::installed:
        // An installed update is announced and enables the restart item whether or not the check
        // was interactive.
        return {.notification = notice::ready, .enable_restart_item = true};
    case check_result::no_update:
        return {.notification = interactive ? notice::up_to_date : notice::none,
                .enable_restart_item = false};
    case check_result::not_started:
    case check_result::updater_failed:
    case check_result::check_failed:
    case check_result::install_failed:
        // Every failure shares the return below: reported only to an interactive check.
        break;
    }
    return {.notification = interactive ? notice::failed : notice::none,
            .enable_restart_item = false};
}

std::optional<banner> banner_for(notice shown, const strings::Strings& texts) {
    switch (shown) {
    case notice::none:
        break;
    case notice::up_to_date:
        return banner{notifications::update_check_id, check_title, texts.up_to_date};
    case notice::failed:
        return banner{notifications::update_check_id, check_title, texts.update_check_failed};
    case notice::ready:
        return banner{notifications::update_ready_id, texts.update_ready_title,
                      texts.update_ready_body};
    }
    // Only notice::none reaches this point.
    return std::nullopt;
}

} // namespace kelu::updates
