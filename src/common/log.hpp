#pragma once
// The service log: one process-wide logger on standard error. Each line starts with the
// local time as "YYYY/MM/DD HH:MM:SS " and is written with a single write call, so lines
// from many threads never interleave. A message of several lines has its later lines indented
// by a tab, so only the service's own lines begin with a time stamp.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kl {

void serviceLogLine(std::string_view message);

template <class... Args>
void serviceLog(fmt::format_string<Args...> format, Args&&... args) {
    serviceLogLine(fmt::format(format, std::forward<Args>(args)...));
}

// Where the service log goes; standard error unless a test points it elsewhere.
void setServiceLogFd(int fd);

}  // namespace kl
