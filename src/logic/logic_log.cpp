#include "logic/logic_log.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/log.hpp"

namespace kl {

std::string utcTimestamp(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void appendLogicLog(const std::string& folder, const std::string& logicName, std::string_view line) {
    const std::string path = folder + "/logs.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        serviceLog("lua: {}: logs.txt: {}", logicName, Error::fromErrno("open", path, errno));
        return;
    }
    std::string record = utcTimestamp(std::time(nullptr));
    record.reserve(record.size() + line.size() + 2);
    record.append(" ").append(line).push_back('\n');
    // One write: O_APPEND makes it land whole at the end, whatever other writers do.
    [[maybe_unused]] ssize_t written = ::write(fd, record.data(), record.size());
    ::close(fd);
}

}  // namespace kl
