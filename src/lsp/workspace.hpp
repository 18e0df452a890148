#pragma once
// Document URIs, the Smalltalk files under the workspace root, and the cache
// of their texts.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morlix::lsp {

// Texts are shared read-only between the open documents, the cache and the
// requests that work on snapshots of them.
using SharedText = std::shared_ptr<const std::string>;

inline SharedText make_text(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

// An open document: its URI as the editor spelled it last, and its text.
struct OpenDocument {
    std::string uri;
    SharedText text;
};
// The open documents by document_key, so that two spellings of one file's
// URI are one document.
using DocumentMap = std::map<std::string, OpenDocument>;

// One entry of a workspace text list.
struct DocText {
    std::string uri;
    SharedText text;
};
using TextList = std::vector<DocText>;

// The local path of a `file` URI ("file:///p" or "file://localhost/p",
// percent-decoded, "." segments and doubled slashes removed); nothing for
// other URIs.
std::optional<std::string> uri_to_path(std::string_view uri);
// The `file` URI of an absolute path; nothing for a relative one.
std::optional<std::string> path_to_uri(std::string_view path);
// What a document is known by: the local path of a `file` URI (percent
// escapes decoded in either case, the path normalised, so every spelling of
// one file's URI gives the same key), the URI's own text for other URIs.
// A path starts with '/', a URI with its scheme: the two never meet.
std::string document_key(std::string_view uri);
// "a//b/./c/" -> "a/b/c" (".." is kept; the root "/" stays "/").
std::string normalize_path(std::string_view path);

// A path whose last component has the extension "st" or "smalltalk" in any
// ASCII case ("Main.ST", "a.b.st"; not ".st", "main.st.bak", "main.").
bool is_smalltalk_file(std::string_view path);
// ".git", ".hg", ".svn", ".idea", ".vscode", "target", "node_modules".
bool is_skipped_directory(std::string_view name);
// True when every byte sequence of the text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// A file's modification time, or none when it cannot be read.
struct FileTime {
    bool present = false;
    int64_t seconds = 0;
    int64_t nanos = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};
FileTime modification_time(const std::string& path);

// The Smalltalk files under a root, depth first: a directory's files in
// listing order, then those of its subdirectories (entered last-found
// first).  Symbolic links are never followed; skipped directories, names that
// are not UTF-8 and unreadable directories are passed over.
std::vector<std::string> walk_workspace(const std::string& root);

// The files found by the last walk and the texts already read.  The walk and
// the file reads run without the cache lock: a scan takes it only to copy
// what it needs and to store what it read, so document notifications never
// wait for the disk.
class WorkspaceCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWalkInterval{2};

    WorkspaceCache();

    // Records the editor's text of a document (a `file` URI of a Smalltalk
    // file; others are ignored), with the file's modification time.
    void update_for_uri(std::string_view uri, const SharedText& text);
    // A document was closed: its unsaved text leaves the cache (the file on
    // disk is read again), and a file outside the root stops being listed.
    void forget_uri(std::string_view uri, const std::optional<std::string>& root);
    // The workspace text list: the open documents first (under the editor's
    // spelling of their URIs), then the Smalltalk files under the root that
    // are not open, in walk order.  The tree is walked again when more than
    // kWalkInterval has passed since the last walk, also when that one found
    // no file.
    TextList texts(const std::optional<std::string>& root, const DocumentMap& open);

private:
    struct Entry {
        FileTime time;
        SharedText text;
    };
    // A listed file with its URI, made once when it is listed.
    struct ListedFile {
        std::string path;
        std::string uri;
    };
    // Replaced whole, never changed: a scan works on the list it took.
    using FileList = std::shared_ptr<const std::vector<ListedFile>>;

    std::mutex mutex_;       // files_, last_scan_, entries_
    std::mutex scan_mutex_;  // one scan at a time (never held with mutex_ by others)
    FileList files_;         // never null
    std::optional<Clock::time_point> last_scan_;  // start of the last walk; none before the first
    std::unordered_map<std::string, Entry> entries_;

    void add_file_locked(const std::string& path);
};

}  // namespace morlix::lsp
