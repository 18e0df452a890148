#pragma once
// SourceResolver: how the compiler obtains library texts (the prelude, modules
// named by `Module import:`, files named by `Smalltalk fileIn:`).  The compiler
// never opens files itself; it asks a resolver for the text behind a path.
#include <string>
#include <string_view>
#include <utility>

namespace morlix {

// What a lookup answers: the text, nothing, or an input/output error.
struct SourceLookup {
    enum class Status { Found, NotFound, Error };
    Status status = Status::NotFound;
    // The source text when Found; the error's description when Error.
    std::string text;

    static SourceLookup found(std::string text) { return {Status::Found, std::move(text)}; }
    static SourceLookup not_found() { return {Status::NotFound, {}}; }
    static SourceLookup error(std::string description) {
        return {Status::Error, std::move(description)};
    }
    bool is_found() const { return status == Status::Found; }
    bool is_error() const { return status == Status::Error; }
};

class SourceResolver {
public:
    virtual ~SourceResolver() = default;
    // The text behind `path`, nothing when there is none, or an error.
    virtual SourceLookup resolve(std::string_view path) = 0;
    // True exactly when resolve() answers a text.
    virtual bool exists(std::string_view path) { return resolve(path).is_found(); }
};

// A resolver that finds nothing: for tests and for compilations that must not
// reach any library text.
class NullResolver final : public SourceResolver {
public:
    SourceLookup resolve(std::string_view) override { return SourceLookup::not_found(); }
};

}  // namespace morlix
