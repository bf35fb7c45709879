#pragma once
// What a folder name must be to name a logic, wherever a name comes in: discovery, create and
// refresh.

#include <optional>
#include <string_view>

namespace kl {

// Why `name` cannot name a logic, or nothing when it can. Only the rules that hold for any
// name a folder may have are checked here; create and refresh first refuse separators and dots.
std::optional<std::string_view> unfitNameReason(std::string_view name);

}  // namespace kl
