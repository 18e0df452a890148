// Which literal blocks of a send are compiled in line: the one decision that
// the code generators (control forms, loops, collection idioms) and every
// analysis that walks the tree share.  A block compiled in line has its
// statements in the enclosing function, and its parameters and temporaries
// are variables of that function; any other literal block is a closure.
//
// A form compiles a literal block in line only when the block takes exactly
// what the form hands it: nothing for a conditional's branch, a loop's
// condition or body, and:/or:'s argument and timesRepeat:'s body; the
// counter for the body of to:do:; nothing or the receiver for ifNotNil:'s
// block; the element (and the index, the accumulator, the previous line) for
// the collection idioms.  A literal block of another arity is an ordinary
// value to the form, just as the same block held in a variable: a closure
// sent value (value:), whose parameters without an argument are nil and
// whose extra arguments are ignored.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

namespace {

// Parameter counts a literal block may have to be compiled in line at one
// position, one bit each (bit n: n parameters); kValue: never in line.
constexpr uint8_t kValue = 0;
constexpr uint8_t kNone = 1u << 0;
constexpr uint8_t kOne = 1u << 1;
constexpr uint8_t kTwo = 1u << 2;

// A form whose literal blocks may be compiled in line: for its receiver (a
// literal block receiving the message in a send, not in a cascade, and
// without temporaries) and for each argument.
struct InLineForm {
    std::string_view selector;
    uint8_t receiver;
    std::array<uint8_t, 3> args;
    // Its blocks compiled in line run at most once each time it runs.
    bool once;
};

// The control forms, open-coded whatever the receiver; every argument is
// decided on its own (ifTrue:ifFalse: may have one branch in line and the
// other a value).  on:do: and ensure: call real blocks: they are not here.
constexpr InLineForm kControlForms[] = {
    {"ifTrue:", kValue, {kNone}, true},
    {"ifFalse:", kValue, {kNone}, true},
    {"ifTrue:ifFalse:", kValue, {kNone, kNone}, true},
    {"ifFalse:ifTrue:", kValue, {kNone, kNone}, true},
    {"and:", kValue, {kNone}, true},
    {"or:", kValue, {kNone}, true},
    {"ifNil:", kValue, {kNone}, true},
    {"ifNotNil:", kValue, {kNone | kOne}, true},
    {"ifNil:ifNotNil:", kValue, {kNone, kNone | kOne}, true},
    {"ifNotNil:ifNil:", kValue, {kNone | kOne, kNone}, true},
    {"whileTrue:", kNone, {kNone}, false},
    {"whileFalse:", kNone, {kNone}, false},
    {"whileTrue", kNone, {}, false},
    {"whileFalse", kNone, {}, false},
    {"repeat", kNone, {}, false},
    {"timesRepeat:", kValue, {kNone}, false},
    {"to:do:", kValue, {kValue, kOne}, false},
    {"to:by:do:", kValue, {kValue, kValue, kOne}, false},
};

// The collection idioms on an Array literal or a brace array: the loop is
// open-coded only when every block argument fits (chunks: takes no block).
constexpr InLineForm kArrayIdioms[] = {
    {"do:", kValue, {kOne}, false},
    {"collect:", kValue, {kOne}, false},
    {"select:", kValue, {kOne}, false},
    {"reject:", kValue, {kOne}, false},
    {"detect:", kValue, {kOne}, false},
    {"groupBy:", kValue, {kOne}, false},
    {"partition:", kValue, {kOne}, false},
    {"detect:ifNone:", kValue, {kOne, kNone}, false},
    {"do:separatedBy:", kValue, {kOne, kNone}, false},
    {"doWithIndex:", kValue, {kTwo}, false},
    {"inject:into:", kValue, {kValue, kTwo}, false},
};

// The line loops sent to LazyFileStream, open-coded when the block fits.
constexpr InLineForm kLineLoops[] = {
    {"linesDo:do:", kValue, {kValue, kOne}, false},
    {"linesWithPreviousDo:do:", kValue, {kValue, kTwo}, false},
};

const InLineForm* find_form(std::span<const InLineForm> forms, std::string_view selector) {
    for (const InLineForm& f : forms) {
        if (f.selector == selector) return &f;
    }
    return nullptr;
}

// The block `e` when it is a literal block whose parameter count is one of
// `params`.
const ast::Block* fitting(const Expr& e, uint8_t params) {
    const auto* b = e.as<ast::Block>();
    return b && b->args.size() < 8 && ((params >> b->args.size()) & 1u) ? b : nullptr;
}

bool array_literal(const Expr& e) { return e.is<ast::ArrayLiteral>() || e.is<ast::DynamicArray>(); }

bool line_stream(const Expr& e) {
    const auto* id = e.as<ast::Identifier>();
    return id && id->name == "LazyFileStream";
}

// The table of the idioms that `receiver` has.
std::span<const InLineForm> idioms_of(const Expr& receiver) {
    if (array_literal(receiver)) return kArrayIdioms;
    if (line_stream(receiver)) return kLineLoops;
    return {};
}

}  // namespace

