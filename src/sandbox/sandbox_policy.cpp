/*
 * Answers whether a script may touch a path, run a command, reach a host or load a plug-in, and
 * words the refusals. Path checks resolve the subject and each listed base with realpath where
 * they can, then compare them component by component; commands and hosts are looked up as exact
 * text. In each policy a disabled switch refuses first, and an empty allow list means no
 * restriction. The modes are built by switching off parts of a default policy that allows
 * everything.
 */
#include "sandbox/sandbox_policy.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace morlix {

namespace {

// Splits a path into its components the way path comparison sees them: a
// leading "/" is one component, empty pieces and "." are dropped except a
// leading "." of a relative path, and ".." is kept as written.
class Components {
public:
    // Holds only a view, so the path text must outlive this object. For "./a" the dot is cut off
    // here and handed out later by next(), which leaves "/a" to split.
    explicit Components(std::string_view path) : rest_(path) {
        if (!rest_.empty() && rest_.front() == '/') {
            root_pending_ = true;
        } else if (rest_ == "." || rest_.starts_with("./")) {
            cur_dir_pending_ = true;
            rest_.remove_prefix(1);
        }
    }

    // The next component, or nothing at the end.
    std::optional<std::string_view> next() {
        if (root_pending_) {
            root_pending_ = false;
            return std::string_view("/");
        }
        if (cur_dir_pending_) {
            cur_dir_pending_ = false;
            return std::string_view(".");
        }
        for (;;) {
            while (!rest_.empty() && rest_.front() == '/') rest_.remove_prefix(1);
            if (rest_.empty()) return std::nullopt;
            const std::size_t slash = rest_.find('/');
            const std::string_view piece = rest_.substr(0, slash);
            // The slash stays in rest_ and is skipped on the next round: "a//./b" gives "a", drops
            // ".", then gives "b".
            rest_.remove_prefix(slash == std::string_view::npos ? rest_.size() : slash);
            if (piece != ".") return piece;
        }
    }

private:
    std::string_view rest_;
    bool root_pending_ = false;
    bool cur_dir_pending_ = false;
};

// `path` canonicalised, or its text unchanged when that fails.
std::string canonical_or_raw(std::string_view path) {
    if (auto c = sandbox_canonicalize(path)) return std::move(*c);
    return std::string(path);
}

// Bases are resolved on each call, so a base that is a link matches subjects under its target. The
// caller resolves `path` first. An empty set gives false, so callers for whom empty means
// "anywhere" must test that themselves.
bool starts_with_any(std::string_view path, const SandboxTextSet& bases) {
    for (const std::string& base : bases) {
        if (path_starts_with(path, canonical_or_raw(base))) return true;
    }
    return false;
}

// The read and write checks differ only in their flag and their list.
bool can_access(const FsPolicy& fs, bool allowed, const SandboxTextSet& paths,
                std::string_view path) {
    if (!allowed) return false;
    // The unrestricted case answers without touching the file system.
    if (paths.empty() && fs.denied_paths.empty() && !fs.strict) return true;
    // Denied paths win over the allow list. Under `strict` this call also refuses a path that does
    // not resolve, even when no path is denied, which is how read-only mode limits reads to
    // existing files.
    if (fs.is_denied(path)) return false;
    if (paths.empty()) return true;
    std::string subject;
    if (auto c = sandbox_canonicalize(path)) {
        subject = std::move(*c);
    } else if (fs.strict) {
        return false;
    } else {
        // Without `strict`, a path that does not resolve, such as a file yet to be created, is
        // compared as written.
        subject = std::string(path);
    }
    return starts_with_any(subject, paths);
}

}  // namespace

