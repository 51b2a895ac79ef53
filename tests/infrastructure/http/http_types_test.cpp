/*
 * Checks the HTTP value types and the middleware chain without any network. The header, status
 * text and extension tests work on plain values. The chain test sends one request through two
 * Twice middlewares down to Counting, which stands in for the transport, counts its calls and
 * answers with the request's URL.
 */
#include "infrastructure/http/http_types.hpp"

#include <gtest/gtest.h>

#include "infrastructure/http/middleware.hpp"

namespace lanternix::infrastructure::http {
namespace {

TEST(HttpTypesTest, SetHeaderReplacesEveryValueInPlace) {
    HttpRequest r;
    // Two entries match "Authorization" when case is ignored. The first keeps its place and takes
    // the new spelling and value, the later one goes, so four entries become three.
    r.headers = {{"accept", "a"}, {"AUTHORIZATION", "x"}, {"X-One", "1"}, {"Authorization", "y"}};
    r.set_header("Authorization", "Bearer t");
    EXPECT_EQ(r.headers, (HeaderList{{"accept", "a"}, {"Authorization", "Bearer t"}, {"X-One", "1"}}));
    r.set_header("X-New", "n");
    EXPECT_EQ(r.headers.back(), (std::pair<std::string, std::string>{"X-New", "n"}));
    EXPECT_EQ(r.header("x-one"), "1");
}

TEST(HttpTypesTest, HeaderValueAndLengthRules) {
    EXPECT_TRUE(is_valid_header_value("Bearer abc\t\x80\xff"));
    EXPECT_FALSE(is_valid_header_value("a\nb"));
    EXPECT_FALSE(is_valid_header_value("a\rb"));
    // The explicit length 3 keeps the NUL inside the view; a plain literal would end at "a" and
    // pass.
    EXPECT_FALSE(is_valid_header_value(std::string_view("a\0b", 3)));
    EXPECT_FALSE(is_valid_header_value("a\x7f"));
    EXPECT_TRUE(is_valid_header_name("X-Api-Key"));
    EXPECT_FALSE(is_valid_header_name("X Api"));
    EXPECT_FALSE(is_valid_header_name(""));

    for (auto [value, expected] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
             {"12", 12}, {" 7 ", 7}, {"", std::nullopt}, {"-1", std::nullopt}, {"1e3", std::nullopt}}) {
        auto response = HttpResponse::from_string(200, {{"Content-Length", value}}, "");
        EXPECT_EQ(response.content_length(), expected) << value;
    }
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(599), "599");
}

TEST(HttpTypesTest, ExtensionsHoldOneValuePerType) {
    Extensions ext;
    EXPECT_TRUE(ext.empty());
    ext.insert(42);
    ext.insert(std::string("note"));
    ext.insert(7);
    EXPECT_EQ(*ext.get<int>(), 7);
    EXPECT_EQ(*ext.get<std::string>(), "note");
    EXPECT_EQ(ext.get<double>(), nullptr);
}

// A middleware may run the rest of the chain several times; each run reaches the transport.
class Twice final : public Middleware {
public:
    RequestResult handle(HttpRequest request, Extensions& extensions, const Next& next) const override {
        // The request is copied here because the second run still needs it; only that last run may
        // move it.
        auto first = next.run(request, extensions);
        Extensions fresh;
        return next.run(std::move(request), fresh);
    }
};

class Counting final : public Transport {
public:
    RequestResult send(HttpRequest request) const override {
        ++sends;
        return HttpResponse::from_string(200, {}, request.url);
    }
    // Mutable because send is const.
    mutable int sends = 0;
};

TEST(HttpTypesTest, ChainRunsMiddlewaresInOrderAndAllowsRepeats) {
    auto transport = std::make_shared<Counting>();
    MiddlewareChain chain({std::make_shared<Twice>(), std::make_shared<Twice>()}, transport);
    HttpRequest r;
    r.url = "u";
    auto response = chain.send(r);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->read_bytes().value(), "u");
    // The outer Twice runs the inner one twice, and each inner run reaches the transport twice: 2
    // x 2 = 4.
    EXPECT_EQ(transport->sends, 4);
}

}  // namespace
}  // namespace lanternix::infrastructure::http
