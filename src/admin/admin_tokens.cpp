/*
 * Loads the admin and read tokens through one table that ties each setting to its path and to the
 * token it fills; the first file that fails ends the load.
 */
#include "admin/admin_tokens.hpp"

#include <string_view>

#include "service/config.hpp"
#include "service/service_paths.hpp"
#include "service/token_file.hpp"

namespace kl {

Result<AccessTokens> loadAccessTokens(const Config& config, const std::string& baseFolder) {
    AccessTokens tokens;
    const struct {
        std::string_view setting;
        const std::string& path;
        std::string& token;
    } files[] = {
        {"admin_token_file", config.adminTokenFile, tokens.admin},
        {"read_token_file", config.readTokenFile, tokens.read},
    };
    for (const auto& file : files) {
        if (file.path.empty()) continue;
        auto token = loadTokenFile(file.setting, joinPath(baseFolder, file.path));
        if (!token) return fail(token.error());
        file.token = std::move(*token);
    }
    // A setting without a path leaves its token empty, so with neither set the two are equal; the
    // empty check keeps that case from failing.
    if (!tokens.admin.empty() && tokens.admin == tokens.read) {
        return fail("admin_token_file and read_token_file hold the same token — give each a token of its own");
    }
    return tokens;
}

}  // namespace kl
