#include "logic/logic_name.hpp"

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace kl {

std::optional<std::string_view> unfitNameReason(std::string_view name) {
    // A line break would split every service log line that names the logic, so that one could
    // pose as another; NUL would cut the path short.
    if (hasControlCharacter(name)) return "name must not contain control characters";
    // Every answer writes such bytes as U+FFFD, so two folders would show as one name that
    // neither answers to, and give the same metric series.
    if (!isValidUtf8(name)) return "name must be valid UTF-8";
    return std::nullopt;
}

}  // namespace kl
