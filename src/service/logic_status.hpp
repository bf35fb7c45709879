#pragma once
// Whether a logic runs. The text form appears only where the status leaves the process: the
// admin API's JSON, log lines and the desired-state file.

#include <string_view>

namespace kl {

enum class LogicStatus { stopped, running, crashed };

constexpr std::string_view statusText(LogicStatus status) {
    switch (status) {
    case LogicStatus::stopped:
        return "stopped";
    case LogicStatus::running:
        return "running";
    case LogicStatus::crashed:
        return "crashed";
    }
    return "stopped";
}

}  // namespace kl
