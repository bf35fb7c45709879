#include "common/text.hpp"

namespace kl {

std::string quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string numberText(double) { return "0"; }

}  // namespace kl
