/*
 * Copies and frees expression trees, reads selectors and arguments out of messages and headers,
 * and writes trees as debug text. Sends and cascades nest through their receivers, so a long chain
 * of messages is a deep tree; copying, freeing and rendering all follow that chain with a loop in
 * place of recursion. The renderer sends both its one-line and its pretty form through the same
 * methods, which differ in the separators and line breaks they write.
 */
#include "parser/ast.hpp"

#include <type_traits>

#include "lexer/debug_format.hpp"

namespace morlix {

namespace {

// The full selector of a message or header: the keywords joined ("at:put:"),
// or the one unary or binary selector.
template <class KeywordAlternative, class Variant>
std::string full_selector(const Variant& v) {
    return std::visit(
        [](const auto& m) -> std::string {
            // The branch is chosen at compile time, because the keyword alternative holds parts
            // and the others a selector. Parts "at:" and "put:" give "at:put:".
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, KeywordAlternative>) {
                std::string s;
                for (const auto& part : m.parts) {
                    s += part.first;
                }
                return s;
            } else {
                return m.selector;
            }
        },
        v);
}

}  // namespace

namespace ast_detail {

namespace {

// Moves the receiver out of a send or cascade (left empty).
std::unique_ptr<Expr> take_receiver(Expr& e) {
    // Releasing the box hands ownership to the caller; a null result means the expression has no
    // receiver to take.
    if (auto* m = e.as<ast::MessageSend>()) return m->receiver.release();
    if (auto* c = e.as<ast::Cascade>()) return c->receiver.release();
    return nullptr;
}

}  // namespace

// Collects the links from the outermost send down to the innermost receiver, then rebuilds them in
// reverse. For "x foo bar" the links are bar and foo: x is copied first, foo is wrapped around it,
// then bar around both.
std::unique_ptr<Expr> copy_expr(const Expr& e) {
    std::vector<const Expr*> links;
    const Expr* x = &e;
    while (const Expr* r = send_receiver(*x)) {
        links.push_back(x);
        x = r;
    }
    // This expression is neither send nor cascade, so the ordinary copy does not run down the
    // chain.
    auto out = std::make_unique<Expr>(*x);
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        const Expr& link = **it;
        Expr copy;
        copy.span = link.span;
        if (const auto* m = link.as<ast::MessageSend>()) {
            copy.kind = ast::MessageSend{Box<Expr>::adopt(std::move(out)), m->message};
        } else {
            // What has a receiver and is no send must be a cascade; std::get throws for any other
            // kind.
            const auto& c = std::get<ast::Cascade>(link.kind);
            copy.kind = ast::Cascade{Box<Expr>::adopt(std::move(out)), c.messages};
        }
        // The copy made so far has moved into the new link's receiver, so out can take over the
        // larger expression.
        out = std::make_unique<Expr>(std::move(copy));
    }
    return out;
}

// Detaches the receiver before its node is destroyed. The destructor then finds an empty box, and
// stack use does not grow with the length of the chain. A null pointer is accepted and does
// nothing.
void free_expr(std::unique_ptr<Expr> p) {
    while (p) {
        std::unique_ptr<Expr> next = take_receiver(*p);
        p = std::move(next);
    }
}

}  // namespace ast_detail

std::string Message::selector() const {
    return full_selector<ast::KeywordMessage>(kind);
}

// The pointers lead into this message, in the order written, and are valid only while it lives and
// its parts stay put. A unary message gives an empty list.
std::vector<const Expr*> Message::args() const {
    std::vector<const Expr*> out;
    if (const auto* b = std::get_if<ast::BinaryMessage>(&kind)) {
        out.push_back(b->arg.get());
    } else if (const auto* k = std::get_if<ast::KeywordMessage>(&kind)) {
        out.reserve(k->parts.size());
        for (const auto& part : k->parts) {
            out.push_back(&part.second);
        }
    }
    return out;
}

std::string header_selector(const MethodHeader& h) {
    return full_selector<ast::KeywordHeader>(h);
}