std::optional<std::string> sandbox_canonicalize(std::string_view path) {
    // realpath takes a C string and would stop at the NUL, resolving a shorter path than the one
    // asked about.
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string cpath(path);
    // Given a null buffer, realpath allocates the result, which is freed below once copied.
    char* resolved = ::realpath(cpath.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool path_starts_with(std::string_view path, std::string_view base) {
    Components p(path);
    Components b(base);
    for (;;) {
        // The base is advanced first, so equal paths match when it runs out. Whole components are
        // compared: "/srvx" against "/srv" agrees on "/" and then fails on "srvx".
        const auto bc = b.next();
        if (!bc) return true;
        const auto pc = p.next();
        if (!pc || *pc != *bc) return false;
    }
}

bool FsPolicy::is_denied(std::string_view path) const {
    std::string subject;
    if (auto c = sandbox_canonicalize(path)) {
        subject = std::move(*c);
    } else if (strict) {
        // Here true means refused: a strict policy treats a path it cannot resolve as denied.
        return true;
    } else {
        subject = std::string(path);
    }
    return starts_with_any(subject, denied_paths);
}

bool FsPolicy::can_read(std::string_view path) const {
    return can_access(*this, allow_read, read_paths, path);
}

bool FsPolicy::can_write(std::string_view path) const {
    return can_access(*this, allow_write, write_paths, path);
}

bool ProcessPolicy::can_exec(std::string_view command) const {
    if (!enabled) return false;
    const std::string word(utf8::first_word(command));
    // The block list is asked first, so a word in both lists is refused.
    if (blocked_commands.contains(word)) return false;
    return allowed_commands.empty() || allowed_commands.contains(word);
}

bool NetworkPolicy::can_request(std::string_view host) const {
    if (!enabled) return false;
    const std::string key(host);
    // Hosts match by exact text, with no folding of case and no wildcards; a blocked host stays
    // refused even if it is also allowed.
    if (blocked_hosts.contains(key)) return false;
    return allowed_hosts.empty() || allowed_hosts.contains(key);
}

bool PluginPolicy::can_load(std::string_view name) const {
    if (!enabled) return false;
    if (allowed_dirs.empty()) return true;
    // A name that does not resolve is compared as written, so a bare name that matches no file in
    // the current directory does not fall under an absolute directory.
    return starts_with_any(canonical_or_raw(name), allowed_dirs);
}

SandboxPolicy SandboxPolicy::permissive() {
    // The member defaults already allow everything, and with empty lists and `strict` off
    // can_access answers before any realpath call.
    return SandboxPolicy{};
}

SandboxPolicy SandboxPolicy::read_only() {
    SandboxPolicy p;
    p.fs.allow_write = false;
    p.fs.strict = true;
    p.process.enabled = false;
    p.plugin.enabled = false;
    p.network.enabled = false;
    return p;
}

SandboxPolicy SandboxPolicy::restrictive() {
    SandboxPolicy p = read_only();
    // Starts from read_only(), so whatever that mode switches off stays off here too.
    p.fs.allow_read = false;
    p.network.check_listen = true;
    return p;
}

SandboxPolicy SandboxPolicy::for_mode(SandboxMode mode) {
    switch (mode) {
    case SandboxMode::Permissive:
        return permissive();
    case SandboxMode::ReadOnly:
        return read_only();
    case SandboxMode::Restrictive:
        return restrictive();
    }
    // Reached only by a value outside the enumerators, which gets the tightest policy.
    return restrictive();
}

SharedSandboxPolicy make_shared_sandbox_policy(SandboxMode mode) {
    // The policy is const behind the pointer, so its holders share one set of rules that none can
    // change through it.
    return std::make_shared<const SandboxPolicy>(SandboxPolicy::for_mode(mode));
}

// The constructor copies all three texts, so the error may outlive the caller's path; the same
// holds for the factories below.
SandboxError SandboxError::file_read(std::string_view path) {
    return {kSandboxFileRead, path, kSandboxFileReadDenied};
}

SandboxError SandboxError::file_write(std::string_view path) {
    return {kSandboxFileWrite, path, kSandboxFileWriteDenied};
}

SandboxError SandboxError::network_request(std::string_view host) {
    return {kSandboxNetworkRequest, host, kSandboxNetworkDenied};
}

SandboxError SandboxError::process_exec(std::string_view command) {
    return {kSandboxProcessExec, command, kSandboxProcessDenied};
}

SandboxError SandboxError::plugin_load(std::string_view name) {
    return {kSandboxPluginLoad, name, kSandboxPluginDenied};
}

std::string SandboxError::to_string() const {
    // A refused read of "/a" becomes "sandbox: file_read on '/a': file read access denied by
    // sandbox policy".
    return fmt::format("sandbox: {} on '{}': {}", operation, resource, message);
}

std::string sandbox_file_handle_denial(std::string_view path) {
    return fmt::format("Sandbox: file read not allowed: {}", path);
}

}  // namespace morlix
