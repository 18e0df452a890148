#pragma once
// The Smalltalk library modules built into the executable (generated from lib/).
#include <cstddef>
#include <span>

namespace morlix {

// One embedded file: its path relative to the project root ("lib/Core/Core.st")
// and its text with CRLF line ends.
struct EmbeddedFile {
    const char* path;
    const char* text;
    std::size_t size;
};

// All embedded files, sorted by path.
std::span<const EmbeddedFile> embedded_files();

}  // namespace morlix
