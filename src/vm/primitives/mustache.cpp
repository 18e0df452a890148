// Mustache templates: `Template render:with:` with our own renderer.
// Variables (escaped, or raw with triple braces and "&"), sections over
// lists, booleans and maps, inverted sections, comments, set-delimiter tags,
// standalone tag lines, and partials read from NAME.mustache files in the
// current directory (a missing file is empty; the sandbox's read check is
// asked first).  Rendering is bounded in steps, output and nesting, and
// takes time linear in the template plus the output.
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
    // Indent marks the start of a template line of a partial: the renderer
    // writes there the indentation of the standalone tags that brought the
    // partial in.
    enum class Kind : uint8_t { Text, Var, Raw, Section, Inverted, Partial, Indent };
    Kind kind = Kind::Text;
    bool standalone = false;  // Partial: the tag stood alone on its line
    std::string text;         // Text: the text; others: the tag's name
    std::string indent;       // Partial: the white space before a standalone tag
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

// Partials that bring in other partials are compiled by recursion, each
// partial once; so are sections when rendered.  Together with the limit on
// sections per template (kMaxDataDepth) these keep the native stack small.
inline constexpr uint32_t kMaxPartialChain = 128;
inline constexpr uint32_t kMaxNesting = 256;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool all_blank(std::string_view s) {
    for (char c : s) {
        if (!is_blank(c)) return false;
    }
    return true;
}

// Every byte of the template is looked at a bounded number of times: the
// search for a line's start and the test for blanks before a tag cover only
// the text since the previous tag, so compiling is linear in the template.
class Compiler {
public:
    // `mark_lines`: a partial's template, whose lines take the indentation
    // of a standalone partial tag; `chain`: how many partials enclose it.
    Compiler(const RegVM& vm, PartialMap& partials, bool mark_lines, uint32_t chain)
        : vm_(vm), partials_(partials), mark_lines_(mark_lines), chain_(chain) {}

    std::vector<Node> compile(std::string_view t) {
        text_ = t;
        pos_ = 0;
        open_ = "{{";
        close_ = "}}";
        std::vector<Node> root;
        std::vector<std::vector<Node>*> stack{&root};
        std::vector<std::string> names;
        if (mark_lines_ && !text_.empty()) push_indent(root);
        while (pos_ < text_.size()) {
            const std::size_t at = text_.find(open_, pos_);
            if (at == std::string_view::npos) {
                add_text(*stack.back(), pos_, text_.size());
                break;
            }
            // The start of the tag's line when no earlier tag stands on it.
            const std::size_t nl = text_.substr(pos_, at - pos_).rfind('\n');
            const bool own_line = nl != std::string_view::npos || pos_ == 0 || text_[pos_ - 1] == '\n';
            const std::size_t ls = nl != std::string_view::npos ? pos_ + nl + 1 : pos_;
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
            if (may_stand_alone && own_line && all_blank(before)) {
                std::size_t j = after;
                while (j < text_.size() && is_blank(text_[j])) ++j;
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
            add_text(*stack.back(), pos_, standalone ? ls : at);
            // The line of a standalone tag is not written, nor its indentation.
            if (standalone && !stack.back()->empty() && stack.back()->back().kind == Node::Kind::Indent) {
                stack.back()->pop_back();
            }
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
                    if (names.size() >= kMaxDataDepth) throw CompileError{};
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
                    n.standalone = standalone;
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
            // A standalone tag took its line end along: the next line starts here.
            if (standalone && mark_lines_ && pos_ < text_.size() && text_[pos_ - 1] == '\n') {
                push_indent(*stack.back());
            }
        }
        if (!names.empty()) throw CompileError{};
        return root;
    }

private:
    static void push_indent(std::vector<Node>& into) {
        Node n;
        n.kind = Node::Kind::Indent;
        into.push_back(std::move(n));
    }

    static void append_text(std::vector<Node>& into, std::string_view t) {
        if (t.empty()) return;
        if (!into.empty() && into.back().kind == Node::Kind::Text) {
            into.back().text.append(t);
            return;
        }
        Node n;
        n.text = std::string(t);
        into.push_back(std::move(n));
    }

    // Adds the template text [from, to); in a partial every line that
    // starts in it, and that more of the template follows, is marked.
    void add_text(std::vector<Node>& into, std::size_t from, std::size_t to) {
        if (!mark_lines_) return append_text(into, text_.substr(from, to - from));
        while (from < to) {
            const std::size_t nl = text_.find('\n', from);
            const std::size_t stop = nl == std::string_view::npos || nl >= to ? to : nl + 1;
            append_text(into, text_.substr(from, stop - from));
            if (stop < text_.size() && text_[stop - 1] == '\n') push_indent(into);
            from = stop;
        }
    }

    // Reads and compiles the partial `name` once.
    void load_partial(const std::string& name) {
        if (partials_.count(name)) return;
        // A name with a NUL names no file (the path would stop at it): the
        // partial is missing, and so empty.
        if (name.find('\0') != std::string::npos) return;
        if (chain_ >= kMaxPartialChain) throw CompileError{};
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
        Compiler inner(vm_, partials_, true, chain_ + 1);
        std::vector<Node> nodes = inner.compile(source);
        partials_[name] = std::move(nodes);
    }

    const RegVM& vm_;
    PartialMap& partials_;
    bool mark_lines_;
    uint32_t chain_;
    std::string_view text_;
    std::size_t pos_ = 0;
    std::string open_;
    std::string close_;
};

struct RenderError {};

// Every node visited and every iteration of a section, empty ones included,
// is a step; every byte written, indentation included, is counted against
// the output limit before it is written.
class Renderer {
public:
    explicit Renderer(const PartialMap& partials) : partials_(partials) {}