bool RegCompiler::is_literal_array(const Expr& e) { return array_literal(e); }

bool RegCompiler::is_line_stream(const Expr& e) { return line_stream(e); }

bool RegCompiler::idiom_blocks_fit(const Expr& receiver, const std::string& selector,
                                   const std::vector<const Expr*>& args) {
    const InLineForm* f = find_form(idioms_of(receiver), selector);
    if (!f) return false;
    for (std::size_t i = 0; i < args.size() && i < f->args.size(); ++i) {
        if (f->args[i] != kValue && !fitting(*args[i], f->args[i])) return false;
    }
    return true;
}

RegCompiler::InLineBlock RegCompiler::in_line_block(const Expr* receiver, const Message& message,
                                                    std::size_t position) {
    const std::string selector = message.selector();
    // A message to a name compiled at the send (a service class, super)
    // takes its arguments as values.
    if (const auto* id = receiver ? receiver->as<ast::Identifier>() : nullptr;
        id && named_receiver_takes(id->name, message)) {
        return {};
    }
    const std::vector<const Expr*> args = message.args();
    if (const InLineForm* f = find_form(kControlForms, selector)) {
        if (position == kReceiverBlock) {
            const ast::Block* b = receiver ? fitting(*receiver, f->receiver) : nullptr;
            return {b && b->temporaries.empty() ? b : nullptr, false};
        }
        if (position >= args.size() || position >= f->args.size()) return {};
        return {fitting(*args[position], f->args[position]), f->once};
    }
    if (!receiver || position >= args.size()) return {};
    const InLineForm* f = find_form(idioms_of(*receiver), selector);
    if (!f || position >= f->args.size() || f->args[position] == kValue ||
        !idiom_blocks_fit(*receiver, selector, args) || (is_literal_array(*receiver) && !capturing_loop_in_line(args))) {
        return {};
    }
    return {args[position]->as<ast::Block>(), false};
}

RegCompiler::InLineBlock RegCompiler::in_line_block_of_link(const Expr& link, const Message& message,
                                                            std::size_t position) {
    if (const auto* m = link.as<ast::MessageSend>()) return in_line_block(m->receiver.get(), message, position);
    // A cascade sends every message to its receiver's value, except that
    // super receives each as a send of its own.
    const auto* id = std::get<ast::Cascade>(link.kind).receiver->as<ast::Identifier>();
    if (id && id->name == "super") return {};
    return in_line_block(nullptr, message, position);
}

const ast::Block* RegCompiler::in_line_receiver(const Expr& link) {
    const auto* m = link.as<ast::MessageSend>();
    return m ? in_line_block(m->receiver.get(), m->message, kReceiverBlock).block : nullptr;
}

}  // namespace morlix
