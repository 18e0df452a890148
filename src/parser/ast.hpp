#pragma once
// The syntax tree: Program, Expr with its 18 kinds, Message, MethodHeader.
// Every node owns its children; copying a node makes a deep copy.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "lexer/token.hpp"

namespace morlix {

struct Expr;

namespace ast_detail {
// Copying and freeing a tree: a chain of sends nests through its receivers
// as deep as it is long, so these take the chain in a loop (see
// send_receiver) and only recurse into real nesting.
std::unique_ptr<Expr> copy_expr(const Expr& e);
void free_expr(std::unique_ptr<Expr> p);
}  // namespace ast_detail

// An owning pointer with value semantics: copying it copies the pointee.
template <class T>
class Box {
public:
    Box() = default;
    explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& o) : p_(o.p_ ? copy_of(*o.p_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) {
            std::unique_ptr<T> old = std::exchange(p_, o.p_ ? copy_of(*o.p_) : nullptr);
            free(std::move(old));
        }
        return *this;
    }
    Box& operator=(Box&& o) noexcept {
        if (this != &o) {
            free(std::exchange(p_, std::move(o.p_)));
        }
        return *this;
    }
    ~Box() { free(std::move(p_)); }

    // A box holding `p`, and the pointee taken out of a box (left empty).
    static Box adopt(std::unique_ptr<T> p) {
        Box b;
        b.p_ = std::move(p);
        return b;
    }
    std::unique_ptr<T> release() { return std::move(p_); }

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    T* get() { return p_.get(); }
    const T* get() const { return p_.get(); }

private:
    static std::unique_ptr<T> copy_of(const T& v) {
        if constexpr (std::is_same_v<T, Expr>) {
            return ast_detail::copy_expr(v);
        } else {
            return std::make_unique<T>(v);
        }
    }
    static void free(std::unique_ptr<T> p) noexcept {
        if constexpr (std::is_same_v<T, Expr>) {
            ast_detail::free_expr(std::move(p));
        }
    }

    std::unique_ptr<T> p_;
};

struct Expr;

namespace ast {

// One message of a send or cascade.
struct UnaryMessage {
    std::string selector;
};
struct BinaryMessage {
    std::string selector;
    Box<Expr> arg;
};
struct KeywordMessage {
    // (keyword with its colon, argument), e.g. ("at:", 1), ("put:", x).
    std::vector<std::pair<std::string, Expr>> parts;
};

// A method definition's header.
struct UnaryHeader {
    std::string selector;
};
struct BinaryHeader {
    std::string selector;
    std::string arg;
};
struct KeywordHeader {
    std::vector<std::pair<std::string, std::string>> parts;
};

}  // namespace ast

// MessageKind, discriminant order 0..2: Unary, Binary, Keyword.
using MessageKind = std::variant<ast::UnaryMessage, ast::BinaryMessage, ast::KeywordMessage>;

struct Message {
    MessageKind kind;
    Span span;
    // The full selector: "foo", "+", "at:put:".
    std::string selector() const;
    // The argument expressions in order (none for a unary message).
    std::vector<const Expr*> args() const;
};

// MethodHeader, discriminant order 0..2: Unary, Binary, Keyword.
using MethodHeader = std::variant<ast::UnaryHeader, ast::BinaryHeader, ast::KeywordHeader>;

// The full selector of a header and its parameter names in order.
std::string header_selector(const MethodHeader& h);
std::vector<std::string> header_params(const MethodHeader& h);

namespace ast {

struct Integer {
    int64_t value;  // always within -2147483647..2147483647
};
struct LargeInteger {
    mpz_class value;
};
struct Float {
    double value;
};
struct String {
    std::string value;
};
struct Symbol {
    std::string value;
};
struct Character {
    char32_t value;
};
struct ArrayLiteral {
    std::vector<Expr> elements;
};
struct DynamicArray {
    std::vector<Expr> elements;
};
struct DictLiteral {
    std::vector<Expr> elements;
};
struct Identifier {
    std::string name;
};
struct QualifiedName {
    std::string module;
    std::string name;
};
struct Assign {
    std::string name;
    Box<Expr> value;
};
struct Return {
    Box<Expr> value;
};
struct MethodDef {
    std::string class_name;
    MethodHeader header;
    std::vector<std::string> temporaries;
    std::vector<Expr> statements;
    bool is_class_method = false;
    std::optional<uint16_t> primitive_id;
};
struct Block {
    std::vector<std::string> args;
    std::vector<std::string> temporaries;
    std::vector<Expr> statements;

