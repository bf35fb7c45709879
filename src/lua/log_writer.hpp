#pragma once
// Where a logic's own log lines go: the runtime record binds its `logf` here. Each call is one
// line without its time stamp or line break; an empty writer drops the line.

#include <functional>
#include <string_view>

namespace kl {

using LogWriter = std::function<void(std::string_view line)>;

}  // namespace kl
