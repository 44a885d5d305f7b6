// A formula over a million rows on four threads, then on a host's own threads.
#include <mathparser/MathParser.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace MathParser;

int main() {
    const std::unique_ptr<MathParserNode> tree(MathParserNode::parse("A*X^2+B"));
    const CompiledFormula formula(tree.get(), CompiledFormula::namesOf(tree.get()));
    const std::size_t rows = 1000001;
    std::vector<double> a(rows, 2.0), b(rows, 1.0), x(rows);
    for (std::size_t r = 0; r < rows; ++r)
        x[r] = double(r) / double(rows - 1); // X = 0 in row 0: a zero base, which fails
    const std::map<std::string, const double*> byName{{"A", a.data()}, {"B", b.data()}, {"X", x.data()}};
    std::vector<const double*> columns; // in the order of formula.names()
    for (const std::string& name : formula.names())
        columns.push_back(byName.at(name));

    std::vector<double> values(rows);
    std::vector<std::size_t> failed;
    ParallelOptions options;
    options.threads = 4; // 0: as many as mathparser::usableCores() says
    evaluateParallel(formula, columns.data(), rows, values.data(), failed, options);
    std::printf("%zu row failed (row %zu); row 500000: %g\n", failed.size(), failed[0], values[500000]);

    // A host with a pool of its own runs the blocks itself, any block on any thread.
    std::vector<ExpressionResult> codes(rows);
    ParallelBatch batch(formula, columns.data(), rows, values.data(), codes.data());
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < 3; ++t)
        pool.emplace_back([&batch, t] {
            for (std::size_t block = t; block < batch.blocks(); block += 3)
                batch.runBlock(block);
        });
    for (std::thread& thread : pool)
        thread.join();
    const std::size_t failures = batch.finish();
    std::printf("%zu row failed; row 0 %s\n", failures, codes[0] == ExpressionError ? "failed" : "computed");
    return 0;
}
