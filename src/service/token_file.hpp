#pragma once
// A file that holds an access token of the admin API (admin_token_file, read_token_file). The
// token is a secret: the file must be its owner's alone, and the token itself is never logged.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kl {

// The token in `path`, with the white space around it left out. A file that does not exist is
// made, exclusively and readable by its owner only (0600), holding 32 bytes from the system's
// random source as 64 hex digits; "lua: admin: token written to <path>" goes to the service log.
// Refused, each with `setting` and the path: a file that its group or others may read or write,
// one that is not a regular file, one that holds no token, more than one line, or more than 4 KiB.
[[nodiscard]] Result<std::string> loadTokenFile(std::string_view setting, const std::string& path);

}  // namespace kl
