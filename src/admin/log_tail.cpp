/*
 * Turns the `tail` query text into a bounded line count.
 */
#include "admin/log_tail.hpp"

#include "http/url_parts.hpp"

namespace kl {

int tailCount(std::string_view query) { return countParameter(query, defaultTailCount, maxTailCount); }

}  // namespace kl
