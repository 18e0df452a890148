// The handlers of the language server's requests and notifications, and the
// conversions between their JSON parameters and results and our records.
#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "lsp/backend.hpp"
#include "lsp/completion.hpp"
#include "lsp/documents.hpp"
#include "lsp/method_index.hpp"
#include "lsp/semantic_tokens.hpp"
#include "lsp/signature.hpp"
#include "lsp/symbols.hpp"

namespace morlix::lsp {

using nlohmann::json;

namespace {

// Being noreturn, it lets callers such as uint_member end on it without a return value.
[[noreturn]] void invalid_params(const std::string& why) { throw RpcError(kInvalidParams, "invalid params: " + why); }

const json& member(const json& obj, const char* name) {
    // The object check comes first because find on another JSON type would only report the member
    // as missing. The returned reference points into obj, so obj must outlive it.
    if (!obj.is_object()) invalid_params(std::string("expected an object with '") + name + "'");
    const auto it = obj.find(name);
    if (it == obj.end()) invalid_params(std::string("missing '") + name + "'");
    return *it;
}

std::string string_member(const json& obj, const char* name) {
    const json& v = member(obj, name);
    if (!v.is_string()) invalid_params(std::string("'") + name + "' must be a string");
    return v.get<std::string>();
}

uint32_t uint_member(const json& obj, const char* name) {
    const json& v = member(obj, name);
    // The JSON parser stores non-negative integers as unsigned, while a json value built from a
    // C++ int is signed, so both forms are taken. -1, 2.0 and 4294967296 all reach the error
    // below.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
        const uint64_t n = v.get<uint64_t>();
        if (n <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(n);
    }
    invalid_params(std::string("'") + name + "' must be an unsigned 32-bit integer");
}

std::string document_uri(const json& params) { return string_member(member(params, "textDocument"), "uri"); }

Position position_of(const json& v) { return {uint_member(v, "line"), uint_member(v, "character")}; }
Range range_of(const json& v) { return {position_of(member(v, "start")), position_of(member(v, "end"))}; }

json to_json(Position p) { return {{"line", p.line}, {"character", p.character}}; }
json to_json(const Range& r) { return {{"start", to_json(r.start)}, {"end", to_json(r.end)}}; }
json to_json(const Location& l) { return {{"uri", l.uri}, {"range", to_json(l.range)}}; }

// What a request reads, copied under the locks when it arrives.
struct Snapshot {
    std::string uri;
    SharedText text;  // null when the document is not open
    DocumentMap documents;
    std::optional<std::string> root;
};

// Copies the request's text and, when whole is set, all open documents and the root. Notifications
// put a new text under a key instead of editing the old one, so a job goes on reading the state at
// the time its request arrived, whatever edits follow.
Snapshot take_snapshot(Backend& b, std::string uri, bool whole) {
    Snapshot s;
    const std::string key = uri.empty() ? std::string() : document_key(uri);
    std::lock_guard docs(b.documents_mutex);
    if (!uri.empty()) {
        const auto it = b.documents.find(key);
        if (it != b.documents.end()) s.text = it->second.text;
    }
    if (whole) {
        s.documents = b.documents;
        // Answers name the request's document as this request spells it, so
        // its entries compare equal to s.uri.
        const auto it = s.documents.find(key);
        if (it != s.documents.end()) it->second.uri = uri;
        // The one place in these handlers that holds both locks, in the order Backend sets; taking
        // them the other way round elsewhere could deadlock.
        std::lock_guard root(b.root_mutex);
        s.root = b.root;
    }
    s.uri = std::move(uri);
    return s;
}

bool empty_text(const SharedText& t) { return !t || t->empty(); }

// The workspace text list; a scan that fails gives the empty list.
TextList workspace_texts(Backend& b, const Snapshot& s) {
    try {
        return b.cache.texts(s.root, s.documents);
    } catch (const std::exception&) {
        // Completion still has its defaults and the request's own words then, and definition still
        // searches the request's own text.
        return {};
    }
}

// Builds a notification with at most one diagnostic, of severity 1, which is Error in LSP. The
// list is present even when empty, because an empty list is what makes a client clear an error it
// showed before.
json diagnostics_notification(const std::string& uri, const std::string& text) {
    json list = json::array();
    if (auto d = validate_source(text)) {
        list.push_back({{"range", to_json(d->range)}, {"severity", 1}, {"source", d->source}, {"message", d->message}});
    }
    return {{"jsonrpc", "2.0"},
            {"method", "textDocument/publishDiagnostics"},
            {"params", {{"uri", uri}, {"diagnostics", std::move(list)}}}};
}

// rootUri wins if it is a string that converts to a path; null, a wrong type or a URI without a
// path falls through to the first workspace folder. Further folders are ignored, and with no
// usable entry the server runs without a root.
std::optional<std::string> root_candidate(const json& params) {
    if (!params.is_object()) return std::nullopt;
    const auto root_uri = params.find("rootUri");
    if (root_uri != params.end() && root_uri->is_string()) {
        if (auto path = uri_to_path(root_uri->get<std::string>())) return path;
    }
    const auto folders = params.find("workspaceFolders");
    if (folders != params.end() && folders->is_array() && !folders->empty()) {
        const json& first = (*folders)[0];
        if (first.is_object() && first.contains("uri") && first["uri"].is_string()) {
            return uri_to_path(first["uri"].get<std::string>());
        }
    }
    return std::nullopt;
}

// Long answers (every symbol of a workspace, thousands of references, the
// tokens of a large document) are written straight to JSON text: building a
// JSON tree of them first costs several times more than the writing.
class JsonText {
public:
    // Appends without escaping, so it is for JSON punctuation; text from documents goes through
    // str.
    JsonText& raw(std::string_view s) {
        out_ += s;
        return *this;
    }
    JsonText& str(std::string_view s) {
        out_ += '"';
        // The loop variable is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and
        // pass for control characters; they are copied as they are.
        for (unsigned char c : s) {
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default:
                    if (c < 0x20) {
                        static const char* hex = "0123456789abcdef";
                        out_ += "\\u00";
                        out_ += hex[c >> 4];
                        out_ += hex[c & 15];
                    } else {
                        out_ += static_cast<char>(c);
                    }
            }
        }
        out_ += '"';
        return *this;
    }
    JsonText& num(uint64_t n) {
        out_ += std::to_string(n);
        return *this;
    }
    JsonText& key(const char* k) {
        out_ += '"';
        out_ += k;
        out_ += "\":";
        return *this;
    }
    JsonText& position(Position p) {
        return raw("{").key("line").num(p.line).raw(",").key("character").num(p.character).raw("}");
    }
    JsonText& range(const Range& r) {
        return raw("{").key("start").position(r.start).raw(",").key("end").position(r.end).raw("}");
    }
    JsonText& location(std::string_view uri, const Range& r) {
        return raw("{").key("uri").str(uri).raw(",").key("range").range(r).raw("}");
    }
    // A list: `each(item)` writes one element.
    template <class List, class Fn>
    JsonText& list(const List& items, Fn&& each) {
        out_ += '[';
        // The comma goes before each element but the first, so an empty list gives "[]". The
        // callback must append to this same object, so that its output lands between the brackets.
        bool first = true;
        for (const auto& item : items) {
            if (!first) out_ += ',';
            first = false;
            each(item);
        }
        out_ += ']';
        return *this;
    }
    // The text; invalid UTF-8 (which no document text holds) is replaced.
    std::string take() { return is_valid_utf8(out_) ? std::move(out_) : lossy_utf8(out_); }

private:
    std::string out_;
};

// Compact output with non-ASCII text left unescaped. The replace handler puts U+FFFD for invalid
// UTF-8, where the default handler would throw.
std::string text_of(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string completion_json(const std::vector<CompletionItem>& items) {
    JsonText out;
    out.list(items, [&](const CompletionItem& item) {
        out.raw("{").key("label").str(item.label).raw(",").key("kind").num(static_cast<int>(item.kind));
        out.raw(",").key("insertText").str(item.insert_text);
        // Format 2 marks a snippet; without the field a client inserts the text literally, so ${1}
        // would show up as typed.
        if (item.snippet) out.raw(",").key("insertTextFormat").num(2);
        out.raw("}");
    });
    return out.take();
}

// The selector query of a request, or nothing (also for an empty text).
std::optional<std::string> query_of(const Snapshot& s, Position pos) {
    // A query therefore implies an open, non-empty text, which lets callers dereference s.text
    // once they hold one.
    if (empty_text(s.text)) return std::nullopt;
    return selector_query_at_position(*s.text, pos);
}

// The selector that references and rename look for: the query, or, when no
// text uses it, the keyword message under the cursor.
std::string selector_with_uses(const TextList& texts, const Snapshot& s, const std::string& query, Position pos) {
    // Declarations are included in this test, so a selector that is defined but not sent anywhere
    // still keeps the query.
    if (!find_reference_locations_in_documents(texts, query, true).empty()) return query;
    const auto message = message_selector_at(*s.text, pos);
    return message ? *message : query;
}

// Sets the pattern for the job makers below: parameters are checked and the snapshot is taken now,
// so a malformed request throws before any job exists, and the returned function does the slow
// part. It holds b by reference, so the backend must outlive the job. The snapshot sits behind a
// shared pointer, so copying the std::function does not copy the document map.
RequestJob completion_job(Backend& b, const json& params) {
    const Position pos = position_of(member(params, "position"));
    auto s = std::make_shared<Snapshot>(take_snapshot(b, document_uri(params), true));
    return [&b, s, pos] { return completion_json(completion_items(s->text, pos, workspace_texts(b, *s))); };
}

RequestJob hover_job(Backend& b, const json& params) {
    const Position pos = position_of(member(params, "position"));
    auto s = std::make_shared<Snapshot>(take_snapshot(b, document_uri(params), true));
    return [&b, s, pos]() -> std::string {
        const TextList texts = workspace_texts(b, *s);
        // A document that is not open is looked up as an empty text rather than refused.
        const auto text = hover_text_at(s->text ? *s->text : std::string(), pos, texts);
        if (!text) return "null";
        return text_of({{"contents", {{"kind", "markdown"}, {"value", *text}}}});
    };
}

RequestJob signature_job(Backend& b, const json& params) {
    const Position pos = position_of(member(params, "position"));
    auto s = std::make_shared<Snapshot>(take_snapshot(b, document_uri(params), true));
    return [&b, s, pos]() -> std::string {
        if (empty_text(s->text)) return "null";
        const auto sig = signature_help_at(*s->text, pos, workspace_texts(b, *s));
        if (!sig) return "null";
        json parameters = json::array();
        for (const std::string& p : sig->parameters) parameters.push_back({{"label", p}});
        // There is always exactly one signature, at index 0. activeParameter is left out when none
        // applies, rather than sent as null.
        json out = {{"signatures", json::array({{{"label", sig->label}, {"parameters", std::move(parameters)}}})},
                    {"activeSignature", 0}};
        if (sig->active_parameter) out["activeParameter"] = *sig->active_parameter;
        return text_of(out);
    };
}

RequestJob definition_job(Backend& b, const json& params) {
    const Position pos = position_of(member(params, "position"));
    auto s = std::make_shared<Snapshot>(take_snapshot(b, document_uri(params), true));
    return [&b, s, pos]() -> std::string {
        const auto query = query_of(*s, pos);
        if (!query) return "null";
        // The request's own text first, then the other documents; an exact
        // selector anywhere beats one that merely contains the query.
        TextList texts{{s->uri, s->text}};
        for (DocText& d : workspace_texts(b, *s)) {
            // Comparing URIs is enough to drop the duplicate because take_snapshot respelled this
            // document's entry. The request's text was put in beforehand, so it is searched even
            // if the workspace list is empty.
            if (d.uri != s->uri) texts.push_back(std::move(d));
        }
        auto found = find_method_def_info_in_documents(texts, *query);
        if (!found) {
            const auto message = message_selector_at(*s->text, pos);
            if (message && *message != *query) found = find_method_def_info_in_documents(texts, *message);
        }
        if (!found) return "null";
        return text_of(to_json(Location{found->uri, found->selector_range}));
    };
}

RequestJob references_job(Backend& b, const json& params) {
    const Position pos = position_of(member(params, "position"));
    // Declarations are listed only on an explicit true; a missing or ill-typed context or flag
    // counts as false, not as an error.
    bool include_declaration = false;
    if (params.contains("context") && params["context"].is_object()) {
        const auto& ctx = params["context"];
        if (ctx.contains("includeDeclaration") && ctx["includeDeclaration"].is_boolean()) {
            include_declaration = ctx["includeDeclaration"].get<bool>();
        }
    }
    auto s = std::make_shared<Snapshot>(take_snapshot(b, document_uri(params), true));
    return [&b, s, pos, include_declaration]() -> std::string {
        const auto query = query_of(*s, pos);
        if (!query) return "[]";
        const TextList texts = workspace_texts(b, *s);
        auto locations = find_reference_locations_in_documents(texts, selector_with_uses(texts, *s, *query, pos),
                                                               include_declaration);
        // The request's document comes first; the partition is stable so that the order inside
        // both groups is kept.
        std::stable_partition(locations.begin(), locations.end(),
                              [&](const Location& l) { return l.uri == s->uri; });
        JsonText out;
        out.list(locations, [&](const Location& l) { out.location(l.uri, l.range); });
        return out.take();
    };
}

RequestJob rename_job(Backend& b, const json& params) {
    const Position pos = position_of(member(params, "position"));
    // Read here, so that a missing name fails when the request arrives; whether the name fits the
    // selector is known only in the job, after the search.
    const std::string new_name = string_member(params, "newName");
    auto s = std::make_shared<Snapshot>(take_snapshot(b, document_uri(params), true));
    return [&b, s, pos, new_name]() -> std::string {
        const auto query = query_of(*s, pos);
        if (!query) return "null";
        const TextList texts = workspace_texts(b, *s);
        const std::string selector = selector_with_uses(texts, *s, *query, pos);
        // The refusal is thrown from the job, so whoever runs it must expect RpcError, not only
        // the caller of prepare_request.
        if (auto why = rename_refusal(selector, new_name)) {
            throw RpcError(kInvalidParams, "cannot rename " + selector + ": " + *why);
        }
        const RenameEdits edits = rename_selector_in_documents(texts, selector, new_name);
        if (edits.changes.empty()) return "null";
        json changes = json::object();
        for (const auto& [uri, list] : edits.changes) {
            json arr = json::array();
            for (const TextEdit& e : list) arr.push_back({{"range", to_json(e.range)}, {"newText", e.new_text}});
            changes[uri] = std::move(arr);
        }
        return text_of({{"changes", std::move(changes)}});
    };
}

RequestJob document_symbol_job(Backend& b, const json& params) {
    // Only the request's own text is read, so the snapshot leaves out the other documents and the
    // job needs no backend.
    auto s = std::make_shared<Snapshot>(take_snapshot(b, document_uri(params), false));
    return [s]() -> std::string {
        JsonText out;
        out.list(document_symbols(s->text), [&](const DocumentSymbolInfo& sym) {
            // 6 is Method among LSP's symbol kinds; completion uses another numbering, where
            // Method is 2.
            out.raw("{").key("name").str(sym.name).raw(",").key("kind").num(6);
            out.raw(",").key("range").range(sym.range).raw(",").key("selectionRange").range(sym.selection).raw("}");
        });
        return out.take();
    };
}

RequestJob workspace_symbol_job(Backend& b, const json& params) {
    std::string query;
    // A missing query means the empty string, but one of another type is an error.
    if (params.is_object() && params.contains("query")) query = string_member(params, "query");
    auto s = std::make_shared<Snapshot>(take_snapshot(b, std::string(), true));
    return [&b, s, query]() -> std::string {
        JsonText out;
        out.list(workspace_symbols(workspace_texts(b, *s), query), [&](const WorkspaceSymbolInfo& sym) {
            out.raw("{").key("name").str(sym.name).raw(",").key("kind").num(6);
            out.raw(",").key("location").location(sym.uri, sym.range).raw("}");
        });
        return out.take();
    };
}

RequestJob semantic_tokens_job(Backend& b, const json& params) {
    auto s = std::make_shared<Snapshot>(take_snapshot(b, document_uri(params), false));
    return [s]() -> std::string {
        if (empty_text(s->text)) return "null";
        JsonText out;
        out.raw("{").key("data").list(semantic_tokens_data(*s->text), [&](uint32_t n) { out.num(n); }).raw("}");
        return out.take();
    };
}

}  // namespace

json initialize_result(Backend& backend, const json& params) {
    std::optional<std::string> root = root_candidate(params);
    {
        std::lock_guard lock(backend.root_mutex);
        // The root is replaced even when the client names none, so a repeated call does not keep
        // the old one.
        backend.root = std::move(root);
    }
    json legend_types = json::array();
    // Token data refers to types by their position in this legend, so the order must stay that of
    // kSemanticTokenTypes.
    for (const char* t : kSemanticTokenTypes) legend_types.push_back(t);
    // These promises have to match the table in prepare_request and the notification handler. A
    // change value of 2 asks for incremental edits, which didChange applies by range; includeText
    // asks for the text on save, which didSave then stores as the document's text.
    json capabilities = {
        {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", true}}}}},
        {"hoverProvider", true},
        {"completionProvider", {{"resolveProvider", false}, {"triggerCharacters", {" ", ":"}}}},
        {"signatureHelpProvider", {{"triggerCharacters", {":", " "}}, {"retriggerCharacters", {":", " "}}}},
        {"definitionProvider", true},
        {"referencesProvider", true},
        {"documentSymbolProvider", true},
        {"workspaceSymbolProvider", true},
        {"renameProvider", true},
        {"semanticTokensProvider",
         {{"legend", {{"tokenTypes", legend_types}, {"tokenModifiers", json::array()}}}, {"full", true}}},
    };
    return {{"capabilities", std::move(capabilities)},
            {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}};
}

bool is_document_notification(const std::string& method) {
    return method == "textDocument/didOpen" || method == "textDocument/didChange" ||
           method == "textDocument/didSave" || method == "textDocument/didClose";
}

// Required parameters are read before the document map is locked, so a malformed notification
// throws without changing it.
json handle_document_notification(Backend& b, const std::string& method, const json& params) {
    const std::string uri = document_uri(params);
    const std::string key = document_key(uri);
    if (method == "textDocument/didClose") {
        {
            std::lock_guard lock(b.documents_mutex);
            b.documents.erase(key);
        }
        // The root is copied out so that its lock is free again when the cache is called.
        std::optional<std::string> root;
        {
            std::lock_guard lock(b.root_mutex);
            root = b.root;
        }
        b.cache.forget_uri(uri, root);
        return diagnostics_notification(uri, std::string());
    }
    SharedText text;
    if (method == "textDocument/didOpen") {
        text = make_text(string_member(member(params, "textDocument"), "text"));
        std::lock_guard lock(b.documents_mutex);
        b.documents[key] = {uri, text};
    } else if (method == "textDocument/didChange") {
        const json& list = member(params, "contentChanges");
        if (!list.is_array()) invalid_params("'contentChanges' must be a list");
        std::vector<ContentChange> changes;
        // The whole list is converted before anything is applied, so one bad change discards the
        // notification and not just itself.
        for (const json& c : list) {
            ContentChange change;
            change.text = string_member(c, "text");
            if (c.contains("range") && !c["range"].is_null()) change.range = range_of(c["range"]);
            changes.push_back(std::move(change));
        }
        // Held from lookup to store, so no other update can slip in between and be lost. A change
        // for a document that is not open starts from an empty text and adds an entry for it.
        std::lock_guard lock(b.documents_mutex);
        const auto it = b.documents.find(key);
        text = make_text(apply_content_changes(it != b.documents.end() ? *it->second.text : std::string(), changes));
        b.documents[key] = {uri, text};
    } else {  // didSave
        std::lock_guard lock(b.documents_mutex);
        if (params.contains("text") && params["text"].is_string()) {
            text = make_text(params["text"].get<std::string>());
            b.documents[key] = {uri, text};
        } else {
            const auto it = b.documents.find(key);
            text = it != b.documents.end() ? it->second.text : make_text(std::string());
        }
    }
    // Each branch above has set text and released its lock at its closing brace; calling the cache
    // under the documents lock would break Backend's lock rule.
    b.cache.update_for_uri(uri, text);
    return diagnostics_notification(uri, *text);
}

std::optional<RequestJob> prepare_request(Backend& b, const std::string& method, const json& params) {
    using Prepare = RequestJob (*)(Backend&, const json&);
    // Each method is paired with the function that prepares it; a new request needs an entry here
    // and a capability in initialize_result.
    static const std::pair<const char*, Prepare> kRequests[] = {
        {"textDocument/completion", completion_job},
        {"textDocument/hover", hover_job},
        {"textDocument/signatureHelp", signature_job},
        {"textDocument/definition", definition_job},
        {"textDocument/references", references_job},
        {"textDocument/rename", rename_job},
        {"textDocument/documentSymbol", document_symbol_job},
        {"workspace/symbol", workspace_symbol_job},
        {"textDocument/semanticTokens/full", semantic_tokens_job},
    };
    for (const auto& [name, prepare] : kRequests) {
        // The prepare function runs at once, so snapshots follow the order of the calls; only the
        // job it returns is put off.
        if (method == name) return prepare(b, params);
    }
    return std::nullopt;
}

}  // namespace morlix::lsp
