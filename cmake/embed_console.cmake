# Turns every file of the console folder, and the library files it uses, into a C++ source, so
# that the binary serves the web console with nothing to install beside it. Run at build time:
#   cmake -DCONSOLE_DIR=<folder> -DLIBRARY=<name>=<path>|... -DOUTPUT=<file.cpp> -P embed_console.cmake
# LIBRARY names files of installed packages (the code editor, the diff) and the flat name each is
# served under, beside the console's own files. Each file becomes a byte array with its content
# type and an ETag made of its hash. A file of a kind that has no content type here stops the
# build, so nothing is ever served as a guess.

cmake_minimum_required(VERSION 3.25)

file(GLOB names RELATIVE ${CONSOLE_DIR} ${CONSOLE_DIR}/*)
foreach(name IN LISTS names)
    if(IS_DIRECTORY ${CONSOLE_DIR}/${name})
        message(FATAL_ERROR "console: ${name}: sub-folders are not served — keep the console flat")
    endif()
    set(path_${name} ${CONSOLE_DIR}/${name})
endforeach()
string(REPLACE "|" ";" library "${LIBRARY}")
foreach(entry IN LISTS library)
    string(REGEX REPLACE "=.*$" "" name "${entry}")
    string(REGEX REPLACE "^[^=]+=" "" path "${entry}")
    if(name IN_LIST names)
        message(FATAL_ERROR "console: ${name}: a library file may not take the name of a console file")
    endif()
    if(NOT EXISTS ${path})
        message(FATAL_ERROR "console: ${name}: ${path} is missing — run scripts/install-deps")
    endif()
    list(APPEND names ${name})
    set(path_${name} ${path})
endforeach()
list(SORT names)

set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS names)
    set(path ${path_${name}})
    if(name MATCHES "\\.html$")
        set(type "text/html; charset=utf-8")
    elseif(name MATCHES "\\.css$")
        set(type "text/css; charset=utf-8")
    elseif(name MATCHES "\\.js$")
        set(type "text/javascript; charset=utf-8")
    elseif(name MATCHES "\\.svg$")
        set(type "image/svg+xml")
    else()
        message(FATAL_ERROR "console: ${name}: no content type for this kind of file")
    endif()
    if(NOT name MATCHES "^[A-Za-z0-9_.-]+$")
        message(FATAL_ERROR "console: ${name}: use letters, digits, '.', '_' and '-' only")
    endif()

    file(READ ${path} hex HEX)
    file(SHA256 ${path} hash)
    string(SUBSTRING ${hash} 0 16 tag)
    string(LENGTH "${hex}" hexLength)
    if(hexLength EQUAL 0)
        message(FATAL_ERROR "console: ${name}: empty file")
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # One line per 32 bytes keeps the generated source readable in a diff tool.
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n    " bytes "${bytes}")
    string(APPEND arrays "// ${name}\nconst unsigned char file${index}[] = {\n    ${bytes}\n};\n\n")
    string(APPEND entries "    {\"${name}\", \"${type}\", \"\\\"${tag}\\\"\", bytesOf(file${index}, sizeof file${index})},\n")
    math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated at build time from the console folder by cmake/embed_console.cmake; do not edit.
#include \"admin/console_files.hpp\"

#include <cstddef>

namespace kl {

namespace {

std::string_view bytesOf(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

${arrays}const ConsoleFile files[] = {
${entries}};

}  // namespace

std::span<const ConsoleFile> consoleFiles() { return files; }

}  // namespace kl
")

file(WRITE ${OUTPUT} "${source}")
