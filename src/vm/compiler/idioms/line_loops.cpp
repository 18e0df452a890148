// LazyFileStream linesDo: path do: [:line | ...] and
// LazyFileStream linesWithPreviousDo: path do: [:previous :line | ...]: loops
// that call the memory-mapped line reader by primitive id, with no closure
// and no send per line.  The stream answers nil at the end of the file (and
// a path that cannot be opened gives nil at once, so the loop never runs).
#include "vm/interp/opcode.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

namespace {

constexpr uint8_t kPrimLinesOpen = PrimOperand(PrimId::mmap_lines_open).value;
constexpr uint8_t kPrimLinesNext = PrimOperand(PrimId::mmap_lines_next).value;
constexpr uint8_t kPrimPairsOpen = PrimOperand(PrimId::mmap_lines_with_prev_open).value;
constexpr uint8_t kPrimPairsNext = PrimOperand(PrimId::mmap_lines_next_pair).value;

}  // namespace

std::optional<Reg> RegCompiler::compile_line_loop(const std::string& sel,
                                                  const std::vector<const Expr*>& args) {
    bool with_previous = sel == "linesWithPreviousDo:do:";
    auto b = literal_block(*args[1], with_previous ? 2 : 1);
    if (!b) {
        return std::nullopt;
    }
    Reg path = compile_expr(*args[0]);
    return compile_mmap_lines_do(path, *b, with_previous);
}

Reg RegCompiler::compile_mmap_lines_do(Reg path, const IdiomBlock& b, bool with_previous) {
    LoopRegion region(ra());
    IdiomScope scope(*this);
    const uint32_t from = ra().next_serial;
    Reg w = ra().alloc_consecutive(3);
    emit(opcode::abc(Op::LOADNIL, w + 1, 0, 0));
    emit(opcode::abc(Op::MOVE, w + 2, path, 0));
    emit(opcode::abc(Op::PRIMITIVE, w, with_previous ? kPrimPairsOpen : kPrimLinesOpen, 1));
    ra().free_consecutive(static_cast<Reg>(w + 1), 2);
    Reg stream = w;
    std::vector<Reg> temps;
    std::vector<Reg> params = idiom_bind(scope, b, temps);
    // Unlike the other idioms' parameters, the line loop's end with it: the
    // line is a reused string that means nothing after the loop.
    idiom_end_with_scope(scope, b.block->args, params);
    idiom_end_with_scope(scope, b.block->temporaries, temps);
    Reg line = params.back();
    std::optional<Reg> pair;
    if (with_previous) {
        pair = ra().alloc();
    }
    std::size_t top = pos();
    Reg n = ra().alloc_consecutive(2);
    emit(opcode::abc(Op::MOVE, n + 1, stream, 0));
    emit(opcode::abc(Op::PRIMITIVE, n, with_previous ? kPrimPairsNext : kPrimLinesNext, 0));
    Reg got = pair ? *pair : line;
    emit(opcode::abc(Op::MOVE, got, n, 0));
    ra().free_consecutive(n, 2);
    Reg t = emit_nil_test(got);
    std::size_t exit = emit(opcode::abc(Op::JUMPIF, 0, t, 0));
    ra().free(t);
    if (pair) {
        Reg i1 = ra().alloc();
        emit(opcode::asbx(Op::LOADI, i1, 1));
        emit(opcode::abc(Op::ARRGET, params[0], *pair, i1));
        Reg i2 = ra().alloc();
        emit(opcode::asbx(Op::LOADI, i2, 2));
        emit(opcode::abc(Op::ARRGET, line, *pair, i2));
        ra().free(i1);
        ra().free(i2);
    }
    ra().free(idiom_body(b, temps));
    renew_body_cells(from);
    emit_jump_back(top);
    patch_conditional_jump(exit, t, true);
    ra().free(stream);
    if (pair) {
        ra().free(*pair);
    }
    // The message answers the path, in a register of its own: a variable's
    // register may be given back when the loop's scope ends.
    if (ra().is_local_register(path)) {
        Reg res = ra().alloc();
        emit(opcode::abc(Op::MOVE, res, path, 0));
        return res;
    }
    return path;
}

}  // namespace morlix