    void render(const std::vector<Node>& nodes) {
        for (const Node& n : nodes) {
            step();
            switch (n.kind) {
                case Node::Kind::Text: emit(n.text); break;
                case Node::Kind::Indent:
                    for (std::size_t i = indent_from_; i < indents_.size(); ++i) emit(indents_[i]);
                    break;
                case Node::Kind::Var:
                case Node::Kind::Raw: {
                    const DataNode* v = lookup(n.text);
                    if (v) write_value(*v, n.kind == Node::Kind::Var);
                    break;
                }
                case Node::Kind::Section: section(n); break;
                case Node::Kind::Inverted: {
                    const DataNode* v = lookup(n.text);
                    if (!v || !truthy(*v)) nested(n.children);
                    break;
                }
                case Node::Kind::Partial: partial(n); break;
            }
        }
    }

    std::vector<const DataNode*> stack;
    std::string out;

private:
    static constexpr std::size_t kMaxSteps = 50'000'000;
    static constexpr std::size_t kMaxOutput = std::size_t(1) << 28;

    void step() {
        if (++steps_ > kMaxSteps) throw RenderError{};
    }

    void reserve_output(std::size_t n) {
        if (n > kMaxOutput - out.size()) throw RenderError{};
    }

    void emit(std::string_view s) {
        reserve_output(s.size());
        out.append(s);
    }

    // Renders `nodes` one level deeper.
    void nested(const std::vector<Node>& nodes) {
        if (++depth_ > kMaxNesting) throw RenderError{};
        render(nodes);
        --depth_;
    }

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

    void write_value(const DataNode& v, bool escape) {
        switch (v.kind) {
            case DataNode::Kind::Text:
                if (!escape) return emit(v.text);
                return emit_escaped(v.text);
            case DataNode::Kind::BigInt: return emit(v.text);
            case DataNode::Kind::Int: return emit(std::to_string(v.integer));
            case DataNode::Kind::Float: {
                const std::string t = format_double(v.number);
                return escape ? emit_escaped(t) : emit(t);
            }
            default: return;  // booleans, lists and maps have no text
        }
    }

    static std::string_view escape_of(char c) {
        switch (c) {
            case '&': return "&amp;";
            case '<': return "&lt;";
            case '>': return "&gt;";
            case '"': return "&quot;";
            case '\'': return "&#39;";
            default: return {};
        }
    }

    void emit_escaped(std::string_view s) {
        std::size_t size = s.size();
        for (char c : s) {
            if (const std::string_view e = escape_of(c); !e.empty()) size += e.size() - 1;
        }
        reserve_output(size);
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const std::string_view e = escape_of(s[i]);
            if (e.empty()) continue;
            out.append(s, run, i - run);
            out.append(e);
            run = i + 1;
        }
        out.append(s, run, s.size() - run);
    }

    void section(const Node& n) {
        const DataNode* v = lookup(n.text);
        if (!v || !truthy(*v)) return;
        if (v->kind == DataNode::Kind::List) {
            if (n.children.empty()) {
                // Nothing to write: the iterations are counted all at once.
                if (v->list.size() > kMaxSteps - steps_) throw RenderError{};
                steps_ += v->list.size();
                return;
            }
            for (const DataNode& item : v->list) {
                step();
                stack.push_back(&item);
                nested(n.children);
                stack.pop_back();
            }
        } else if (v->kind == DataNode::Kind::Bool) {
            nested(n.children);
        } else {
            stack.push_back(v);
            nested(n.children);
            stack.pop_back();
        }
    }

    // A standalone partial adds its tag's indentation to that of the
    // partials around it; one inside a line starts its lines unindented.
    void partial(const Node& n) {
        auto it = partials_.find(n.text);
        if (it == partials_.end() || it->second.empty()) return;
        const std::size_t saved_size = indents_.size();
        const std::size_t saved_from = indent_from_;
        if (n.standalone) {
            indents_.push_back(n.indent);
        } else {
            indent_from_ = indents_.size();
        }
        nested(it->second);
        indents_.resize(saved_size);
        indent_from_ = saved_from;
    }

    const PartialMap& partials_;
    std::size_t steps_ = 0;
    uint32_t depth_ = 0;
    std::vector<std::string_view> indents_;
    std::size_t indent_from_ = 0;
};

// The rendered text, nothing for a template that does not compile, data that
// cannot be converted, or a rendering error; throws PartialDenied.
std::optional<std::string> render_template(const RegVM& vm, std::string_view tmpl, NanValue data) {
    PartialMap partials;
    std::vector<Node> nodes;
    try {
        nodes = Compiler(vm, partials, false, 0).compile(tmpl);
    } catch (const CompileError&) {
        return std::nullopt;
    }
    std::optional<DataNode> context = value_to_data(vm, data);
    if (!context) return std::nullopt;
    Renderer r(partials);
    r.stack.push_back(&*context);
    try {
        r.render(nodes);
    } catch (const RenderError&) {
        return std::nullopt;
    }
    return std::move(r.out);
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