    // Its parameters, then its temporaries.
    std::vector<std::string> variables() const {
        std::vector<std::string> names = args;
        names.insert(names.end(), temporaries.begin(), temporaries.end());
        return names;
    }
    // Whether a parameter or temporary of it has this name.
    bool declares(const std::string& name) const {
        return std::find(args.begin(), args.end(), name) != args.end() ||
               std::find(temporaries.begin(), temporaries.end(), name) != temporaries.end();
    }
};
struct MessageSend {
    Box<Expr> receiver;
    Message message;
};
struct Cascade {
    Box<Expr> receiver;
    std::vector<Message> messages;  // at least two
};
struct Parenthesized {
    Box<Expr> inner;
};

}  // namespace ast

// ExprKind: 18 variants; the index() of the variant is the discriminant.
// MethodDef, by far the largest node and a rare one, is boxed so that every
// other node stays small (a large script's tree is mostly sends and literals).
using ExprKind = std::variant<ast::Integer, ast::LargeInteger, ast::Float, ast::String, ast::Symbol,
                              ast::Character, ast::ArrayLiteral, ast::DynamicArray, ast::DictLiteral,
                              ast::Identifier, ast::QualifiedName, ast::Assign, ast::Return,
                              Box<ast::MethodDef>, ast::Block, ast::MessageSend, ast::Cascade,
                              ast::Parenthesized>;

struct Expr {
    ExprKind kind;
    Span span;

    // is<T>() and as<T>() see through the MethodDef box.
    template <class T>
    bool is() const {
        if constexpr (std::is_same_v<T, ast::MethodDef>) {
            return std::holds_alternative<Box<ast::MethodDef>>(kind);
        } else {
            return std::holds_alternative<T>(kind);
        }
    }
    template <class T>
    const T* as() const {
        if constexpr (std::is_same_v<T, ast::MethodDef>) {
            const auto* box = std::get_if<Box<ast::MethodDef>>(&kind);
            return box ? box->get() : nullptr;
        } else {
            return std::get_if<T>(&kind);
        }
    }
    template <class T>
    T* as() {
        if constexpr (std::is_same_v<T, ast::MethodDef>) {
            auto* box = std::get_if<Box<ast::MethodDef>>(&kind);
            return box ? box->get() : nullptr;
        } else {
            return std::get_if<T>(&kind);
        }
    }
};

struct Program {
    std::vector<std::string> temporaries;
    std::vector<Expr> statements;
};

// The receiver of a send or a cascade; null for every other node.  A chain
// of unary, binary or keyword sends and cascades, ((r m1) m2) m3, nests only
// through these receivers: code that walks the tree takes a chain in a loop
// (walk_send_chain), so that its length never deepens the stack.
inline const Expr* send_receiver(const Expr& e) {
    if (const auto* m = e.as<ast::MessageSend>()) return m->receiver.get();
    if (const auto* c = e.as<ast::Cascade>()) return c->receiver.get();
    return nullptr;
}

// Visits the send or cascade `e` and the links of its chain in evaluation
// order without recursion along the chain: `receiver(r, link)` with the
// innermost receiver r (itself no send) and the link sent to it, then
// `link(l)` for every link from that innermost one out to `e`.
template <class R, class L>
void walk_send_chain(const Expr& e, R&& receiver, L&& link) {
    const Expr* inner = send_receiver(e);
    if (!send_receiver(*inner)) {
        receiver(*inner, e);
        link(e);
        return;
    }
    // Most chains are short: their links fit a buffer on the stack.
    constexpr std::size_t kShort = 16;
    const Expr* short_links[kShort];
    std::vector<const Expr*> long_links;
    std::size_t n = 0;
    for (const Expr* x = &e; send_receiver(*x); x = send_receiver(*x), ++n) {
        if (n < kShort) {
            short_links[n] = x;
        } else {
            if (n == kShort) long_links.assign(short_links, short_links + kShort);
            long_links.push_back(x);
        }
        inner = send_receiver(*x);
    }
    const Expr* const* links = n <= kShort ? short_links : long_links.data();
    receiver(*inner, *links[n - 1]);
    for (std::size_t i = n; i-- > 0;) link(*links[i]);
}

// Debug renderings of the tree: the one-line form used in error messages and
// the pretty multi-line form (four-space indents, trailing commas) of --dump.
std::string debug_string(const Expr& e);
std::string debug_string(const Program& p);
std::string pretty_debug_string(const Expr& e);
std::string pretty_debug_string(const Program& p);

}  // namespace morlix
