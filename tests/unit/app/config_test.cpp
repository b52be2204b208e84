/*
 * Tests that the generated build settings hold the configured values and that read_config builds
 * the runtime settings from them plus development overrides. read_config returns the settings or
 * an error text; without overrides it takes the built-in origin and update endpoints, and
 * overrides can turn on the inspector or replace the origin and endpoints, each of which must use
 * https.
 */
#include <gtest/gtest.h>

#include "app/config.h"
#include "build_settings.h"

namespace kelu::app {
namespace {

// The generated header holds exactly what CMake was given (see tests/unit/app/CMakeLists.txt).
TEST(build_settings, holds_the_configured_values) {
    // The expected values arrive as compile definitions, so these checks compare the generated
    // header against the configuration itself.
    EXPECT_EQ(build::version, KELU_EXPECTED_VERSION);
    EXPECT_EQ(build::service_origin, KELU_EXPECTED_ORIGIN);
    EXPECT_EQ(build::identifier, KELU_EXPECTED_IDENTIFIER);
    EXPECT_EQ(build::product_name, "KELU");
    EXPECT_EQ(build::url_scheme, "kelu");
    ASSERT_FALSE(build::update_endpoints.empty());
    for (std::string_view endpoint : build::update_endpoints) {
        EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    }
}

TEST(read_config, uses_the_built_in_settings_without_overrides) {
    auto settings = read_config({});
    ASSERT_TRUE(settings) << settings.error();
    // Unlike the check above, the version here is compared to a fixed text.
    EXPECT_EQ(settings->version, "0.1.0");
    EXPECT_EQ(settings->site.origin_text, build::service_origin);
    EXPECT_EQ(settings->update_endpoints.size(), build::update_endpoints.size());
    EXPECT_FALSE(settings->trusted_certificates);
    EXPECT_FALSE(settings->developer_extras) << "the inspector is for development builds";
}

TEST(read_config, turns_on_the_inspector_only_when_the_overrides_ask) {
    development_overrides development;
    development.developer_extras = true;
    auto settings = read_config(development);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_TRUE(settings->developer_extras);
}

TEST(read_config, refuses_an_origin_or_update_endpoint_that_is_not_https) {
    development_overrides plain_origin;
    plain_origin.service_origin = "http://127.0.0.1:8080";
    EXPECT_FALSE(read_config(plain_origin));

    development_overrides plain_endpoint;
    plain_endpoint.update_endpoints =
        std::vector<std::string>{"https://a.example/latest.json", "http://b.example/latest.json"};
    auto refused = read_config(plain_endpoint);
    ASSERT_FALSE(refused);
    // The error names the refused endpoint, here the second; one plain endpoint refuses the whole
    // list.
    EXPECT_NE(refused.error().find("http://b.example/latest.json"), std::string::npos);

    development_overrides local;
    // A loopback address is accepted when it uses https, and the start URL is the origin, port
    // kept, followed by /workspace.
    local.service_origin = "https://127.0.0.1:8443";
    auto accepted = read_config(local);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->site.start_url(), "https://127.0.0.1:8443/workspace");
}

} // namespace
} // namespace kelu::app
