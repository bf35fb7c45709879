/*
 * Finds the service manifest, reads admin.port from its JSON and accepts it only as a usable TCP
 * port. The reader reports an absent port as 0 and leaves the refusal to loadAdminPort, whose
 * range check starts at 1. Errors on the way out are wrapped with the manifest's path.
 */
#include <cstdlib>

#include "common/files/files.hpp"
#include "common/json/json_reader.hpp"
#include "service/config.hpp"
#include "service/file_names.hpp"
#include "service/service_paths.hpp"

namespace kl {

namespace {

// A variable that is set but empty counts as unset, so the manifest is then sought beside the
// configuration file.
std::string manifestFolder(const std::string& configPath) {
    const char* versionDir = std::getenv("KL_VERSION_DIR");
    if (versionDir != nullptr && *versionDir != '\0') return versionDir;
    return folderOf(configPath);
}

// The integer at admin.port; 0 when either member is missing or null.
Result<std::int64_t> readAdminPort(std::string_view content) {
    JsonParser parser;
    auto document = parser.parse(content);
    if (!document) return fail(document.error());
    // A document that is just `null` counts as one without a port; other values must pass
    // readObject.
    if (document->isNull()) return 0;
    auto root = readObject(*document, "manifest");
    if (!root) return fail(root.error());
    auto admin = findMember(*root, "admin");
    if (!admin || admin->isNull()) return 0;
    auto adminObject = readObject(*admin, "admin");
    if (!adminObject) return fail(adminObject.error());
    auto port = findMember(*adminObject, "port");
    if (!port || port->isNull()) return 0;
    return readInt64(*port, "admin.port");
}

}  // namespace

Result<std::int64_t> loadAdminPort(const std::string& configPath) {
    const std::string path = joinPath(manifestFolder(configPath), std::string(manifestFileName));
    auto content = readFile(path);
    if (!content) return wrapped(fmt::format("read {}", path), content.error());
    auto port = readAdminPort(*content);
    if (!port) return wrapped(fmt::format("parse {}", path), port.error());
    // Also catches the 0 that stands for a missing port, hence the wording of the message.
    if (*port < 1 || *port > 65535) {
        return failf("{}: admin.port {} is missing or out of range 1-65535", path, *port);
    }
    return *port;
}

}  // namespace kl
