#pragma once
// Points the service log at a temporary file for the life of the object and gives back what
// was written.

#include <cstdio>
#include <string>
#include <unistd.h>

#include "common/log.hpp"

namespace kl {

class CapturedServiceLog {
public:
    CapturedServiceLog() : file_(std::tmpfile()) { setServiceLogFd(fileno(file_)); }
    ~CapturedServiceLog() {
        setServiceLogFd(STDERR_FILENO);
        std::fclose(file_);
    }
    CapturedServiceLog(const CapturedServiceLog&) = delete;
    CapturedServiceLog& operator=(const CapturedServiceLog&) = delete;

    std::string text() const {
        std::string content;
        char buffer[4096];
        ssize_t n;
        off_t offset = 0;
        while ((n = ::pread(fileno(file_), buffer, sizeof buffer, offset)) > 0) {
            content.append(buffer, static_cast<size_t>(n));
            offset += n;
        }
        return content;
    }

private:
    FILE* file_;
};

}  // namespace kl
