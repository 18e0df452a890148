// Mustache templates: `Template render:with:` with our own renderer.
// Variables (escaped, or raw with triple braces and "&"), sections over
// lists, booleans and maps, inverted sections, comments, set-delimiter tags,
// standalone tag lines, and partials read from NAME.mustache files in the
// current directory (a missing file is empty; the sandbox's read check is
// asked first).
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "sandbox/sandbox_policy.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/object/heap.hpp"
#include "vm/primitives/data_convert.hpp"
#include "vm/primitives/data_tables.hpp"
#include "vm/object/printing.hpp"
#include "vm/interp/reg_vm.hpp"
#include "text/utf8.hpp"

namespace morlix::prim {

namespace {

struct Node {
    enum class Kind : uint8_t { Text, Var, Raw, Section, Inverted, Partial };
    Kind kind = Kind::Text;
    std::string text;      // Text: the text; others: the tag's name
    std::string indent;    // Partial: the indentation of a standalone tag
    std::vector<Node> children;
};

struct CompileError {};

// What stops a compilation that reads partials: a denied read.
struct PartialDenied {
    std::string path;
};

// Compiled partials by name; a partial that names itself is found here at
// rendering time.
using PartialMap = std::map<std::string, std::vector<Node>>;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

class Compiler {
public:
    Compiler(const RegVM& vm, PartialMap& partials) : vm_(vm), partials_(partials) {}

    std::vector<Node> compile(std::string_view t) {
        text_ = t;
        pos_ = 0;
        open_ = "{{";
        close_ = "}}";
        std::vector<Node> root;
        std::vector<std::vector<Node>*> stack{&root};
        std::vector<std::string> names;
        while (pos_ < text_.size()) {
            const std::size_t at = text_.find(open_, pos_);
            if (at == std::string_view::npos) {
                add_text(*stack.back(), text_.substr(pos_));
                break;
            }
            const std::size_t line_start = text_.rfind('\n', at == 0 ? 0 : at - 1);
            const std::size_t ls = (line_start == std::string_view::npos || at == 0) ? 0 : line_start + 1;
            // Tag parts.
            std::size_t inner = at + open_.size();
            char sigil = inner < text_.size() ? text_[inner] : '\0';
            std::string_view closer = close_;
            std::string triple_close;
            if (sigil == '{' && open_ == "{{") {
                triple_close = "}" + close_;
                closer = triple_close;
            } else if (sigil == '=') {
                triple_close = "=" + close_;
                closer = triple_close;
            }
            const std::size_t end = text_.find(closer, inner);
            if (end == std::string_view::npos) throw CompileError{};
            std::string_view body = text_.substr(inner, end - inner);
            const std::size_t after = end + closer.size();
            const bool may_stand_alone = sigil == '#' || sigil == '^' || sigil == '/' || sigil == '!' ||
                                         sigil == '>' || sigil == '=';
            // A standalone tag: only spaces before it on its line and only
            // spaces then a line end (or the text's end) after it.
            std::size_t resume = after;
            std::string_view before = text_.substr(ls, at - ls);
            bool standalone = false;
            if (may_stand_alone && trim(before).empty() && (ls >= pos_)) {
                std::size_t j = after;
                while (j < text_.size() && (text_[j] == ' ' || text_[j] == '\t')) ++j;
                if (j == text_.size()) {
                    standalone = true;
                    resume = j;
                } else if (text_[j] == '\n') {
                    standalone = true;
                    resume = j + 1;
                } else if (text_[j] == '\r' && j + 1 < text_.size() && text_[j + 1] == '\n') {
                    standalone = true;
                    resume = j + 2;
                }
            }
            add_text(*stack.back(), text_.substr(pos_, (standalone ? ls : at) - pos_));
            pos_ = resume;
            switch (sigil) {
                case '!': break;
                case '=': {
                    std::string_view spec = trim(body.substr(1));
                    const std::size_t sp = spec.find_first_of(" \t");
                    if (sp == std::string_view::npos) throw CompileError{};
                    std::string_view o = trim(spec.substr(0, sp));
                    std::string_view c = trim(spec.substr(sp));
                    if (o.empty() || c.empty() || c.find_first_of(" \t") != std::string_view::npos) {
                        throw CompileError{};
                    }
                    open_ = std::string(o);
                    close_ = std::string(c);
                    break;
                }
                case '#':
                case '^': {
                    Node n;
                    n.kind = sigil == '#' ? Node::Kind::Section : Node::Kind::Inverted;
                    n.text = std::string(trim(body.substr(1)));
                    if (names.size() >= kMaxDataDepth) throw CompileError{};  // bounds the renderer's recursion
                    names.push_back(n.text);
                    stack.back()->push_back(std::move(n));
                    stack.push_back(&stack.back()->back().children);
                    break;
                }
                case '/': {
                    if (names.empty() || names.back() != trim(body.substr(1))) throw CompileError{};
                    names.pop_back();
                    stack.pop_back();
                    break;
                }
                case '>': {
                    Node n;
                    n.kind = Node::Kind::Partial;
                    n.text = std::string(trim(body.substr(1)));
                    if (standalone) n.indent = std::string(before);
                    load_partial(n.text);
                    stack.back()->push_back(std::move(n));
                    break;
                }
                case '{':
                case '&': {
                    Node n;
                    n.kind = Node::Kind::Raw;
                    n.text = std::string(trim(body.substr(1)));
                    stack.back()->push_back(std::move(n));
                    break;
                }
                default: {
                    Node n;
                    n.kind = Node::Kind::Var;
                    n.text = std::string(trim(body));
                    stack.back()->push_back(std::move(n));
                }
            }
        }
        if (!names.empty()) throw CompileError{};
        return root;
    }

private:
    static void add_text(std::vector<Node>& into, std::string_view t) {
        if (t.empty()) return;
        if (!into.empty() && into.back().kind == Node::Kind::Text) {
            into.back().text.append(t);
            return;
        }
        Node n;
        n.text = std::string(t);
        into.push_back(std::move(n));
    }

