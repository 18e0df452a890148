/*
 * Takes paths apart by their text alone, except for absolute, which asks the file system. The
 * splitter records byte offsets, so basename, dirname and extension return views into the caller's
 * path, which must outlive them.
 */
#include "vm/primitives/support/paths.hpp"

#include <climits>
#include <cstdlib>
#include <vector>

namespace morlix::paths {

namespace {

enum class Kind { Root, CurDir, ParentDir, Normal };

struct Component {
    Kind kind;
    std::size_t start;
    std::size_t end;  // one past the last byte
};

// Empty parts and "." are dropped, apart from a leading "." in a relative path; ".." is kept, not
// resolved. "/a//b/./c/" gives the root, a, b and c.
std::vector<Component> components(std::string_view p) {
    std::vector<Component> out;
    std::size_t i = 0;
    if (!p.empty() && p[0] == '/') {
        out.push_back({Kind::Root, 0, 1});
        i = 1;
    }
    bool first = true;
    while (i <= p.size()) {
        std::size_t slash = p.find('/', i);
        std::size_t end = slash == std::string_view::npos ? p.size() : slash;
        std::string_view part = p.substr(i, end - i);
        if (part == "." && first && out.empty()) {
            out.push_back({Kind::CurDir, i, end});
        } else if (part == "..") {
            out.push_back({Kind::ParentDir, i, end});
        } else if (!part.empty() && part != ".") {
            out.push_back({Kind::Normal, i, end});
        }
        first = false;
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    return out;
}

}  // namespace

std::string_view basename(std::string_view path) {
    auto comps = components(path);
    // A path ending in "..", or made only of "/" or ".", has no name; "a/b/" still gives "b".
    if (comps.empty() || comps.back().kind != Kind::Normal) return {};
    const Component& c = comps.back();
    return path.substr(c.start, c.end - c.start);
}

std::string_view dirname(std::string_view path) {
    auto comps = components(path);
    if (comps.empty() || comps.back().kind == Kind::Root) return {};
    comps.pop_back();
    if (comps.empty()) return {};
    // Cutting at the end of the previous component drops separators after it: "a//b" gives "a",
    // while "/a" gives "/".
    return path.substr(0, comps.back().end);
}

std::string_view extension(std::string_view path) {
    std::string_view name = basename(path);
    std::size_t dot = name.rfind('.');
    // A leading dot marks no extension, so ".profile" has none, and "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string join(std::string_view first, std::string_view second) {
    // An absolute second path replaces the first entirely.
    if (!second.empty() && second[0] == '/') return std::string(second);
    std::string out(first);
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(second);
    return out;
}

std::optional<std::string> absolute(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    std::string p(path);
    // With a null buffer realpath allocates the result, hence the free below. It fails when the
    // path does not exist.
    char* resolved = realpath(p.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

}  // namespace morlix::paths
