// Evaluates one formula CALLS times through the interpreter, for counting the
// instructions an evaluation costs under callgrind (bench/counts/instructions
// runs it twice and takes the difference, so that parsing, compiling and
// start-up cancel out).
//   mathparser_counts FORMULA CALLS

#include <mathparser/MathParser.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace MathParser;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mathparser_counts FORMULA CALLS\n");
        return 2;
    }
    const std::unique_ptr<MathParserNode> tree(MathParserNode::parse(argv[1]));
    if (!tree) {
        std::fprintf(stderr, "mathparser_counts: not a formula: %s\n", argv[1]);
        return 2;
    }
    const std::vector<std::string> names = CompiledFormula::namesOf(tree.get());
    const CompiledFormula compiled(tree.get(), names, CompiledFormula::Backend::Interpreter);
    std::vector<double> row(names.size());
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = 1.25 + 0.5 * static_cast<double>(i);
    const long calls = std::strtol(argv[2], nullptr, 10);
    double sum = 0;
    for (long i = 0; i < calls; ++i)
        sum += compiled.evaluate(row.data()).val();
    std::printf("%.17g\n", sum);
    return 0;
}
