/*
 * Turns a compile error into text in two forms, one to show to the programmer and one for
 * debugging. Both visit the variant with a set of lambdas, one per alternative, so the stored type
 * alone selects the wording.
 */
#include "vm/compiler/compile_error.hpp"

#include <fmt/format.h>

#include "lexer/debug_format.hpp"

namespace morlix {

namespace {

// Inherits from several lambdas and brings their call operators into one overload set, from which
// std::visit picks by argument type.
template <class... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};
// Deduces the bases from the constructor arguments, since lambda types have no name to write.
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace

// There is no catch-all lambda, so a new alternative in `kind` does not compile until it gets a
// case here and in debug_string. Stopped is the one case without the "Compile error: " prefix.
std::string CompileError::to_string() const {
    return std::visit(
        Overload{
            [](const UndefinedIdentifier& e) {
                return fmt::format("Compile error: undefined identifier '{}'", e.name);
            },
            [](const ModuleNotFound& e) {
                return fmt::format(
                    "Compile error: cannot resolve {}.{} - module or class not found", e.module,
                    e.name);
            },
            [](const TooManyUpvalues& e) {
                // A count of 17 against a max of 16 ends in "(17 > 16)".
                return fmt::format("Compile error: block captures too many variables ({} > {})",
                                   e.count, e.max);
            },
            [](const LimitExceeded& e) { return fmt::format("Compile error: {}", e.detail); },
            [](const SuperclassCycle& e) {
                return fmt::format("Compile error: superclass cycle involving class '{}'",
                                   e.class_name);
            },
            [](const Stopped& e) { return e.message; },
        },
        kind);
}

std::string CompileError::debug_string() const {
    return std::visit(
        Overload{
            [](const UndefinedIdentifier& e) {
                return fmt::format("UndefinedIdentifier({})", debug_quote(e.name));
            },
            [](const ModuleNotFound& e) {
                return fmt::format("ModuleNotFound {{ module: {}, name: {} }}",
                                   debug_quote(e.module), debug_quote(e.name));
            },
            [](const TooManyUpvalues& e) {
                // Doubled braces are fmt's escape for literal ones: 17 and 16 give
                // `TooManyUpvalues { count: 17, max: 16 }`.
                return fmt::format("TooManyUpvalues {{ count: {}, max: {} }}", e.count, e.max);
            },
            [](const LimitExceeded& e) {
                return fmt::format("LimitExceeded {{ detail: {} }}", debug_quote(e.detail));
            },
            [](const SuperclassCycle& e) {
                return fmt::format("SuperclassCycle {{ class_name: {} }}",
                                   debug_quote(e.class_name));
            },
            [](const Stopped& e) {
                return fmt::format("Stopped {{ message: {} }}", debug_quote(e.message));
            },
        },
        kind);
}

}  // namespace morlix
