#pragma once
// The sandbox: which guarded file, network, process and plug-in operations a
// script may perform.  One policy is made per run from the mode chosen on the
// command line and shared read-only (by reference count) with the VM; checks
// only answer, they never print or fail.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace morlix {

// The modes of `run --sandbox`, in command-line order.
enum class SandboxMode { Permissive, ReadOnly, Restrictive };

using SandboxTextSet = std::unordered_set<std::string>;

// File-system rules.  With `strict` set, a path that cannot be canonicalised
// (missing, a dangling link, a NUL byte) is refused.
struct FsPolicy {
    SandboxTextSet read_paths;    // reading allowed only under these (empty: anywhere)
    SandboxTextSet write_paths;   // writing allowed only under these (empty: anywhere)
    SandboxTextSet denied_paths;  // nothing allowed under these
    bool allow_read = true;
    bool allow_write = true;
    bool strict = false;

    bool can_read(std::string_view path) const;
    bool can_write(std::string_view path) const;
    bool is_denied(std::string_view path) const;
};

struct ProcessPolicy {
    SandboxTextSet allowed_commands;  // empty: any command
    SandboxTextSet blocked_commands;  // always refused
    bool enabled = true;

    // Judges the first word of the whole command text.
    bool can_exec(std::string_view command) const;
};

struct PluginPolicy {
    SandboxTextSet allowed_dirs;  // empty: anywhere
    bool enabled = true;

    // `name` exactly as the script passed it (a plug-in name or a path).
    bool can_load(std::string_view name) const;
};

struct NetworkPolicy {
    SandboxTextSet allowed_hosts;  // empty: any host
    SandboxTextSet blocked_hosts;  // always refused
    bool enabled = true;
    // Opening a TCP listener asks can_request too (restrictive mode);
    // otherwise listening and accepting are never checked.
    bool check_listen = false;

    bool can_request(std::string_view host) const;
};

struct SandboxPolicy {
    FsPolicy fs;
    ProcessPolicy process;
    PluginPolicy plugin;
    NetworkPolicy network;

    // Everything allowed, nothing canonicalised.
    static SandboxPolicy permissive();
    // Reads of existing paths only.
    static SandboxPolicy read_only();
    // Nothing allowed.
    static SandboxPolicy restrictive();
    static SandboxPolicy for_mode(SandboxMode mode);
};

// The policy as the VM and the runner hold it.
using SharedSandboxPolicy = std::shared_ptr<const SandboxPolicy>;
SharedSandboxPolicy make_shared_sandbox_policy(SandboxMode mode);

// The operation names and denial messages of the guarded operations.
inline constexpr std::string_view kSandboxFileRead = "file_read";
inline constexpr std::string_view kSandboxFileWrite = "file_write";
inline constexpr std::string_view kSandboxNetworkRequest = "network_request";
inline constexpr std::string_view kSandboxProcessExec = "process_exec";
inline constexpr std::string_view kSandboxPluginLoad = "plugin_load";
inline constexpr std::string_view kSandboxFileReadDenied = "file read access denied by sandbox policy";
inline constexpr std::string_view kSandboxFileWriteDenied = "file write access denied by sandbox policy";
inline constexpr std::string_view kSandboxNetworkDenied = "network access denied by sandbox policy";
inline constexpr std::string_view kSandboxProcessDenied = "process execution denied by sandbox policy";
inline constexpr std::string_view kSandboxPluginDenied = "plugin loading denied by sandbox policy";

// One denial: which operation, on what (as the script gave it), and why.
struct SandboxError {
    std::string operation;
    std::string resource;
    std::string message;

    SandboxError(std::string_view operation, std::string_view resource, std::string_view message)
        : operation(operation), resource(resource), message(message) {}

    // The denials of the guarded operations, with their fixed texts.
    static SandboxError file_read(std::string_view path);
    static SandboxError file_write(std::string_view path);
    static SandboxError network_request(std::string_view host);
    static SandboxError process_exec(std::string_view command);
    static SandboxError plugin_load(std::string_view name);

    // "sandbox: {operation} on '{resource}': {message}"
    std::string to_string() const;
};

// The text of the catchable exception raised when opening a file handle is
// refused: "Sandbox: file read not allowed: {path}".
std::string sandbox_file_handle_denial(std::string_view path);

// Canonical absolute form of `path` (relative to the current directory, every
// link, "." and ".." resolved), or nothing when it does not exist, cannot be
// resolved or holds a NUL byte.
std::optional<std::string> sandbox_canonicalize(std::string_view path);

// True when the components of `base` are a prefix of those of `path`:
// /data/in/a.txt starts with /data/in and /data, not with /dat; a path starts
// with itself.  Repeated slashes and inner "." components do not count.
bool path_starts_with(std::string_view path, std::string_view base);

}  // namespace morlix
