/*
 * Turns a requested library path into source text, going from disk to the texts built into the
 * program. The default chain hands the path to FileSystemResolver, which builds candidate paths
 * with join_path, reads them through read_text_file and converts the results with from_file. A
 * path not found on disk reaches EmbeddedResolver, which reduces it to a module name before its
 * lookup. The loops here share one rule: NotFound moves on to the next candidate, while a text or
 * an error ends the search. The search directories are fixed at construction, but the
 * environment's roots are read again when a lookup gets that far.
 */
#include "vm/program/source_resolvers.hpp"

#include <cstdlib>
#include <unistd.h>

#include "vm/program/embedded_modules.hpp"
#include "vm/program/text_file.hpp"
#include "text/utf8.hpp"

namespace morlix {

namespace {

SourceLookup from_file(TextFileResult r) {
    switch (r.status) {
    case TextFileResult::Status::Ok:
        return SourceLookup::found(std::move(r.text));
    case TextFileResult::Status::NotFound:
        return SourceLookup::not_found();
    case TextFileResult::Status::Error:
        break;
    }
    return SourceLookup::error(std::move(r.error));
}

// Tries `path` under each directory; stops at a text or at an error.
SourceLookup search(std::string_view path, const std::vector<std::string>& dirs) {
    for (const std::string& dir : dirs) {
        SourceLookup r = from_file(read_text_file(join_path(dir, path)));
        if (r.status != SourceLookup::Status::NotFound) return r;
    }
    return SourceLookup::not_found();
}

// The roots named by MORLIX_ST_LIB_PATH now: split at ':', trimmed, empty
// pieces dropped.  A value that is not UTF-8 is ignored as a whole.
std::vector<std::string> library_roots() {
    std::vector<std::string> roots;
    const char* value = std::getenv("MORLIX_ST_LIB_PATH");
    if (value == nullptr) return roots;
    const std::string_view text(value);
    if (!utf8::is_valid(text)) return roots;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        const std::string_view piece = utf8::trim_white_space(
            text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        // An empty root must not get through: join_path would leave the path bare, and the current
        // directory would be searched again. "/a: :/b" gives just "/a" and "/b".
        if (!piece.empty()) roots.emplace_back(piece);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return roots;
}

std::optional<std::string> executable_dir() {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink cuts a long target short without reporting it and adds no terminating NUL, so a
    // completely filled buffer may hold a truncated path and counts as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    const std::size_t slash = buf.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    // The executable at the root ("/morlix-st") has the root as its parent.
    return slash == 0 ? std::string("/") : buf.substr(0, slash);
}

}  // namespace

std::string join_path(std::string_view dir, std::string_view path) {
    std::string out(dir);
    // An empty directory gets no '/', which would turn a relative path into an absolute one.
    if (!out.empty() && out.back() != '/') out += '/';
    out += path;
    return out;
}

FileSystemResolver FileSystemResolver::with_defaults() {
    std::vector<std::string> dirs{"."};
    if (auto exe = executable_dir()) dirs.push_back(std::move(*exe));
    return FileSystemResolver(std::move(dirs));
}

SourceLookup FileSystemResolver::resolve(std::string_view path) {
    if (!path.empty() && path.front() == '/') return from_file(read_text_file(path));
    SourceLookup r = search(path, search_dirs_);
    if (r.status != SourceLookup::Status::NotFound) return r;
    return search(path, library_roots());
}

std::string_view EmbeddedResolver::module_name_for(std::string_view path) {
    constexpr std::string_view embedded_prefix = "(embedded) ";
    constexpr std::string_view lib_prefix = "lib/";
    constexpr std::string_view suffix = ".st";
    if (path.starts_with(embedded_prefix)) path.remove_prefix(embedded_prefix.size());
    if (path.size() >= lib_prefix.size() + suffix.size() && path.starts_with(lib_prefix) &&
        path.ends_with(suffix)) {
        const std::string_view inner =
            path.substr(lib_prefix.size(), path.size() - lib_prefix.size() - suffix.size());
        // "lib/Core/Grammar.st" leaves "Core/Grammar" here, cut at the first '/' to "Core".
        // Without a '/', find answers npos and the whole name stays. The result is a view into the
        // caller's path and must not outlive it.
        return inner.substr(0, inner.find('/'));
    }
    if (path.ends_with(suffix)) path.remove_suffix(suffix.size());
    return path;
}

SourceLookup EmbeddedResolver::resolve(std::string_view path) {
    // Calling an empty std::function would throw, so a resolver without a lookup finds nothing.
    if (!lookup_) return SourceLookup::not_found();
    if (auto text = lookup_(module_name_for(path))) return SourceLookup::found(std::string(*text));
    return SourceLookup::not_found();
}

SourceLookup ChainResolver::resolve(std::string_view path) {
    for (const auto& resolver : resolvers_) {
        SourceLookup r = resolver->resolve(path);
        if (r.status != SourceLookup::Status::NotFound) return r;
    }
    return SourceLookup::not_found();
}

std::unique_ptr<ChainResolver> make_default_resolver_chain(bool read_files) {
    auto chain = std::make_unique<ChainResolver>();
    if (read_files) chain->add(std::make_unique<FileSystemResolver>(FileSystemResolver::with_defaults()));
    chain->add(std::make_unique<EmbeddedResolver>(&get_embedded_module));
    return chain;
}

}  // namespace morlix
