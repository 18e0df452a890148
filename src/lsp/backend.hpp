#pragma once
// The language server's shared state and its message handlers (internal to
// src/lsp; the JSON type is only forward-declared here).
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "lsp/workspace.hpp"

namespace morlix::lsp {

// The state every handler shares: the open documents, the workspace root and
// the workspace cache, each behind its own lock.  Lock order: documents
// before root; the cache's locks are never taken while holding either.
struct Backend {
    std::mutex documents_mutex;
    DocumentMap documents;
    std::mutex root_mutex;
    std::optional<std::string> root;
    WorkspaceCache cache;
};

// A JSON-RPC error answer.
struct RpcError : std::runtime_error {
    int code;
    RpcError(int c, const std::string& message) : std::runtime_error(message), code(c) {}
};

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerNotInitialized = -32002;

inline constexpr const char* kServerName = "morlix-smalltalk";
inline constexpr const char* kServerVersion = "2026.1.30";

// `initialize`: sets the root, answers the capabilities.
nlohmann::json initialize_result(Backend& backend, const nlohmann::json& params);

// The document notifications (didOpen, didChange, didSave, didClose) change
// the documents and the cache at once and answer the diagnostics to
// publish.  Nothing for other methods.
bool is_document_notification(const std::string& method);
nlohmann::json handle_document_notification(Backend& backend, const std::string& method,
                                            const nlohmann::json& params);

// A request's work: `prepare_request` copies what the request reads (under
// the locks, in the order the messages arrive) and answers the job that
// computes the result later, on a worker, as JSON text.  Nothing for unknown
// methods.  Both may throw RpcError.
using RequestJob = std::function<std::string()>;
std::optional<RequestJob> prepare_request(Backend& backend, const std::string& method,
                                          const nlohmann::json& params);

}  // namespace morlix::lsp
