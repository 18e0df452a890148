#pragma once
// The reference run: with MORLIX_ST_NO_OPT=1 in the environment the prelude,
// the modules and the program are compiled and run the plain way, without
// the speed transformations of the compiler and the interpreter (values
// captured in cells of their own, unboxed parameters, loop constants,
// recursive-block self calls, chained tests, literal string tests and the
// peephole optimizer; fused words, accessor and constant
// answers at send sites, the instance-variable cache and the equality
// shortcuts).  Every program must answer alike both ways: the tests run
// each script so too.  The prelude image, made the fast way, is not used.
namespace morlix {

// Read from the environment once, at the first call.
bool plain_run_requested();

}  // namespace morlix
