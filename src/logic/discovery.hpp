#pragma once
// Finding the logics at start-up: every sub-folder of the logics folder with a config.yml
// whose runtime is "lua" becomes one logic, named after its folder, in status "stopped"; one
// whose config.yml does not load is listed too, with that error, and does not start until the
// file is mended. Problems are logged and the logic concerned is skipped or listed as broken.

#include <map>
#include <memory>
#include <string>

#include "logic/logic_runtime.hpp"

namespace kl {

using LogicMap = std::map<std::string, std::shared_ptr<LogicRuntime>>;

LogicMap discoverLogics(const std::string& logicsFolder, const LogicServices& services);

}  // namespace kl
