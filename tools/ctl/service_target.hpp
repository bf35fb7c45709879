#pragma once
// Where the service answers and with which token: from the service's own configuration folder
// (config.yml and manifest.json), unless --url and --token-file say otherwise.

#include <optional>
#include <string>

#include "admin_client.hpp"
#include "ctl.hpp"

namespace kl::ctl {

inline constexpr const char* installedServiceDir = "/etc/korvelund-lua";

struct TargetOptions {
    std::string serviceDir = installedServiceDir;
    std::optional<std::string> url;        // http://HOST:PORT
    std::optional<std::string> tokenFile;  // a file holding the admin token
};

// The address to send requests to. The token comes from --token-file, else from the file that
// the configuration's admin_token_file names (relative to the configuration's folder), else
// there is none.
CtlResult<ServiceAddress> findService(const TargetOptions& options);

}  // namespace kl::ctl
