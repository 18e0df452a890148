#pragma once
// Reading a whole file as UTF-8 text, with the failure kinds that source
// lookup and script loading tell apart.
#include <string>
#include <string_view>

namespace morlix {

struct TextFileResult {
    enum class Status {
        Ok,        // `text` holds the whole file
        NotFound,  // no file at that path (`error` describes it)
        Error,     // anything else: a directory, no permission, not UTF-8, ...
    };
    Status status = Status::Ok;
    std::string text;
    std::string error;

    bool ok() const { return status == Status::Ok; }
};

// Reads the whole file at `path` (raw bytes, relative to the current
// directory) and checks that it is valid UTF-8.  A missing file, or a path
// through something that is not a directory, is NotFound; every other failure
// is Error with a description such as "Is a directory".
TextFileResult read_text_file(std::string_view path);

}  // namespace morlix
