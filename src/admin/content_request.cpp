/*
 * Takes the `content` text out of a JSON body, collecting it in an optional so that a missing text
 * stays distinct from an empty one.
 */
#include "admin/content_request.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "http/request_body.hpp"

namespace kl {

Result<std::string> readContentRequest(const Request& req) {
    static constexpr std::array<std::string_view, 1> keys = {"content"};
    const auto visit = [](std::optional<std::string>& target, std::size_t, const JsonValue& value) -> Status {
        if (value.isNull()) return {};
        auto text = readString(value, keys[0]);
        if (!text) return fail(text.error());
        target = std::string(*text);
        return {};
    };
    std::optional<std::string> content;
    if (Status read = readJsonBody(req.body, keys, content, visit); !read) return fail(read.error());
    if (!content) return fail("content is required");
    // Dereferencing the optional gives an lvalue, so without the move the whole text would be
    // copied.
    return std::move(*content);
}

}  // namespace kl