// Returns copies of the parameter names, in order and without their keywords; a unary header gives
// an empty list.
std::vector<std::string> header_params(const MethodHeader& h) {
    std::vector<std::string> out;
    if (const auto* b = std::get_if<ast::BinaryHeader>(&h)) {
        out.push_back(b->arg);
    } else if (const auto* k = std::get_if<ast::KeywordHeader>(&h)) {
        out.reserve(k->parts.size());
        for (const auto& part : k->parts) {
            out.push_back(part.second);
        }
    }
    return out;
}

namespace {

// Writes the debug rendering of a tree into one string.  In the pretty form
// every field, element and closing delimiter stands on its own line, indented
// four blanks per level, each field or element followed by a comma.  The
// recursion follows the tree's depth, which the parser bounds.
class Renderer {
public:
    // Keeps a reference to the string, which must outlive the renderer; everything written is
    // appended.
    Renderer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    void expr(const Expr& e) {
        // A send or cascade has to turn off here, since the node overloads for those two write
        // nothing.
        if (send_receiver(e)) {
            send_chain(e);
            return;
        }
        open_struct("Expr");
        field("kind");
        kind(e.kind);
        end_field();
        field("span");
        span(e.span);
        end_field();
        close_struct();
    }

    void program(const Program& p) {
        open_struct("Program");
        field("temporaries");
        names(p.temporaries);
        end_field();
        field("statements");
        list(p.statements, [this](const Expr& e) { expr(e); });
        end_field();
        close_struct();
    }

private:
    std::string& out_;
    bool pretty_;
    int level_ = 0;
    bool first_ = true;  // no field written yet in the innermost open struct (one-line form)

    void newline() {
        out_ += '\n';
        // The level must already be right when this is called: openers raise it before their first
        // line, closers lower it before their last.
        out_.append(static_cast<std::size_t>(level_) * 4, ' ');
    }

    // Structs are written as open_struct, then field, value and end_field for each member, then
    // close_struct. In one line, a span from 3 to 7 becomes "Span { start: 3, end: 7 }".
    void open_struct(const char* name) {
        out_ += name;
        out_ += " {";
        ++level_;
        first_ = true;
    }
    void field(const char* name) {
        if (pretty_) {
            newline();
        } else {
            // The first field follows the brace after a blank, later ones after a comma; in the
            // pretty form end_field has already written the comma.
            out_ += first_ ? " " : ", ";
        }
        first_ = false;
        out_ += name;
        out_ += ": ";
    }
    void end_field() {
        if (pretty_) {
            out_ += ',';
        }
        // The value may have opened structs of its own, which share first_. Clearing it here gives
        // the next field its comma whatever they left behind.
        first_ = false;
    }
    void close_struct() {
        // Lowered before the line break, so the brace lines up with the line that opened the
        // struct.
        --level_;
        if (pretty_) {
            newline();
            out_ += '}';
        } else {
            out_ += " }";
        }
    }

    // A variant or Some with one unnamed payload, written by `f`.
    template <class F>
    void tuple(const char* name, F&& f) {
        // In one line the value 5 gives "Integer(5)"; the pretty form puts the payload on a line
        // of its own, one level deeper and with a comma after it.
        out_ += name;
        out_ += '(';
        if (pretty_) {
            ++level_;
            newline();
            f();
            out_ += ',';
            --level_;
            newline();
        } else {
            f();
        }
        out_ += ')';
    }

    template <class T, class F>
    void list(const std::vector<T>& items, F&& f) {
        out_ += '[';
        // An empty list is "[]" in both forms, with no line break between the brackets.
        if (items.empty()) {
            out_ += ']';
            return;
        }
        ++level_;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (pretty_) {
                newline();
            } else if (i > 0) {
                out_ += ", ";
            }
            f(items[i]);
            if (pretty_) {
                out_ += ',';
            }
        }
        --level_;
        if (pretty_) {
            newline();
        }
        out_ += ']';
    }

    template <class A, class B>
    void pair(A&& a, B&& b) {
        // Takes two writers and not two values, so that a keyword can be paired with an expression
        // or with a parameter name.
        out_ += '(';
        if (pretty_) {
            ++level_;
            newline();
            a();
            out_ += ',';
            newline();
            b();
            out_ += ',';
            --level_;
            newline();
        } else {
            a();
            out_ += ", ";
            b();
        }
        out_ += ')';
    }

