/*
 * Feeds bundle_tree lists of files, folders and symbolic links, and checks which trees it accepts
 * and why it refuses the rest. check adds each entry in order, after splitting its path at '/'
 * with components. It stops at the first add error, prefixed by the quoted path, and calls
 * check_links only once every entry is in. Each table case pairs its entries with a fragment the
 * error must contain, so a tree refused for the wrong reason still fails. The cases cover links
 * that stay inside or escape, dangling, looping and empty targets, and entries placed over or
 * under others.
 */
#include <gtest/gtest.h>

#include "updates/tree.h"

namespace kelu::updates {
namespace {

// path is split at '/' by components; target is set only for links and is passed to add as text.
struct tree_entry {
    std::string path; // below the bundle folder; "" is the bundle folder itself
    entry_kind kind;
    std::string target;
};

tree_entry F(std::string path) {
    return {std::move(path), entry_kind::file, {}};
}
tree_entry D(std::string path) {
    return {std::move(path), entry_kind::folder, {}};
}
tree_entry L(std::string path, std::string target) {
    return {std::move(path), entry_kind::link, std::move(target)};
}

// Splits at each '/' without merging parts: "a/b" gives {"a","b"} and "" gives no parts. A
// trailing slash adds nothing, so "d/" gives {"d"}.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        auto slash = path.find('/', start);
        auto end = slash == std::string::npos ? path.size() : slash;
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The entries in order, then the links; the first failure, or nothing.
std::expected<void, std::string> check(const std::vector<tree_entry>& entries) {
    bundle_tree tree;
    for (const auto& entry : entries) {
        if (auto added = tree.add(components(entry.path), entry.kind, entry.target); !added) {
            return std::unexpected("\"" + entry.path + "\" " + added.error());
        }
    }
    return tree.check_links();
}

// chain_of_links(3) gives end, l1 -> l2, l2 -> l3 and l3 -> end, so reaching end from l1 follows
// three links. The table accepts a chain of 40 and refuses one of 41.
std::vector<tree_entry> chain_of_links(int links) {
    std::vector<tree_entry> entries = {F("end")};
    for (int i = 1; i <= links; ++i) {
        entries.push_back(
            L("l" + std::to_string(i), i == links ? "end" : "l" + std::to_string(i + 1)));
    }
    return entries;
}

struct tree_case {
    const char* name;
    std::vector<tree_entry> entries;
    const char* error_part; // nullptr: accepted
};

void PrintTo(const tree_case& c, std::ostream* os) {
    *os << c.name;
}

class bundle_tree_table : public ::testing::TestWithParam<tree_case> {};

// The message after an expectation is evaluated only when the expectation fails, so error() is
// read only when result holds an error.
TEST_P(bundle_tree_table, accepts_or_refuses_for_the_right_reason) {
    auto result = check(GetParam().entries);
    if (GetParam().error_part == nullptr) {
        EXPECT_TRUE(result) << result.error();
    } else {
        // ASSERT stops the test before error() could be read from a successful result.
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(GetParam().error_part), std::string::npos) << result.error();
    }
}

// In links_climbing_through_links, a/b/l2 is read from a/b: the first .. reaches a, l1 turns a/..
// into the bundle folder, and the last .. leaves it. In escape_through_an_inner_link, up resolves
// to the bundle folder, so the next .. already leads out. Folders such as lib in sibling are
// implied by deeper paths. implied_folder_declared_later accepts declaring such a folder
// afterwards, and "" for the bundle folder.
INSTANTIATE_TEST_SUITE_P(
    table, bundle_tree_table,
    ::testing::Values(
        // Accepted.
        tree_case{"sibling", {F("lib/x"), L("lib/l", "x")}, nullptr},
        tree_case{"up_to_the_bundle_and_down", {F("bin/kelu"), L("lib/l", "../bin/kelu")}, nullptr},
        tree_case{"dot_is_the_bundle_folder", {L("l", ".")}, nullptr},
        tree_case{"links_through_links_that_stay_inside",
                  {F("lib/kelu-desktop/new.so"), L("lib/current", "kelu-desktop/new.so"),
                   L("lib/alias", "current"), L("bin/lib", "../lib/kelu-desktop"),
                   L("bin/so", "lib/new.so")},
                  nullptr},
        // ".." after a link to a folder leaves that folder, not the link's: x/y, then the bundle.
        tree_case{"link_to_a_folder_then_dot_dot",
                  {D("x/deep/inner"), F("x/y"), L("to_inner", "x/deep/inner"),
                   L("back", "to_inner/../../y"), L("bundle", "to_inner/../../..")},
                  nullptr},
        tree_case{"folder_declared_again", {D("a"), F("a/f"), D("a")}, nullptr},
        tree_case{"implied_folder_declared_later", {F("a/b/f"), D("a/b"), D("")}, nullptr},
        tree_case{"trailing_slash_to_a_folder", {D("d"), L("l", "d/")}, nullptr},
        tree_case{"forty_links_in_a_row", chain_of_links(40), nullptr},
        // Links that lead out, at once or through other links.
        tree_case{"escape_through_an_inner_link",
                  {D("a/b/c"), L("a/b/c/up", "../../.."), L("a/b/c/esc", "up/../../../outside")},
                  "leads outside the bundle"},
        tree_case{"deeper_nesting_reaches_etc_passwd",
                  {D("d1/d2/d3/d4/d5"), L("d1/d2/d3/d4/d5/up", "../../../../.."),
                   L("d1/d2/d3/d4/d5/pw", "up/../../../../../../etc/passwd")},
                  "leads outside the bundle"},
        tree_case{"links_climbing_through_links",
                  {D("a/b"), L("a/l1", ".."), L("a/b/l2", "../l1/..")},
                  "leads outside the bundle"},
        tree_case{"absolute_target", {L("l", "/etc/passwd")}, "absolute"},
        tree_case{"absolute_root", {L("lib/l", "/")}, "absolute"},
        tree_case{"dot_dot_at_the_bundle_folder", {L("l", "..")}, "leads outside the bundle"},
        tree_case{"above_the_bundle_folder",
                  {D("lib"), L("lib/l", "../../x")},
                  "leads outside the bundle"},
        tree_case{"down_then_above", {D("a"), L("l", "a/../../x")}, "leads outside the bundle"},
        // Links that lead nowhere.
        tree_case{"dangling", {L("l", "missing")}, "missing entry"},
        tree_case{"through_a_file", {F("f"), L("l", "f/x")}, "through a file"},
        tree_case{"trailing_slash_to_a_file", {F("f"), L("l", "f/")}, "through a file"},
        tree_case{"loop_of_two", {L("a", "b"), L("b", "a")}, "too many links"},
        tree_case{"link_to_itself", {L("s", "s")}, "too many links"},
        tree_case{"forty_one_links_in_a_row", chain_of_links(41), "too many links"},
        tree_case{"empty_target", {L("l", "")}, "without a target"},
        // Entries in the place of others, or under files and links.
        tree_case{
            "folder_then_link_of_the_same_name", {F("x"), D("a"), L("a", "x")}, "takes the place"},
        tree_case{
            "link_then_folder_of_the_same_name", {F("x"), L("a", "x"), D("a")}, "takes the place"},
        tree_case{"file_then_folder_of_the_same_name", {F("a"), D("a")}, "takes the place"},
        tree_case{"duplicate_file", {F("f"), F("f")}, "takes the place"},
        tree_case{"file_then_entry_under_it", {F("f"), F("f/g")}, "lies under the file \"f\""},
        tree_case{"entry_under_a_link",
                  {D("real"), L("via", "real"), F("via/x")},
                  "lies under the symbolic link \"via\""},
        tree_case{"file_in_the_place_of_the_bundle_folder", {F("")}, "bundle folder"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelu::updates
