/*
 * Ties a source to a parent token through a stop callback, which runs at once if the parent is
 * already stopped.
 */
#include "common/cancel.hpp"

namespace kl {

CancelSource::CancelSource(const std::stop_token& parent)
    : link_(std::make_unique<std::stop_callback<Forward>>(parent, Forward{source_})) {}

}  // namespace kl