    // Reads and compiles the partial `name` once.
    void load_partial(const std::string& name) {
        if (partials_.count(name)) return;
        partials_[name];  // present while it compiles: a partial naming itself stops here
        std::filesystem::path path(name);
        path.replace_extension("mustache");
        const std::string p = path.string();
        if (vm_.host->sandbox && !vm_.host->sandbox->fs.can_read(p)) throw PartialDenied{p};
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            if (ec) throw CompileError{};
            return;  // a missing partial is empty
        }
        if (std::filesystem::is_directory(path, ec)) throw CompileError{};
        std::ifstream in(path, std::ios::binary);
        if (!in) throw CompileError{};
        std::ostringstream buf;
        buf << in.rdbuf();
        if (in.bad()) throw CompileError{};
        const std::string source = buf.str();
        if (!utf8::is_valid(source)) throw CompileError{};  // texts in the VM are UTF-8
        Compiler inner(vm_, partials_);
        std::vector<Node> nodes = inner.compile(source);
        partials_[name] = std::move(nodes);
    }

    const RegVM& vm_;
    PartialMap& partials_;
    std::string_view text_;
    std::size_t pos_ = 0;
    std::string open_;
    std::string close_;
};

struct RenderError {};

class Renderer {
public:
    explicit Renderer(const PartialMap& partials) : partials_(partials) {}

    void render(const std::vector<Node>& nodes, std::string& out) {
        for (const Node& n : nodes) {
            if (++steps_ > kMaxSteps || out.size() > kMaxOutput) throw RenderError{};
            switch (n.kind) {
                case Node::Kind::Text: out.append(n.text); break;
                case Node::Kind::Var:
                case Node::Kind::Raw: {
                    const DataNode* v = lookup(n.text);
                    if (v) write_value(*v, n.kind == Node::Kind::Var, out);
                    break;
                }
                case Node::Kind::Section: section(n, out); break;
                case Node::Kind::Inverted: {
                    const DataNode* v = lookup(n.text);
                    if (!v || !truthy(*v)) render(n.children, out);
                    break;
                }
                case Node::Kind::Partial: partial(n, out); break;
            }
        }
    }

    std::vector<const DataNode*> stack;

private:
    static constexpr std::size_t kMaxSteps = 50'000'000;
    static constexpr std::size_t kMaxOutput = std::size_t(1) << 28;
    static constexpr uint32_t kMaxPartialDepth = 128;

    static bool truthy(const DataNode& v) {
        switch (v.kind) {
            case DataNode::Kind::Nil:
            case DataNode::Kind::Other: return false;
            case DataNode::Kind::Bool: return v.boolean;
            case DataNode::Kind::List: return !v.list.empty();
            default: return true;
        }
    }

    static const DataNode* member(const DataNode& m, std::string_view name) {
        if (m.kind != DataNode::Kind::Map) return nullptr;
        auto it = std::lower_bound(m.map.begin(), m.map.end(), name,
                                   [](const auto& e, std::string_view k) { return e.first < k; });
        return it != m.map.end() && it->first == name ? &it->second : nullptr;
    }

