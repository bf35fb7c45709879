#pragma once
// A text edited by the user in $VISUAL or $EDITOR (sensible-editor when neither is set), in a
// temporary file whose suffix gives the editor its syntax.

#include <optional>
#include <string>
#include <string_view>

#include "ctl.hpp"

namespace kl::ctl {

// The edited text, or nullopt when the user left it unchanged.
CtlResult<std::optional<std::string>> editText(const std::string& text, std::string_view suffix);

}  // namespace kl::ctl
