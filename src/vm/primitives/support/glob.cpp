/*
 * Expands a path pattern with *, ?, [...] and ** into the sorted list of existing paths. The
 * pattern is split at slashes and checked as a whole before the disk is touched; then a set of
 * paths found so far is carried from component to component, each step replacing it with the
 * matches one level down, or at any depth for **. Each path is kept in two forms, one for system
 * calls and one for the result. match_component does the matching within a single name and needs
 * no file system.
 */
#include "vm/primitives/support/glob.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "vm/primitives/support/paths.hpp"

namespace morlix::glob {

namespace {

bool has_wildcard(std::string_view c) { return c.find_first_of("*?[") != std::string_view::npos; }

// The end of the class that opens at `p[i]` ('['): the index of its closing
// ']', or npos when it is unclosed.
std::size_t class_end(std::string_view p, std::size_t i) {
    std::size_t j = i + 1;
    // The '!' is passed before the test for a leading ']', so in "[!]a]" the class ends at index
    // 4, not 2.
    if (j < p.size() && p[j] == '!') ++j;
    if (j < p.size() && p[j] == ']') ++j;  // a leading ']' is literal
    while (j < p.size() && p[j] != ']') ++j;
    return j < p.size() ? j : std::string_view::npos;
}

// Accepts ** only as a whole component, so "a**" is refused, and so is a doubled star inside a
// class. Each class is skipped to its end, so a '[' within it does not count as another opening.
bool well_formed(std::string_view c) {
    if (c != "**" && c.find("**") != std::string_view::npos) return false;
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (c[i] == '[') {
            std::size_t e = class_end(c, i);
            if (e == std::string_view::npos) return false;
            i = e;
        }
    }
    return true;
}

// The length of the UTF-8 character starting at `s[i]` (1 for a stray byte).
std::size_t char_len(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // Cut to what is left, so a character truncated at the end of the name never leads to a read
    // past it.
    return std::min(n, s.size() - i);
}

// The code point of the character at `s[i]` (its first byte for a stray one).
uint32_t char_at(std::string_view s, std::size_t i, std::size_t n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (n == 1) return b;
    // The mask strips the length marker from the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9.
    uint32_t cp = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// `open` and `close` must come from class_end, which ensures that the text between them is in
// bounds. Ranges compare code points, not bytes.
bool class_matches(std::string_view p, std::size_t open, std::size_t close, uint32_t c) {
    std::size_t j = open + 1;
    bool negate = false;
    if (p[j] == '!') {
        negate = true;
        ++j;
    }
    bool hit = false;
    while (j < close) {
        std::size_t n = char_len(p, j);
        uint32_t lo = char_at(p, j, n);
        j += n;
        uint32_t hi = lo;
        // A '-' makes a range only when a character follows it before the ']': "[a-c]" covers a to
        // c, while "[a-]" holds 'a' and '-'. A reversed range such as "[c-a]" matches nothing.
        if (j + 1 < close && p[j] == '-') {
            std::size_t m = char_len(p, j + 1);
            hi = char_at(p, j + 1, m);
            j += 1 + m;
        }
        if (lo <= c && c <= hi) hit = true;
    }
    return hit != negate;
}

// A path found so far: as handed to the system, and as reported.
struct Entry {
    // For a relative pattern this begins with "." while `shown` begins empty, so results read
    // "src/a" and not "./src/a".
    std::string fs;
    std::string shown;
};

std::string join_shown(const std::string& base, std::string_view name) {
    if (base.empty()) return std::string(name);
    if (base.back() == '/') return base + std::string(name);
    return base + "/" + std::string(name);
}

// `base` must not be empty. That holds because expansion starts from "/" or "." and only ever
// appends.
std::string join_fs(const std::string& base, std::string_view name) {
    if (base.back() == '/') return base + std::string(name);
    return base + "/" + std::string(name);
}

bool is_dir_follow(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_dir_no_follow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Does not follow links, so a dangling link counts as existing.
bool exists_no_follow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The names in directory `fs` ("." and ".." left out); empty when it cannot
// be read.
std::vector<std::string> names_in(const std::string& fs) {
    std::vector<std::string> out;
    DIR* d = ::opendir(fs.c_str());
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        out.emplace_back(n);
    }
    ::closedir(d);
    // readdir gives names in no fixed order; sorting makes the walk repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Every file and directory below `dir`, parents first; links to directories
// are reported but not descended.
void add_descendants(const Entry& dir, std::vector<Entry>& out) {
    for (const std::string& n : names_in(dir.fs)) {
        Entry e{join_fs(dir.fs, n), join_shown(dir.shown, n)};
        // The check does not follow links, which keeps a link to a parent directory from causing
        // endless recursion.
        bool descend = is_dir_no_follow(e.fs);
        out.push_back(e);
        // The recursion gets the local `e`, because a reference to the element in `out` would
        // dangle once the vector grows.
        if (descend) add_descendants(e, out);
    }
}

}  // namespace

// Matches greedily and backtracks to the latest star alone: on a mismatch that star takes one more
// character and matching resumes behind it. With "*.c" on "a.b.c" the first '.' fits but 'b' is
// not 'c', so the star grows until it covers "a.b". A leading dot gets no special treatment, so *
// also matches hidden names.
bool match_component(std::string_view p, std::string_view s) {
    std::size_t pi = 0, si = 0;
    std::size_t star_p = std::string_view::npos, star_s = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '*') {
            // The star first stands for nothing; these two positions are where to return to on a
            // mismatch.
            star_p = ++pi;
            star_s = si;
            continue;
        }
        if (pi < p.size()) {
            std::size_t n = char_len(s, si);
            if (p[pi] == '?') {
                ++pi;
                si += n;
                continue;
            }
            if (p[pi] == '[') {
                std::size_t close = class_end(p, pi);
                if (close != std::string_view::npos && class_matches(p, pi, close, char_at(s, si, n))) {
                    pi = close + 1;
                    si += n;
                    continue;
                }
            } else if (p[pi] == s[si]) {
                ++pi;
                ++si;
                continue;
            }
        }
        if (star_p == std::string_view::npos) return false;
        pi = star_p;
        // Grows by a whole character, so that a later '?' or class does not start in the middle of
        // one.
        star_s += char_len(s, star_s);
        si = star_s;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // The name is used up, so the match holds only if nothing but stars was left in the pattern.
    return pi == p.size();
}

std::string parent_of(std::string_view pattern) {
    std::size_t end = pattern.size();
    while (end > 0 && pattern[end - 1] == '/') --end;
    // `end` serves only to detect a pattern without any name; otherwise the full pattern goes to
    // dirname.
    if (end == 0) return ".";  // empty, or the root alone
    return std::string(paths::dirname(pattern));
}

// Nothing at all means a malformed pattern, whereas an empty list means that a valid pattern
// matched no path.
std::optional<std::vector<std::string>> expand(std::string_view pattern) {
    // No file name holds a NUL byte.
    if (pattern.find('\0') != std::string_view::npos) return std::vector<std::string>{};
    std::vector<std::string_view> comps;
    std::size_t i = 0;
    while (i <= pattern.size()) {
        std::size_t slash = pattern.find('/', i);
        std::size_t end = slash == std::string_view::npos ? pattern.size() : slash;
        std::string_view c = pattern.substr(i, end - i);
        // Empty components are dropped, so "a//b" equals "a/b", and "src/" is treated as "src" and
        // may report a plain file.
        if (!c.empty()) {
            if (!well_formed(c)) return std::nullopt;
            comps.push_back(c);
        }
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    std::vector<std::string> found;
    if (comps.empty()) {
        if (!pattern.empty() && pattern[0] == '/') found.push_back("/");
        return found;
    }
    std::vector<Entry> current;
    if (pattern[0] == '/') {
        current.push_back({"/", "/"});
    } else {
        current.push_back({".", ""});
    }
    for (std::size_t k = 0; k < comps.size(); ++k) {
        const std::string_view c = comps[k];
        const bool last = k + 1 == comps.size();
        std::vector<Entry> next;
        if (c == "**") {
            for (const Entry& e : current) {
                if (!e.shown.empty() || !last) next.push_back(e);  // no levels
                std::vector<Entry> below;
                add_descendants(e, below);
                for (Entry& b : below) {
                    // Before the last component only directories can lead further. A linked
                    // directory qualifies, so the next component may look inside it although **
                    // did not descend there.
                    if (last || is_dir_follow(b.fs)) next.push_back(std::move(b));
                }
            }
        } else if (!has_wildcard(c)) {
            // A plain name is tested directly rather than by listing, so it works in a directory
            // that can be entered but not read, and for "." and "..", which names_in leaves out.
            for (const Entry& e : current) {
                Entry n{join_fs(e.fs, c), join_shown(e.shown, c)};
                if (last ? exists_no_follow(n.fs) : is_dir_follow(n.fs)) next.push_back(std::move(n));
            }
        } else {
            for (const Entry& e : current) {
                for (const std::string& name : names_in(e.fs)) {
                    if (!match_component(c, name)) continue;
                    Entry n{join_fs(e.fs, name), join_shown(e.shown, name)};
                    if (last || is_dir_follow(n.fs)) next.push_back(std::move(n));
                }
            }
        }
        current = std::move(next);
        if (current.empty()) break;
    }
    for (Entry& e : current) {
        if (!e.shown.empty()) found.push_back(std::move(e.shown));
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace morlix::glob
