#pragma once
// The two fixed errors of the versions subsystem. Callers recognise them with
// `Error::is`, also when a caller further up has wrapped them.

#include "common/error.hpp"

namespace kl {

// The logic folder has no versions.yml. A mutation returns it to mean "write nothing".
const Error& errNoVersions();
// A version cannot be removed because it is the active one or the one running now.
const Error& errVersionInUse();

}  // namespace kl
