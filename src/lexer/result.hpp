#pragma once
// Result<T, E>: the value of a fallible front-end operation, or its error.
// The lexer answers Result<std::vector<Token>, LexError>, the parser
// Result<Program, ParseError>.
#include <type_traits>
#include <utility>
#include <variant>

namespace morlix {

template <class T, class E>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<T, E>, "value and error types must differ");

public:
    // Implicit on purpose: `return tokens;` and `return LexError{...};` both work.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    // True when this holds a value.
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The value; only valid when ok().
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The error; only valid when !ok().
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

}  // namespace morlix
