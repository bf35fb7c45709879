#pragma once
// The admin API's access tokens, from the files the service configuration names.

#include <string>

#include "common/error.hpp"
#include "http/bearer_access.hpp"

namespace kl {

struct Config;

// The tokens of admin_token_file and read_token_file, each path taken beside the configuration
// (in `baseFolder`) unless absolute; a file that does not exist is made (see loadTokenFile). No
// tokens when neither is set. Two files that hold the same token are refused: a reader would
// then be an admin.
[[nodiscard]] Result<AccessTokens> loadAccessTokens(const Config& config, const std::string& baseFolder);

}  // namespace kl