    const DataNode* lookup(std::string_view name) const {
        if (name == ".") return stack.empty() ? nullptr : stack.back();
        std::size_t dot = name.find('.');
        const std::string_view first = name.substr(0, dot);
        const DataNode* found = nullptr;
        for (auto it = stack.rbegin(); it != stack.rend() && !found; ++it) found = member(**it, first);
        while (found && dot != std::string_view::npos) {
            name.remove_prefix(dot + 1);
            dot = name.find('.');
            found = member(*found, name.substr(0, dot));
        }
        return found;
    }

    static void write_value(const DataNode& v, bool escape, std::string& out) {
        std::string text;
        switch (v.kind) {
            case DataNode::Kind::Text:
                if (!escape) return out.append(v.text), void();
                return append_escaped(v.text, out);
            case DataNode::Kind::BigInt: out.append(v.text); return;
            case DataNode::Kind::Int: out.append(std::to_string(v.integer)); return;
            case DataNode::Kind::Float: {
                const std::string t = format_double(v.number);
                if (escape) return append_escaped(t, out);
                out.append(t);
                return;
            }
            default: return;  // booleans, lists and maps have no text
        }
    }

    static void append_escaped(std::string_view s, std::string& out) {
        for (char c : s) {
            switch (c) {
                case '&': out.append("&amp;"); break;
                case '<': out.append("&lt;"); break;
                case '>': out.append("&gt;"); break;
                case '"': out.append("&quot;"); break;
                case '\'': out.append("&#39;"); break;
                default: out.push_back(c);
            }
        }
    }

    void section(const Node& n, std::string& out) {
        const DataNode* v = lookup(n.text);
        if (!v || !truthy(*v)) return;
        if (v->kind == DataNode::Kind::List) {
            for (const DataNode& item : v->list) {
                stack.push_back(&item);
                render(n.children, out);
                stack.pop_back();
            }
        } else if (v->kind == DataNode::Kind::Bool) {
            render(n.children, out);
        } else {
            stack.push_back(v);
            render(n.children, out);
            stack.pop_back();
        }
    }

    void partial(const Node& n, std::string& out) {
        auto it = partials_.find(n.text);
        if (it == partials_.end() || it->second.empty()) return;
        if (++partial_depth_ > kMaxPartialDepth) throw RenderError{};
        if (n.indent.empty()) {
            render(it->second, out);
        } else {
            std::string inner;
            render(it->second, inner);
            // Every line of a standalone partial gets the tag's indentation.
            std::size_t start = 0;
            while (start < inner.size()) {
                std::size_t nl = inner.find('\n', start);
                const std::size_t stop = nl == std::string::npos ? inner.size() : nl + 1;
                out.append(n.indent);
                out.append(inner, start, stop - start);
                start = stop;
            }
        }
        --partial_depth_;
    }

    const PartialMap& partials_;
    std::size_t steps_ = 0;
    uint32_t partial_depth_ = 0;
};

// The rendered text, nothing for a template that does not compile, data that
// cannot be converted, or a rendering error; throws PartialDenied.
std::optional<std::string> render_template(const RegVM& vm, std::string_view tmpl, NanValue data) {
    PartialMap partials;
    std::vector<Node> nodes;
    try {
        nodes = Compiler(vm, partials).compile(tmpl);
    } catch (const CompileError&) {
        return std::nullopt;
    }
    std::optional<DataNode> context = value_to_data(vm, data);
    if (!context) return std::nullopt;
    Renderer r(partials);
    r.stack.push_back(&*context);
    std::string out;
    try {
        r.render(nodes, out);
    } catch (const RenderError&) {
        return std::nullopt;
    }
    return out;
}

PrimitiveResult prim_template_render(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 2) return PrimitiveResult::Fail();
    auto tmpl = vm.get_str(args[0]);
    if (!tmpl || !vm.object_as<RegHeapObject::Dictionary>(args[1])) {
        return PrimitiveResult::Success(NanValue::nil());
    }
    std::optional<std::string> out;
    try {
        out = render_template(vm, std::string(*tmpl), args[1]);
    } catch (const PartialDenied& d) {
        return PrimitiveResult::SandboxViolation(SandboxError::file_read(d.path));
    }
    if (!out) return PrimitiveResult::Success(NanValue::nil());
    return PrimitiveResult::Success(vm.alloc_string(std::move(*out)));
}

constexpr PrimEntry kEntries[] = {
    {PRIM(template_render), prim_template_render},
};

}  // namespace

std::span<const PrimEntry> template_primitives() { return kEntries; }

}  // namespace morlix::prim
