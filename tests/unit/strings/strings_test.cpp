/*
 * Checks the text tables: which table a language code selects, that every entry of both tables is
 * present, translated and typographically consistent, a few exact texts, the spelling dictionary
 * tied to each table, how the preferred language is read from the native call, and that the
 * process-wide table t() is chosen once. The entries array names every Strings field as a
 * pointer-to-member, so tests walk both tables field by field, and static_asserts tie that list to
 * the struct's size and layout. The native language query is answered by the fake linked into this
 * test program and set through set_reported_language.
 */
#include <array>
#include <cstddef>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_preferred_language.h"
#include "strings/strings.h"

namespace kelu::strings {
namespace {

using testing_support::language_queries;
using testing_support::set_reported_language;

struct language_case {
    const char* name;
    const char* code;
    bool italian;
};

void PrintTo(const language_case& row, std::ostream* out) {
    *out << row.name;
}

class ForLanguage : public testing::TestWithParam<language_case> {};

// for_language picks Italian whenever the code starts with "it" in any letter case, even "ita";
// "i", "iw", the empty code and other languages fall back to English.
TEST_P(ForLanguage, ItalianOnlyForAnItPrefix) {
    const Strings& table = for_language(GetParam().code);
    EXPECT_EQ(&table, GetParam().italian ? &italian : &english);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ForLanguage,
    testing::Values(language_case{"it", "it", true}, language_case{"it_IT", "it-IT", true},
                    language_case{"it_CH", "it-CH", true}, language_case{"upper_IT", "IT", true},
                    language_case{"mixed_It_it", "It_it", true},
                    language_case{"ita_prefix_only", "ita", true},
                    language_case{"empty", "", false}, language_case{"single_i", "i", false},
                    language_case{"en_US", "en-US", false}, language_case{"fr_FR", "fr-FR", false},
                    language_case{"iw", "iw", false}, language_case{"en_default", "en", false}),
    [](const testing::TestParamInfo<language_case>& info) { return std::string(info.param.name); });

constexpr std::array entries{
    &Strings::open_app,
    &Strings::settings,
    &Strings::check_for_updates,
    &Strings::restart_to_update,
    &Strings::hide_app,
    &Strings::hide_others,
    &Strings::show_all,
    &Strings::quit_app,
    &Strings::edit,
    &Strings::undo,
    &Strings::redo,
    &Strings::cut,
    &Strings::copy,
    &Strings::paste,
    &Strings::select_all,
    &Strings::view,
    &Strings::reload,
    &Strings::back,
    &Strings::forward,
    &Strings::home,
    &Strings::enter_full_screen,
    &Strings::window,
    &Strings::minimize,
    &Strings::zoom,
    &Strings::close_window,
    &Strings::update_ready_title,
    &Strings::update_ready_body,
    &Strings::up_to_date,
    &Strings::update_check_failed,
    &Strings::download_complete_title,
    &Strings::download_complete_body,
    &Strings::notification_settings,
    &Strings::notifications_off_title,
    &Strings::notifications_off_message,
    &Strings::open_settings,
    &Strings::not_now,
    &Strings::notifications_unavailable_message,
    &Strings::about_app,
    &Strings::find_in_page,
    &Strings::find_previous,
    &Strings::find_next,
    &Strings::find_no_matches,
    &Strings::find_match_position,
};
static_assert(entries.size() == 43);
// Strings holds only const char* fields, so its size equals 43 pointers only when every field is
// listed; a new field left out of entries stops the build.
static_assert(sizeof(Strings) == entries.size() * sizeof(const char*), "an entry is unlisted");
// The first 36 entries keep their places; later ones only add to the end.
static_assert(offsetof(Strings, not_now) == 35 * sizeof(const char*));
static_assert(offsetof(Strings, notifications_unavailable_message) == 36 * sizeof(const char*));

constexpr std::string_view ellipsis = "\u2026";

TEST(Tables, EveryEntryIsTranslatedAndTypographicallyClean) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (const Strings* table : {&english, &italian}) {
            // Every entry of both tables must be present and non-empty, with the ellipsis
            // character in place of three dots.
            const char* text = table->*entries[i];
            ASSERT_NE(text, nullptr) << "entry " << i;
            const std::string_view view(text);
            EXPECT_FALSE(view.empty()) << "entry " << i;
            EXPECT_EQ(view.find("..."), std::string_view::npos) << view;
            EXPECT_EQ(view.find("\u2019"), std::string_view::npos) << view; // apostrophes are '
            // Accents are precomposed: no combining mark U+0300..U+036F (UTF-8 CC 80 .. CD AF).
            EXPECT_EQ(view.find("\xCC"), std::string_view::npos) << view;
            EXPECT_EQ(view.find("\xCD"), std::string_view::npos) << view;
        }
        // Only home may read the same in both tables; any other identical pair is an untranslated
        // entry.
        const bool same = std::string_view(english.*entries[i]) == italian.*entries[i];
        EXPECT_EQ(same, entries[i] == &Strings::home)
            << "entry " << i << ": " << english.*entries[i];
    }
}

