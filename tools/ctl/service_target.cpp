/*
 * Works out where the admin API listens and which token to send. findService takes host and port
 * from --url, or else the port from the service folder, and then looks for a token file: the
 * option first, config.yml second. The helpers report failures as results, which findService
 * passes on, so a command does not start with half an address.
 */
#include "service_target.hpp"

#include <charconv>

#include <fmt/format.h>

#include "common/files/files.hpp"
#include "service/config.hpp"
#include "common/yaml/yaml_node.hpp"
#include "common/text.hpp"
#include "service/config_expand.hpp"
#include "service/file_names.hpp"
#include "service/service_paths.hpp"

namespace kl::ctl {

namespace {

CtlResult<ServiceAddress> parseUrl(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    const auto bad = [&] { return usageError(fmt::format("--url {}: expected http://HOST:PORT", url)); };
    if (!url.starts_with(scheme)) return bad();
    std::string_view rest = url.substr(scheme.size());
    if (rest.ends_with('/')) rest.remove_suffix(1);
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return bad();
    ServiceAddress address;
    address.host = std::string(rest.substr(0, colon));
    if (address.host == "localhost") address.host = "127.0.0.1";
    const std::string_view port = rest.substr(colon + 1);
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    // The whole rest must be digits: an empty port, "80x", a number too large for the field and 0
    // are all refused.
    if (ec != std::errc() || end != port.data() + port.size() || address.port == 0) return bad();
    return address;
}

// The admin_token_file setting of config.yml, or nothing when the file or the setting is absent.
// Only that value's references are expanded: the others may name variables that only the
// service's environment holds.
CtlResult<std::string> configuredTokenFile(const std::string& configPath) {
    auto content = readFile(configPath);
    if (!content) return std::string();
    const auto failed = [&](const Error& e) { return refused(fmt::format("{}: {}", configPath, e.message())); };
    auto doc = yaml::parse(*content);
    // An empty config.yml is not an error; it just sets no token file.
    if (!doc) return doc.error().is(yaml::endOfInput()) ? CtlResult<std::string>() : failed(doc.error());
    std::string tokenFile;
    yaml::Fields fields;
    fields.text("admin_token_file", tokenFile);
    // Collects the settings not asked for here, and is not looked at afterwards.
    yaml::ExtraKeys ignored;
    if (Status read = fields.read(**doc, &ignored); !read) return failed(read.error());
    auto expanded = expand(tokenFile);
    if (!expanded) return failed(expanded.error());
    if (expanded->empty() || expanded->starts_with('/')) return std::move(*expanded);
    // A relative path counts from the folder of config.yml and not from the caller's working
    // directory: "token" in /srv/kl/config.yml means /srv/kl/token.
    return joinPath(folderOf(configPath), *expanded);
}

CtlResult<std::string> readToken(const std::string& path) {
    auto content = readFile(path);
    if (!content) return refused(fmt::format("token: {}", content.error().message()));
    // Trimmed because a token file usually ends in a line feed, which is not part of the token.
    return std::string(trimSpace(*content));
}

}  // namespace

CtlResult<ServiceAddress> findService(const TargetOptions& options) {
    const std::string configPath = joinPath(options.serviceDir, std::string(configFileName));
    ServiceAddress address;
    if (options.url) {
        auto parsed = parseUrl(*options.url);
        if (!parsed) return parsed;
        address = std::move(*parsed);
    } else {
        auto port = loadAdminPort(configPath);
        if (!port) {
            return std::unexpected(Failure{exitUnreachable, fmt::format("no service found: {} — give --service-dir or --url",
                                                                        port.error().message())});
        }
        address.port = static_cast<std::uint16_t>(*port);
    }
    std::string tokenFile = options.tokenFile.value_or("");
    // This runs for --url as well, so config.yml in the service folder can still supply the token
    // unless --token-file is given.
    if (tokenFile.empty()) {
        auto configured = configuredTokenFile(configPath);
        if (!configured) return std::unexpected(configured.error());
        tokenFile = std::move(*configured);
    }
    // No token file named anywhere leaves the address without a token, but one that is named and
    // cannot be read stops the command.
    if (!tokenFile.empty()) {
        auto token = readToken(tokenFile);
        if (!token) return std::unexpected(token.error());
        address.token = std::move(*token);
    }
    return address;
}

}  // namespace kl::ctl