    void str(const std::string& s) { append_debug_str(out_, s); }
    void names(const std::vector<std::string>& v) {
        list(v, [this](const std::string& s) { str(s); });
    }
    void statements(const std::vector<Expr>& v) {
        list(v, [this](const Expr& e) { expr(e); });
    }

    void span(const Span& s) {
        open_struct("Span");
        field("start");
        out_ += std::to_string(s.start);
        end_field();
        field("end");
        out_ += std::to_string(s.end);
        end_field();
        close_struct();
    }

    void message(const Message& m) {
        open_struct("Message");
        field("kind");
        if (const auto* u = std::get_if<ast::UnaryMessage>(&m.kind)) {
            open_struct("Unary");
            field("selector");
            str(u->selector);
            end_field();
            close_struct();
        } else if (const auto* b = std::get_if<ast::BinaryMessage>(&m.kind)) {
            open_struct("Binary");
            field("selector");
            str(b->selector);
            end_field();
            field("arg");
            // Arguments go back through expr, so an argument that is itself a chain of sends gets
            // its own send_chain.
            expr(*b->arg);
            end_field();
            close_struct();
        } else {
            const auto& k = std::get<ast::KeywordMessage>(m.kind);
            open_struct("Keyword");
            field("parts");
            // Each part becomes a pair of keyword and argument, so "at: 1 put: 2" is a list of two
            // pairs, "at:" and "put:" first in each.
            list(k.parts, [this](const std::pair<std::string, Expr>& p) {
                pair([&] { str(p.first); }, [&] { expr(p.second); });
            });
            end_field();
            close_struct();
        }
        end_field();
        field("span");
        span(m.span);
        end_field();
        close_struct();
    }

    void header(const MethodHeader& h) {
        if (const auto* u = std::get_if<ast::UnaryHeader>(&h)) {
            open_struct("Unary");
            field("selector");
            str(u->selector);
            end_field();
            close_struct();
        } else if (const auto* b = std::get_if<ast::BinaryHeader>(&h)) {
            open_struct("Binary");
            field("selector");
            str(b->selector);
            end_field();
            field("arg");
            str(b->arg);
            end_field();
            close_struct();
        } else {
            const auto& k = std::get<ast::KeywordHeader>(h);
            open_struct("Keyword");
            field("parts");
            // The same layout as in a keyword message, except that the second half is a parameter
            // name and is written as a string.
            list(k.parts, [this](const std::pair<std::string, std::string>& p) {
                pair([&] { str(p.first); }, [&] { str(p.second); });
            });
            end_field();
            close_struct();
        }
    }

    void kind(const ExprKind& k) {
        // Overload resolution picks the writer for the alternative held, so a new kind of
        // expression needs a node overload of its own.
        std::visit([this](const auto& n) { node(n); }, k);
    }

    void node(const ast::Integer& n) {
        tuple("Integer", [&] { out_ += std::to_string(n.value); });
    }
    void node(const ast::LargeInteger& n) {
        tuple("LargeInteger", [&] { append_debug_bigint(out_, n.value); });
    }
    void node(const ast::Float& n) {
        tuple("Float", [&] { append_debug_float(out_, n.value); });
    }
    void node(const ast::String& n) {
        tuple("String", [&] { str(n.value); });
    }
    void node(const ast::Symbol& n) {
        tuple("Symbol", [&] { str(n.value); });
    }
    void node(const ast::Character& n) {
        tuple("Character", [&] { append_debug_char(out_, n.value); });
    }
    void node(const ast::ArrayLiteral& n) {
        tuple("ArrayLiteral", [&] { statements(n.elements); });
    }
    void node(const ast::DynamicArray& n) {
        tuple("DynamicArray", [&] { statements(n.elements); });
    }
    void node(const ast::DictLiteral& n) {
        tuple("DictLiteral", [&] { statements(n.elements); });
    }
    void node(const ast::Identifier& n) {
        tuple("Identifier", [&] { str(n.name); });
    }
    void node(const ast::QualifiedName& n) {
        open_struct("QualifiedName");
        field("module");
        str(n.module);
        end_field();
        field("name");
        str(n.name);
        end_field();
        close_struct();
    }
    void node(const ast::Assign& n) {
        open_struct("Assign");
        field("name");
        str(n.name);
        end_field();
        field("value");
        expr(*n.value);
        end_field();
        close_struct();
    }
    void node(const ast::Return& n) {
        tuple("Return", [&] { expr(*n.value); });
    }
    // The definition sits in a box; this overload unwraps it so that the box leaves no trace in
    // the text.
    void node(const Box<ast::MethodDef>& n) { node(*n); }

