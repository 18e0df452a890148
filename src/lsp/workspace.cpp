/*
 * Converts between file URIs and normalised paths, finds Smalltalk files on disk and keeps their
 * texts between requests. A request for the text list starts from the open documents, takes or
 * renews the list of files, compares modification times with the cached ones and reads just the
 * files that differ. Editor notifications change the same list and entries under mutex_, while
 * scan_mutex_ keeps scans apart. Disk work happens outside mutex_, so a scan checks before storing
 * whether an entry changed meanwhile.
 */
#include "lsp/workspace.hpp"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include "text/utf8.hpp"

namespace morlix::lsp {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes that a path segment of a URI carries as they are.
bool keep_in_uri(unsigned char c) {
    // Blanks, control characters and bytes outside ASCII are escaped. The percent sign is escaped
    // too, or a file really named "a%20b" would come back from its URI as "a b".
    if (c < 0x21 || c >= 0x7F) return false;
    switch (c) {
        case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}': case '%':
            return false;
        default:
            return true;
    }
}

std::string join_path(const std::string& dir, const char* name) {
    std::string path = dir;
    // A root of "/" already ends in a slash, so its entries become "/name" and not "//name".
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string text;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    // A read of zero bytes means either end of file or an error; the stream has to be asked before
    // it is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return text;
}

FileTime time_of(const struct stat& st) {
    return {true, static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// Modification times of files read through a descriptor of their directory,
// kept while consecutive files lie in the same one.
class DirectoryTimes {
public:
    DirectoryTimes() = default;
    // The object owns its descriptor, and a copy would close it a second time.
    DirectoryTimes(const DirectoryTimes&) = delete;
    DirectoryTimes& operator=(const DirectoryTimes&) = delete;
    ~DirectoryTimes() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Splits the path at its last slash and asks for the name relative to the open directory. For
    // "/w/a.st" followed by "/w/b.st", "/w" is opened once. Paths with no slash, or with their
    // only slash in front, take the plain route by full path.
    FileTime of(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) return modification_time(path);
        const std::string_view dir(path.data(), slash);
        if (dir != dir_) {
            if (fd_ >= 0) ::close(fd_);
            dir_.assign(dir);
            // dir_ is set even when the open fails, so the next files of that directory go
            // straight to the fallback below without another attempt.
            fd_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd_ < 0) return modification_time(path);
        struct stat st {};
        if (::fstatat(fd_, path.c_str() + slash + 1, &st, 0) != 0) return {};
        return time_of(st);
    }

private:
    std::string dir_;
    int fd_ = -1;
};

bool under_root(const std::string& path, const std::string& root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    // The byte after the root must be a slash, so "/work" covers "/work/a.st" but not
    // "/workshop/a.st". Apart from "/", the root is expected without a trailing slash.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

std::string normalize_path(std::string_view path) {
    const bool absolute = !path.empty() && path[0] == '/';
    std::string out;
    std::size_t i = 0;
    // The end position itself is still visited, which gives an empty last segment after a trailing
    // slash; the step past it then ends the loop.
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view seg = path.substr(i, j - i);
        if (!seg.empty() && seg != ".") {
            if (!out.empty() || absolute) out += '/';
            out += seg;
        }
        i = j + 1;
    }
    // Nothing but empty and "." segments was found.
    if (out.empty()) return absolute ? "/" : ".";
    return out;
}

std::optional<std::string> uri_to_path(std::string_view uri) {
    if (uri.size() < 5 || !iequals(uri.substr(0, 5), "file:")) return std::nullopt;
    std::string_view rest = uri.substr(5);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !iequals(host, "localhost")) return std::nullopt;
    rest.remove_prefix(slash);
    // Query and fragment are cut off before decoding, so that an escaped "%3F" or "%23" stays part
    // of the file name.
    const std::size_t cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Both digits must be there and be hexadecimal; otherwise the percent sign is kept as it
        // stands. "%2F" gives 2 * 16 + 15 = 47, a slash, which normalize_path then treats like any
        // other.
        if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
            hex_value(rest[i + 2]) >= 0) {
            path += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // A zero byte would end the path early in the C calls that take it.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return normalize_path(path);
}

std::optional<std::string> path_to_uri(std::string_view path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    const std::string norm = normalize_path(path);
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : norm) {
        if (c == '/' || keep_in_uri(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

std::string document_key(std::string_view uri) {
    if (auto path = uri_to_path(uri)) return std::move(*path);
    return std::string(uri);
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const auto d = utf8::decode(text, i);
        // A replacement of length 1 marks a broken byte; a U+FFFD really written in the text takes
        // three bytes and passes.
        if (d.ch == utf8::kReplacement && d.len == 1) return false;
        i += d.len;
    }
    return true;
}

bool is_smalltalk_file(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
    const std::string_view ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return false;
    return iequals(ext, "st") || iequals(ext, "smalltalk");
}

bool is_skipped_directory(std::string_view name) {
    static constexpr std::string_view kSkipped[] = {".git",   ".hg",    ".svn",        ".idea",
                                                    ".vscode", "target", "node_modules"};
    return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

FileTime modification_time(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return time_of(st);
}

std::vector<std::string> walk_workspace(const std::string& root) {
    std::vector<std::string> files;
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        // Directories wait on a stack instead of being entered at once, so only one of them is
        // open at a time however deep the tree is.
        const std::string dir = std::move(stack.back());
        stack.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = join_path(dir, e->d_name);
            unsigned char type = e->d_type;
            // Some file systems do not report the type with the name. lstat does not follow links,
            // and whatever is neither file nor directory is given the link type, which both
            // branches below pass over.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0) continue;
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
            }
            if (type == DT_REG) {
                if (is_smalltalk_file(name)) files.push_back(std::move(path));
            } else if (type == DT_DIR) {
                if (is_valid_utf8(name) && !is_skipped_directory(name)) stack.push_back(std::move(path));
            }
        }
        ::closedir(d);
    }
    return files;
}

