#include "admin/content_request.hpp"

#include <array>
#include <string_view>

#include "admin/request_body.hpp"

namespace kl {

Result<std::string> readContentRequest(const Request& req) {
    static constexpr std::array<std::string_view, 1> keys = {"content"};
    auto texts = readJSONTextFields(req.body, keys);
    if (!texts) return fail(texts.error());
    return std::move((*texts)[0]);
}

}  // namespace kl
