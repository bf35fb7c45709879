#include "admin/content_request.hpp"

#include <array>
#include <string_view>

#include "admin/request_body.hpp"

namespace kl {

Result<std::string> readContentRequest(const Request& req, std::size_t limit) {
    static constexpr std::array<std::string_view, 1> keys = {"content"};
    auto body = req.body(limit);
    if (!body) return fail(body.error());
    auto texts = readJSONTextFields(*body, keys);
    if (!texts) return fail(texts.error());
    return std::move((*texts)[0]);
}

}  // namespace kl
