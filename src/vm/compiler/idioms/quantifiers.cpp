// allSatisfy:, anySatisfy: (noneSatisfy: negates the latter) and
// withIndexDo: over an Array; the dispatch runs them behind the class test.
// A quantifier leaves its loop at the first element that decides the answer.
#include "vm/interp/opcode.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

Reg RegCompiler::compile_quantifier(Reg recv, const IdiomBlock& b, bool all) {
    IdiomScope scope(*this);
    Reg res = ra().alloc();
    IdiomLoop loop = idiom_loop(recv);
    std::vector<Reg> temps;
    Reg elem = idiom_bind(scope, b, temps)[0];
    emit(opcode::abc(all ? Op::LOADTRUE : Op::LOADFALSE, res, 0, 0));
    idiom_loop_begin(loop, elem);
    Reg body = idiom_body(b, temps);
    idiom_early_exit(loop, body, !all, opcode::abc(all ? Op::LOADFALSE : Op::LOADTRUE, res, 0, 0));
    idiom_loop_close(loop);
    return res;
}

Reg RegCompiler::compile_with_index_do(Reg recv, const IdiomBlock& b) {
    IdiomScope scope(*this);
    IdiomLoop loop = idiom_loop(recv);
    std::vector<Reg> temps;
    std::vector<Reg> params = idiom_bind(scope, b, temps);
    idiom_loop_open(loop);
    idiom_loop_head(loop);
    Reg p = ra().alloc();
    emit(opcode::abc(Op::ADDI, p, loop.idx, 1));
    emit(opcode::abc(Op::ARRGET, params[0], recv, p));
    emit(opcode::abc(Op::MOVE, params[1], p, 0));
    ra().free(p);
    ra().free(idiom_body(b, temps));
    idiom_loop_close(loop);
    return recv;
}

}  // namespace morlix
