// Table tests name their rows: each row type has a `name` member, and the test listings show it
// instead of the row's bytes.
//
//   INSTANTIATE_TEST_SUITE_P(table, my_test, ::testing::Values(row{"empty", ...}, ...),
//                            test::row_name);
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace kelu::test {

inline constexpr auto row_name = [](const auto& info) { return std::string(info.param.name); };

} // namespace kelu::test
