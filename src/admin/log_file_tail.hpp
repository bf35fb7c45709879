#pragma once
// The end of a logic's logs.txt as GET logs answers it, read from the end of the file, so that
// the memory it takes is bounded by what it answers and not by the size of the log.

#include <cstddef>
#include <string>

#include "admin/log_tail.hpp"
#include "common/error.hpp"

namespace kl {

// At most this much goes into one answer, counted as the JSON text of its content.
inline constexpr std::size_t maxLogAnswerBytes = std::size_t{32} << 20;

struct LogTailLimits {
    std::size_t capBytes = maxLogAnswerBytes;
    std::size_t blockBytes = std::size_t{64} << 10;  // read size while looking for line feeds
};

// The last `n` (at least 1) of the pieces that splitting the file's whole content at every
// line feed gives (a text ending with a line feed has an empty last piece, which counts as one
// of the `n`; `truncated` is true when pieces were left out), at the moment the file is opened.
// When they hold more than `capBytes`, or their JSON string form does, only the end of them is
// kept: the last `capBytes` of the file from the first line start among them (when there is
// one), and of those the last whole lines whose JSON form fits in `capBytes`. The content then
// begins with the line "… [earlier lines left out: answers are capped at <capBytes> bytes]" and
// `truncated` is true. The file is read from its end, at most `capBytes` of it.
// A missing file is an error for which isNotFound() holds.
[[nodiscard]] Result<LogTail> readLogTail(const std::string& path, int n, LogTailLimits limits = {});

}  // namespace kl
