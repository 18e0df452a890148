#pragma once
// SourceResolver: how the compiler obtains library texts (the prelude,
// imported modules, filed-in files) without opening files itself.
#include <string>
#include <string_view>
#include <utility>

namespace morlix {

// The answer of one lookup: the text, nothing, or an I/O error.
struct ResolveResult {
    enum class Status { Found, NotFound, Error };
    Status status = Status::NotFound;
    std::string text;  // the source text when Found, the error's description when Error

    static ResolveResult found(std::string text) { return {Status::Found, std::move(text)}; }
    static ResolveResult not_found() { return {Status::NotFound, {}}; }
    static ResolveResult error(std::string description) {
        return {Status::Error, std::move(description)};
    }

    bool is_found() const { return status == Status::Found; }
    bool is_error() const { return status == Status::Error; }
};

class SourceResolver {
public:
    virtual ~SourceResolver() = default;

    // The source text behind `path` (a library path such as
    // "lib/Core/Core.st", or a file-in path as the program wrote it).
    virtual ResolveResult resolve(std::string_view path) const = 0;

    // True exactly when resolve() answers a text; errors count as absent.
    virtual bool exists(std::string_view path) const { return resolve(path).is_found(); }
};

}  // namespace morlix
