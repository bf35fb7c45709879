#pragma once
// The body of the admin API's write requests: one JSON object whose text field `content`
// carries a whole file.

#include <string>

#include "common/error.hpp"
#include "http/http_message.hpp"

namespace kl {

// The `content` of the request body. A body without the key (or with it null) fails with
// "content is required": a misspelled key must not empty the file it was meant to fill, while
// an empty text still writes an empty file. A body cut at the route's limit fails as JSON.
// Other errors are the JSON reader's texts.
[[nodiscard]] Result<std::string> readContentRequest(const Request& req);

}  // namespace kl
