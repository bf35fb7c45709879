#pragma once
// The body of the admin API's write requests: one JSON object whose text field `content`
// carries a whole file.

#include <string>

#include "admin/http_message.hpp"
#include "common/error.hpp"

namespace kl {

// The `content` of the request body; empty when the key is absent. A body cut at the route's
// limit fails as JSON. Errors are the JSON reader's texts.
[[nodiscard]] Result<std::string> readContentRequest(const Request& req);

}  // namespace kl
