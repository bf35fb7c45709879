#pragma once
// The web console's files, embedded in the binary at build time from the console folder
// (cmake/embed_console.cmake writes the definition of consoleFiles).

#include <span>
#include <string_view>

namespace kl {

struct ConsoleFile {
    std::string_view name;         // the file name in the console folder, "console.js"
    std::string_view contentType;  // "text/javascript; charset=utf-8"
    std::string_view etag;         // a quoted hash of the content, for If-None-Match
    std::string_view body;
};

// Every file, sorted by name.
std::span<const ConsoleFile> consoleFiles();

}  // namespace kl
