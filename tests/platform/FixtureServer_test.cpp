#include "tests/support/FixtureServer.h"

#include <gtest/gtest.h>

TEST(FixtureServer, ServesOnLoopbackAndStops) {
    FixtureServer s;
    s.Http.Get("/x", [](const httplib::Request&, httplib::Response& r) { r.set_content("hi", "text/plain"); });
    s.Start();
    EXPECT_EQ(s.Url("/x").rfind("http://127.0.0.1:", 0), 0u);
    httplib::Client c("127.0.0.1", s.Port());
    auto r = c.Get("/x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "hi");
    s.Stop();
    EXPECT_FALSE(c.Get("/x"));
}