    void node(const ast::MethodDef& n) {
        open_struct("MethodDef");
        field("class_name");
        str(n.class_name);
        end_field();
        field("header");
        header(n.header);
        end_field();
        field("temporaries");
        names(n.temporaries);
        end_field();
        field("statements");
        statements(n.statements);
        end_field();
        field("is_class_method");
        out_ += n.is_class_method ? "true" : "false";
        end_field();
        field("primitive_id");
        // An absent primitive is written as the bare word None, a present one as Some around its
        // number.
        if (n.primitive_id) {
            tuple("Some", [&] { out_ += std::to_string(*n.primitive_id); });
        } else {
            out_ += "None";
        }
        end_field();
        close_struct();
    }
    void node(const ast::Block& n) {
        open_struct("Block");
        field("args");
        names(n.args);
        end_field();
        field("temporaries");
        names(n.temporaries);
        end_field();
        field("statements");
        statements(n.statements);
        end_field();
        close_struct();
    }
    // A send or cascade with the chain below it: every link opened from the
    // outermost in, the innermost receiver, then every link closed from the
    // innermost out (the text a recursive walk would write).
    void send_chain(const Expr& e) {
        std::vector<const Expr*> links;
        const Expr* x = &e;
        // Each round leaves the receiver field of its link open, and the level grows by two, one
        // for Expr and one for the kind.
        for (; send_receiver(*x); x = send_receiver(*x)) {
            links.push_back(x);
            open_struct("Expr");
            field("kind");
            open_struct(x->is<ast::Cascade>() ? "Cascade" : "MessageSend");
            field("receiver");
        }
        // No receiver is left at this point, so expr writes the node itself and does not come back
        // here for it.
        expr(*x);
        for (auto it = links.rbegin(); it != links.rend(); ++it) {
            const Expr& link = **it;
            // Ends the receiver field opened in the first loop. The messages, the end of the kind
            // and the span follow in the order the structs were opened, so the level falls back by
            // two for each link.
            end_field();
            if (const auto* m = link.as<ast::MessageSend>()) {
                field("message");
                message(m->message);
            } else {
                field("messages");
                list(std::get<ast::Cascade>(link.kind).messages, [this](const Message& msg) { message(msg); });
            }
            end_field();
            close_struct();
            end_field();
            field("span");
            span(link.span);
            end_field();
            close_struct();
        }
    }
    // Sends and cascades go through send_chain.
    void node(const ast::MessageSend&) {}
    // std::visit must be able to call an overload for every alternative, so these two have to
    // exist although expr turns their kinds aside.
    void node(const ast::Cascade&) {}
    void node(const ast::Parenthesized& n) {
        // The inner expression starts afresh in expr: parentheses end one chain, and a send inside
        // them begins another.
        tuple("Parenthesized", [&] { expr(*n.inner); });
    }
};

}  // namespace

// The one-line form. A program with nothing in it gives "Program { temporaries: [], statements: []
// }" by the same route in the overload below.
std::string debug_string(const Expr& e) {
    std::string out;
    Renderer(out, false).expr(e);
    return out;
}

std::string debug_string(const Program& p) {
    std::string out;
    Renderer(out, false).program(p);
    return out;
}

// The pretty form. An Expr starts with "Expr {", has its kind and span fields indented by four
// blanks, and ends with a brace at the margin; no line break follows the last brace.
std::string pretty_debug_string(const Expr& e) {
    std::string out;
    Renderer(out, true).expr(e);
    return out;
}

std::string pretty_debug_string(const Program& p) {
    std::string out;
    Renderer(out, true).program(p);
    return out;
}

}  // namespace morlix
