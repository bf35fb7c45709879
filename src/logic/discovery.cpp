#include "logic/discovery.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "common/log.hpp"
#include "common/text.hpp"
#include "logic/logic_name.hpp"
#include "service/file_names.hpp"
#include "service/service_paths.hpp"
#include "versions/versions_file.hpp"
#include "versions/versions_ops.hpp"

namespace kl {

namespace {

// Sub-folders in ascending byte order of their names; symbolic links are not folders here.
Result<std::vector<std::string>> listFolders(const std::string& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return fail(Error::fromErrno("open", folder, ec.value()));
    std::vector<std::string> names;
    for (const auto& entry : it) {
        if (entry.is_directory() && !entry.is_symlink()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::shared_ptr<LogicRuntime> discoverOne(const std::string& name, const std::string& folder,
                                          const LogicServices& services) {
    // The line quotes the name, so that it stays one line and shows the bytes that are wrong.
    if (auto why = unfitNameReason(name)) {
        serviceLog("lua: discover: {}: {} — skipping", quote(name), *why);
        return nullptr;
    }
    auto cfg = loadLogicConfig(std::filesystem::path(folder) / configFileName);
    if (!cfg && cfg.error().isNotFound()) {
        serviceLog("lua: discover: {}: {}: {} — skipping", name, configFileName, cfg.error());
        return nullptr;
    }
    // A config.yml that does not load is most often a typo: the logic stays listed with the
    // error, so that it can be mended through the admin API rather than only on the machine.
    if (!cfg) {
        serviceLog("lua: discover: {}: {}: {} — listed but it will not start until fixed", name, configFileName,
                   cfg.error());
    } else if (cfg->runtime != "lua") {
        serviceLog("lua: discover: {}: unsupported runtime {} — skipping (only \"lua\" is implemented this cycle)", name,
                   quote(cfg->runtime));
        return nullptr;
    }
    if (auto versions = reconcileWithHistory(folder); !versions) {
        serviceLog("lua: discover: {}: {} — listed but it will not start until fixed", name, versions.error());
    }
    return std::make_shared<LogicRuntime>(name, folder, std::move(cfg), services);
}

}  // namespace

LogicMap discoverLogics(const std::string& logicsFolder, const LogicServices& services) {
    LogicMap logics;
    auto names = listFolders(logicsFolder);
    if (!names) {
        if (!names.error().isNotFound()) serviceLog("lua: discover: {}: {}", logicsFolder, names.error());
        return logics;
    }
    for (const std::string& name : *names) {
        if (auto runtime = discoverOne(name, joinPath(logicsFolder, name), services)) logics.emplace(name, runtime);
    }
    return logics;
}

}  // namespace kl