TEST(Tables, EllipsisEndsExactlyTheItemsThatOpenSomething) {
    for (const Strings* table : {&english, &italian}) {
        std::vector<std::string_view> with_ellipsis;
        for (const auto entry : entries) {
            const std::string_view text(table->*entry);
            // An ellipsis must end its text, and the texts that have one are exactly settings,
            // check for updates and notification settings, in the order entries lists them.
            if (text.find(ellipsis) != std::string_view::npos) {
                EXPECT_TRUE(text.ends_with(ellipsis)) << text;
                with_ellipsis.push_back(text);
            }
        }
        EXPECT_EQ(with_ellipsis,
                  (std::vector<std::string_view>{table->settings, table->check_for_updates,
                                                 table->notification_settings}));
    }
}

TEST(Tables, ItalianAccentsAndApostrophes) {
    EXPECT_STREQ(italian.up_to_date, "Hai gi\xC3\xA0 l'ultima versione di KELU.");
    EXPECT_STREQ(italian.update_check_failed,
                 "Non \xC3\xA8 stato possibile controllare gli aggiornamenti.");
    EXPECT_STREQ(english.up_to_date, "You're on the latest version of KELU.");
    EXPECT_STREQ(english.settings, "Settings\xE2\x80\xA6");
}

// The download banner and the notice name the places a person on a Linux desktop has.
TEST(Tables, DownloadBodyAndNoticeNameTheLinuxDesktopsPlaces) {
    EXPECT_STREQ(english.download_complete_body, "Click to show it in the file manager.");
    EXPECT_STREQ(italian.download_complete_body, "Clicca per vederlo nel gestore dei file.");
    EXPECT_STREQ(english.notifications_off_message,
                 "Without notifications you won't see messages and calls while KELU is in the "
                 "background. You can turn them back on in Settings.");
    EXPECT_STREQ(italian.notifications_off_message,
                 "Senza notifiche non vedrai messaggi e chiamate quando KELU \xC3\xA8 in secondo "
                 "piano. Puoi riattivarle nelle Impostazioni.");
}

TEST(Tables, WithoutANotificationServerTheNoticeKeepsWhatIsLostButNotTheSettingsRemedy) {
    for (const Strings* table : {&english, &italian}) {
        const std::string_view off(table->notifications_off_message);
        const std::string_view unavailable(table->notifications_unavailable_message);
        // what_is_lost is the off message up to and including its first ". "; the unavailable
        // notice must begin with that sentence and then say something other than the off message's
        // remainder.
        const std::string_view what_is_lost = off.substr(0, off.find(". ") + 2);
        ASSERT_LT(what_is_lost.size(), off.size());
        EXPECT_TRUE(unavailable.starts_with(what_is_lost)) << unavailable;
        EXPECT_NE(unavailable.substr(what_is_lost.size()), off.substr(what_is_lost.size()));
    }
}

// The find bar's count names both numbers in both languages.
TEST(Tables, FindMatchPositionHasBothPlaceholders) {
    for (const Strings* table : {&english, &italian}) {
        const std::string_view position(table->find_match_position);
        EXPECT_NE(position.find("{shown}"), std::string_view::npos) << position;
        EXPECT_NE(position.find("{total}"), std::string_view::npos) << position;
    }
}

// Spelling follows the texts: the dictionary of the table's language, as Debian names it.
TEST(Tables, SpellingDictionaryFollowsTheTextsLanguage) {
    EXPECT_STREQ(spelling_dictionary(italian), "it_IT");
    EXPECT_STREQ(spelling_dictionary(english), "en_US");
    EXPECT_STREQ(spelling_dictionary(for_language("it-CH")), "it_IT");
    EXPECT_STREQ(spelling_dictionary(for_language("fr-FR")), "en_US");
}

TEST(PreferredLanguage, AsksWithA64ByteBufferAndRepairsTheAnswer) {
    set_reported_language("it-IT");
    // The fake is asked with a 64-byte buffer; an invalid UTF-8 byte in the answer comes back as
    // U+FFFD, and a 100-byte answer is cut to the 63 bytes that fit before the terminator.
    EXPECT_EQ(preferred_language(), "it-IT");
    EXPECT_EQ(testing_support::last_capacity(), 64);

    set_reported_language("it\xFF");
    EXPECT_EQ(preferred_language(), "it\uFFFD");

    set_reported_language(std::string(100, 'a'));
    EXPECT_EQ(preferred_language(), std::string(63, 'a'));
}

TEST(ProcessTable, RacingFirstCallersAskOnceAndShareTheTable) {
    set_reported_language("it-IT");
    const int queries_before = language_queries();
    // Eight threads meet at the latch so their first calls to t() overlap, and the fake's 50 ms
    // delay keeps the first query in flight while the rest arrive; exactly one query and one
    // shared table must come of it.
    constexpr int callers = 8;
    std::latch start(callers);
    std::array<const Strings*, callers> seen{};
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[static_cast<std::size_t>(i)] = &t();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(language_queries() - queries_before, 1);
    for (const Strings* table : seen) {
        EXPECT_EQ(table, &italian);
    }

    // Later calls and a changed preference keep the table chosen first.
    set_reported_language("en-US");
    EXPECT_EQ(&t(), &italian);
    EXPECT_EQ(language_queries() - queries_before, 1);
}

} // namespace
} // namespace kelu::strings
