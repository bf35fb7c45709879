#pragma once
// Whether the service is ready for traffic: the hub link is up and every logic that should run
// runs. A logic should run when its desired state is "running", or when it has no entry and its
// auto_start is on (unset means on). Read from memory only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/json/json_writer.hpp"
#include "logic/logic_runtime.hpp"

namespace kl {

class DesiredState;

struct Readiness {
    bool hubConnected = false;
    std::map<std::string, std::string> notRunning;  // logics that should run and do not: name to status
    bool ready() const { return hubConnected && notRunning.empty(); }
};

// `ds` may be absent: then auto_start alone decides.
Readiness readinessOf(bool hubConnected, const std::vector<std::shared_ptr<LogicRuntime>>& logics,
                      const DesiredState* ds);

// {"status":"ready"}, or {"status":"not ready","hub":"connected"|"disconnected","logics":{...}}.
void writeJson(JsonWriter& writer, const Readiness& readiness);

}  // namespace kl
