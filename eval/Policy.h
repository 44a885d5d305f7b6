#ifndef EVAL_POLICY_H
#define EVAL_POLICY_H

// When the facades compile: the one place that says it, for the C++ facade
// and for the .NET class (which reads it through the C interface).

namespace Eval::Policy {

// Walks of a tree by the C++ facade before it compiles the tree: compiling
// costs some dozens of walks, and a host that evaluates once should not pay
// for it.
constexpr unsigned CompileAfter = 32;

// The .NET class compiles sooner: each of its walks also crosses P/Invoke
// with every name and number, so that walking costs it about twice what it
// costs the C++ facade, and compiling pays off after half as many.
constexpr unsigned ManagedCompileAfter = 16;

} // namespace Eval::Policy

#endif
