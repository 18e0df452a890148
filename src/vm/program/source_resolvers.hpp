#pragma once
// The three source resolvers: files on disk, the embedded library, and a
// chain that asks several in turn.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vm/program/source_resolver.hpp"

namespace morlix {

// Reads library files from a list of search directories, then from the roots
// listed in MORLIX_ST_LIB_PATH (':'-separated, read at every lookup).
//
// Any failure other than "not found" (a directory of that name, no
// permission, text that is not UTF-8) ends the search with an error, so a
// broken file on disk hides the module of the same name further on.
class FileSystemResolver final : public SourceResolver {
public:
    explicit FileSystemResolver(std::vector<std::string> search_dirs)
        : search_dirs_(std::move(search_dirs)) {}

    // "." and then the directory of the running executable (left out when it
    // cannot be determined).  "." is the current directory at each lookup.
    static FileSystemResolver with_defaults();

    // An absolute path is read directly and never searched.
    SourceLookup resolve(std::string_view path) override;

    const std::vector<std::string>& search_dirs() const { return search_dirs_; }

private:
    std::vector<std::string> search_dirs_;
};

// Maps a requested path to a module name and answers the embedded text:
// "lib/Core/Core.st", "lib/Core/Grammar.st" and "(embedded) lib/Core/Core.st"
// give Core, "lib/Collections.st" and "Collections.st" give Collections.
// Never answers an error.
class EmbeddedResolver final : public SourceResolver {
public:
    using Lookup = std::function<std::optional<std::string_view>(std::string_view)>;

    explicit EmbeddedResolver(Lookup lookup) : lookup_(std::move(lookup)) {}

    SourceLookup resolve(std::string_view path) override;

    // The module name that `path` asks for.
    static std::string_view module_name_for(std::string_view path);

private:
    Lookup lookup_;
};

// Asks its resolvers in order: the first text wins, an error stops the
// search at once, "not found" passes the path on.
class ChainResolver final : public SourceResolver {
public:
    ChainResolver() = default;
    explicit ChainResolver(std::vector<std::unique_ptr<SourceResolver>> resolvers)
        : resolvers_(std::move(resolvers)) {}

    void add(std::unique_ptr<SourceResolver> resolver) { resolvers_.push_back(std::move(resolver)); }

    SourceLookup resolve(std::string_view path) override;

private:
    std::vector<std::unique_ptr<SourceResolver>> resolvers_;
};

// The chain every compilation of a script or REPL input uses: files on disk
// (FileSystemResolver::with_defaults) first, then the embedded library.
// Where the sandbox allows no file reads (`read_files` false) the chain is
// the embedded library alone: `Module import:`, `Smalltalk fileIn:` and the
// prelude read no file, and anything not embedded is not found.
std::unique_ptr<ChainResolver> make_default_resolver_chain(bool read_files = true);

// Joins a search directory and a relative path with one '/' between them.
std::string join_path(std::string_view dir, std::string_view path);

}  // namespace morlix