// Starts with an empty list, because a notification may look through files_ before the first scan.
WorkspaceCache::WorkspaceCache() : files_(std::make_shared<const std::vector<ListedFile>>()) {}

// The caller holds mutex_. The list is copied, extended and swapped in, so a scan that still holds
// the old one sees no change.
void WorkspaceCache::add_file_locked(const std::string& path) {
    const auto same = [&](const ListedFile& f) { return f.path == path; };
    if (std::any_of(files_->begin(), files_->end(), same)) return;
    auto uri = path_to_uri(path);
    if (!uri) return;
    auto files = std::make_shared<std::vector<ListedFile>>(*files_);
    files->push_back({path, std::move(*uri)});
    files_ = std::move(files);
}

void WorkspaceCache::update_for_uri(std::string_view uri, const SharedText& text) {
    const auto path = uri_to_path(uri);
    if (!path || !is_smalltalk_file(*path)) return;
    // The disk is asked before the lock is taken. The editor's text is stored under the file's
    // present time, so scans accept it until that time changes.
    const FileTime time = modification_time(*path);
    std::lock_guard lock(mutex_);
    add_file_locked(*path);
    entries_[*path] = Entry{time, text};
}

void WorkspaceCache::forget_uri(std::string_view uri, const std::optional<std::string>& root) {
    const auto path = uri_to_path(uri);
    if (!path || !is_smalltalk_file(*path)) return;
    std::lock_guard lock(mutex_);
    entries_.erase(*path);
    // A file under the root stays listed since it can still be read from disk there; outside the
    // root, no walk would look for it.
    if (!root || !under_root(*path, *root)) {
        auto files = std::make_shared<std::vector<ListedFile>>(*files_);
        std::erase_if(*files, [&](const ListedFile& f) { return f.path == *path; });
        files_ = std::move(files);
    }
}

TextList WorkspaceCache::texts(const std::optional<std::string>& root, const DocumentMap& open) {
    TextList result;
    for (const auto& [key, doc] : open) result.push_back({doc.uri, doc.text});
    if (!root) return result;

    // Taken before mutex_ and held to the end, so a second request waits for this scan and can use
    // its list and texts.
    std::lock_guard scan(scan_mutex_);
    FileList files;
    bool walk = false;
    {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = Clock::now();
        // The first request walks at once, however recently the clock started.
        const auto passed = !last_scan_ ? Clock::duration::max()
                            : now > *last_scan_ ? now - *last_scan_ : Clock::duration::zero();
        walk = passed > kWalkInterval;
        if (walk) {
            // The stamp is taken before the walk, so the time spent walking counts towards the
            // interval.
            last_scan_ = now;
        } else {
            files = files_;
        }
    }
    if (walk) {
        auto walked = std::make_shared<std::vector<ListedFile>>();
        for (std::string& path : walk_workspace(*root)) {
            // The URI is made before the path is moved away. A relative root lists nothing,
            // because its paths have no URI.
            if (auto uri = path_to_uri(path)) walked->push_back({std::move(path), std::move(*uri)});
        }
        files = walked;
        std::lock_guard lock(mutex_);
        files_ = files;
    }

    // Which files to list, with what the cache holds for them.  Walked and
    // notified paths are normalised: they are the keys of open documents.
    struct Item {
        // Points into the list held by files, which stays alive here even if a notification
        // replaces files_.
        const ListedFile* file;
        FileTime time;
        std::optional<Entry> cached;
        SharedText text;
    };
    std::vector<Item> items;
    items.reserve(files->size());
    {
        // The files of a directory are listed together: their times are
        // read relative to the directory, which is looked up once.
        DirectoryTimes times;
        for (const ListedFile& file : *files) {
            if (!open.empty() && open.count(file.path) != 0) continue;
            items.push_back({&file, times.of(file.path), std::nullopt, nullptr});
        }
    }
    {
        std::lock_guard lock(mutex_);
        for (Item& item : items) {
            const auto it = entries_.find(item.file->path);
            if (it != entries_.end()) item.cached = it->second;
        }
    }
    bool read_any = false;
    for (Item& item : items) {
        // Equality is asked for, not a later time, so a file put back with an older date is read
        // again too.
        if (item.cached && item.cached->time == item.time) {
            item.text = item.cached->text;
            continue;
        }
        auto text = read_file(item.file->path);
        // Such a file is left without a text: it is missing from the result, and its cache entry
        // is not touched.
        if (!text || !is_valid_utf8(*text)) continue;
        item.text = make_text(std::move(*text));
        read_any = true;
    }
    if (read_any) {
        std::lock_guard lock(mutex_);
        for (Item& item : items) {
            if (!item.text || (item.cached && item.cached->text == item.text)) continue;
            // A notification that stored the editor's text meanwhile wins.
            const auto it = entries_.find(item.file->path);
            // Compares the text pointers with the state copied earlier. If the copy held text A
            // and the entry now holds B, the text read from disk goes into this result but not
            // into the cache.
            const bool unchanged = item.cached ? (it != entries_.end() && it->second.text == item.cached->text)
                                               : it == entries_.end();
            if (unchanged) entries_[item.file->path] = Entry{item.time, item.text};
        }
    }
    result.reserve(result.size() + items.size());
    for (Item& item : items) {
        if (item.text) result.push_back({item.file->uri, std::move(item.text)});
    }
    return result;
}

}  // namespace morlix::lsp
