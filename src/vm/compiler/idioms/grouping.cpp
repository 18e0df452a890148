// groupBy:, partition: and chunks: over an array written in the source.
#include "vm/interp/opcode.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

namespace {

constexpr uint8_t kPrimOrderedNew = PrimOperand(PrimId::ordered_collection_new).value;

}  // namespace

Reg RegCompiler::compile_group_by(Reg recv, const IdiomBlock& b) {
    IdiomScope scope(*this);
    Reg dict = ra().alloc();
    emit(opcode::abc(Op::DICTNEW, dict, 0, 0));
    IdiomLoop loop = idiom_loop(recv);
    std::vector<Reg> temps;
    Reg elem = idiom_bind(scope, b, temps)[0];
    idiom_loop_begin(loop, elem);
    Reg key = idiom_body(b, temps);
    // Each group is an OrderedCollection, as Array's groupBy: answers: a new
    // one (primitive, receiver nil) the first time its key comes up.
    Reg group = ra().alloc_consecutive(2);
    Reg has = ra().alloc();
    emit(opcode::abc(Op::DICTHASKEY, has, dict, key));
    emit(opcode::abc(Op::JUMPIF, 0, has, 5));
    emit(opcode::abc(Op::LOADNIL, group + 1, 0, 0));
    emit(opcode::abc(Op::PRIMITIVE, group, kPrimOrderedNew, 0));
    emit(opcode::abc(Op::ARRPUT, dict, key, group));
    emit(opcode::jump(2));
    emit(opcode::abc(Op::DICTGET, group, dict, key));
    emit(opcode::abc(Op::ARRADD, group, elem, 0));
    ra().free_consecutive(group, 2);
    ra().free(has);
    ra().free(key);
    idiom_loop_close(loop);
    return dict;
}

Reg RegCompiler::compile_partition(Reg recv, const IdiomBlock& b) {
    IdiomScope scope(*this);
    Reg yes = ra().alloc();
    Reg no = ra().alloc();
    Reg z = ra().alloc();
    emit(opcode::asbx(Op::LOADI, z, 0));
    emit(opcode::abc(Op::NEWARR, yes, z, 0));
    emit(opcode::abc(Op::NEWARR, no, z, 0));
    ra().free(z);
    IdiomLoop loop = idiom_loop(recv);
    std::vector<Reg> temps;
    Reg elem = idiom_bind(scope, b, temps)[0];
    idiom_loop_begin(loop, elem);
    Reg body = idiom_body(b, temps);
    emit(opcode::abc(Op::JUMPIFNOT, 0, body, 3));
    emit(opcode::abc(Op::ARRADD, yes, elem, 0));
    emit(opcode::jump(2));
    emit(opcode::abc(Op::ARRADD, no, elem, 0));
    ra().free(body);
    idiom_loop_close(loop);
    Reg pair = ra().alloc();
    Reg c = ra().alloc();
    emit(opcode::asbx(Op::LOADI, c, 2));
    emit(opcode::abc(Op::NEWARR, pair, c, 0));
    ra().free(c);
    Reg p1 = ra().alloc();
    Reg p2 = ra().alloc();
    emit(opcode::asbx(Op::LOADI, p1, 1));
    emit(opcode::asbx(Op::LOADI, p2, 2));
    emit(opcode::abc(Op::ARRPUT, pair, p1, yes));
    emit(opcode::abc(Op::ARRPUT, pair, p2, no));
    ra().free(p1);
    ra().free(p2);
    ra().free(yes);
    ra().free(no);
    return pair;
}

// Two nested loops over one index: the outer one starts a run, the inner one
// fills it while the run is short and elements remain.  The length is a
// literal positive integer (the dispatch sends the message for any other
// length, and the library's chunks: answers or reports it).
Reg RegCompiler::compile_chunks(Reg recv, const Expr& length) {
    Reg n = compile_expr(length);
    Reg res = ra().alloc();
    emit(opcode::abc(Op::NEWARR, res, 0, 1));
    Reg size = ra().alloc();
    emit(opcode::abc(Op::ARRSIZE, size, recv, 0));
    Reg idx = ra().alloc();
    emit(opcode::asbx(Op::LOADI, idx, 0));
    std::size_t outer_top = pos();
    Reg test = ra().alloc();
    emit(opcode::abc(Op::LT, test, idx, size));
    std::size_t outer_exit = emit(opcode::abc(Op::JUMPIFNOT, 0, test, 0));
    Reg chunk = ra().alloc();
    emit(opcode::abc(Op::NEWARR, chunk, 0, 1));
    Reg cnt = ra().alloc();
    emit(opcode::asbx(Op::LOADI, cnt, 0));
    std::size_t inner_top = pos();
    Reg a = ra().alloc();
    Reg bb = ra().alloc();
    Reg c = ra().alloc();
    emit(opcode::abc(Op::LT, a, cnt, n));
    emit(opcode::abc(Op::LT, bb, idx, size));
    emit(opcode::abc(Op::AND, c, a, bb));
    std::size_t inner_exit = emit(opcode::abc(Op::JUMPIFNOT, 0, c, 0));
    Reg e = ra().alloc();
    Reg p = ra().alloc();
    emit(opcode::abc(Op::ADDI, p, idx, 1));
    emit(opcode::abc(Op::ARRGET, e, recv, p));
    ra().free(p);
    emit(opcode::abc(Op::ARRADD, chunk, e, 0));
    ra().free(e);
    emit(opcode::abc(Op::ADDI, idx, idx, 1));
    emit(opcode::abc(Op::ADDI, cnt, cnt, 1));
    emit_jump_back(inner_top);
    patch_conditional_jump(inner_exit, c, false);
    ra().free(a);
    ra().free(bb);
    ra().free(c);
    ra().free(cnt);
    emit(opcode::abc(Op::ARRADD, res, chunk, 0));
    ra().free(chunk);
    emit_jump_back(outer_top);
    patch_conditional_jump(outer_exit, test, false);
    ra().free(test);
    ra().free(idx);
    ra().free(size);
    ra().free(n);
    return res;
}

}  // namespace morlix
