// Walks every formula of a benchmark file CALLS times with the tree walker,
// the numbers and the swapped numbers in turn, for timing the walker or, under
// callgrind, counting its instructions per evaluation (bench/counts/instructions
// --tree runs it twice and takes the difference, so that reading, parsing and
// start-up cancel out). Prints the sum of the values, which a change of the
// walker must leave bit for bit the same, and the nanoseconds per evaluation.
//   mathparser_tree_counts FORMULAS.tsv CALLS

#include "Formulas.h"

#include <mathparser/MathParser.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace MathParser;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mathparser_tree_counts FORMULAS.tsv CALLS\n");
        return 2;
    }
    std::vector<std::unique_ptr<MathParserNode>> trees;
    for (const Bench::Formula& f : Bench::readFormulas(argv[1]))
        if (MathParserNode* tree = MathParserNode::parse(f.text.c_str()))
            trees.emplace_back(tree);
    MathParserEvaluator normal(Bench::slotsOf(Bench::Values)), swapped(Bench::slotsOf(Bench::Swapped));
    const long calls = std::strtol(argv[2], nullptr, 10);
    double sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& tree : trees)
        for (long i = 0; i < calls; ++i)
            sum += (i & 1 ? swapped : normal).evaluate(tree.get()).val();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu formulas, %ld calls each: sum %.17g, %.2f ns per evaluation\n", trees.size(), calls, sum,
                ns / (double(trees.size()) * double(calls)));
    return 0;
}
