/*
 * Checks how an update check's result becomes what the person sees: decide maps a check result and
 * whether the check was interactive to a notice and to whether the restart item is enabled, and
 * banner_for turns a notice into a banner id, title and body in a table's language. Both are
 * checked against tables of rows: six results in both modes, and each visible notice in both
 * languages.
 */
#include <gtest/gtest.h>

#include "support/named_rows.h"
#include "updates/check_outcome.h"

namespace kelu::updates {
namespace {

struct outcome_case {
    const char* name;
    check_result result;
    bool interactive;
    notice notification;
    bool enable_restart_item;
};

void PrintTo(const outcome_case& c, std::ostream* os) {
    *os << c.name;
}

class check_outcomes : public ::testing::TestWithParam<outcome_case> {};

TEST_P(check_outcomes, follow_the_result_and_the_interactive_flag) {
    const outcome_case& c = GetParam();
    // Only installed enables the restart item, and it does so in both modes; a background check
    // that fails or finds nothing shows no notice at all.
    const check_outcome outcome = decide(c.result, c.interactive);
    EXPECT_EQ(outcome.notification, c.notification);
    EXPECT_EQ(outcome.enable_restart_item, c.enable_restart_item);
}

// Only an installed update is shown to a background check; an interactive one hears of every
// result, and every failure looks the same to the person.
INSTANTIATE_TEST_SUITE_P(
    table, check_outcomes,
    ::testing::Values(
        outcome_case{"no_update_interactive", check_result::no_update, true, notice::up_to_date,
                     false},
        outcome_case{"no_update_background", check_result::no_update, false, notice::none, false},
        outcome_case{"installed_interactive", check_result::installed, true, notice::ready, true},
        outcome_case{"installed_background", check_result::installed, false, notice::ready, true},
        outcome_case{"not_started_interactive", check_result::not_started, true, notice::failed,
                     false},
        outcome_case{"not_started_background", check_result::not_started, false, notice::none,
                     false},
        outcome_case{"updater_failed_interactive", check_result::updater_failed, true,
                     notice::failed, false},
        outcome_case{"updater_failed_background", check_result::updater_failed, false, notice::none,
                     false},
        outcome_case{"check_failed_interactive", check_result::check_failed, true, notice::failed,
                     false},
        outcome_case{"check_failed_background", check_result::check_failed, false, notice::none,
                     false},
        outcome_case{"install_failed_interactive", check_result::install_failed, true,
                     notice::failed, false},
        outcome_case{"install_failed_background", check_result::install_failed, false, notice::none,
                     false}),
    test::row_name);

struct banner_case {
    const char* name;
    notice shown;
    const strings::Strings* texts;
    const char* id;
    const char* title;
    const char* body;
};

void PrintTo(const banner_case& c, std::ostream* os) {
    *os << c.name;
}

class check_banners : public ::testing::TestWithParam<banner_case> {};

TEST_P(check_banners, carry_the_reserved_id_and_the_texts_of_the_language) {
    const banner_case& c = GetParam();
    auto shown = banner_for(c.shown, *c.texts);
    // A visible notice yields a banner; notice::none yields an empty result, checked separately
    // below.
    ASSERT_TRUE(shown);
    // ready uses kelu-update-ready, apart from the id the check results share, so a later check
    // result does not take its place.
    EXPECT_EQ(shown->id, c.id);
    EXPECT_EQ(shown->title, c.title);
    EXPECT_EQ(shown->body, c.body);
}

// The check results keep the product's name as their title in both languages, and share one id
// so that a newer result replaces an older one.
INSTANTIATE_TEST_SUITE_P(
    table, check_banners,
    ::testing::Values(
        banner_case{"up_to_date_english", notice::up_to_date, &strings::english,
                    "kelu-update-check", "KELU", "You're on the latest version of KELU."},
        banner_case{"failed_english", notice::failed, &strings::english, "kelu-update-check",
                    "KELU", "Couldn't check for updates."},
        banner_case{"ready_english", notice::ready, &strings::english, "kelu-update-ready",
                    "Update ready", "Click to restart KELU on the new version."},
        banner_case{"up_to_date_italian", notice::up_to_date, &strings::italian,
                    "kelu-update-check", "KELU", "Hai già l'ultima versione di KELU."},
        banner_case{"failed_italian", notice::failed, &strings::italian, "kelu-update-check",
                    "KELU", "Non è stato possibile controllare gli aggiornamenti."},
        banner_case{"ready_italian", notice::ready, &strings::italian, "kelu-update-ready",
                    "Aggiornamento pronto", "Clicca per riavviare KELU con la nuova versione."}),
    test::row_name);

TEST(check_banners, none_for_no_notice) {
    // notice::none gives no banner in either language.
    EXPECT_FALSE(banner_for(notice::none, strings::english));
    EXPECT_FALSE(banner_for(notice::none, strings::italian));
}

} // namespace
} // namespace kelu::updates
