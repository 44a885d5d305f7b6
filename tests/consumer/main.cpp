/*
 * Evaluates one formula through a parsed tree and another through a class derived from the
 * evaluator, exiting with 0 only if both results match.
 */
#include <eval/Evaluator.h>
#include <mathparser/MathParser.h>

#include <cstdio>
#include <memory>

class Host : public Eval::Evaluator {
public:
    double run() {
        // The -1 cannot equal the 19 main expects, so failure here reaches the exit code.
        if (!GetConstants(u"A*X^2+B"))
            return -1;
        (*mConstants)[u"A"] = 2;
        (*mConstants)[u"X"] = 3;
        (*mConstants)[u"B"] = 1;
        return Evaluate();
    }
};

int main() {
    std::unique_ptr<MathParser::MathParserNode> tree(MathParser::MathParserNode::parse("1+2*3"));
    MathParser::MathParserEvaluator evaluator{MathParser::SlotMap()};
    const double direct = tree ? evaluator.evaluate(tree.get()).val() : 0;
    const double hosted = Host().run();
    std::printf("%g %g\n", direct, hosted);
    return direct == 7 && hosted == 19 ? 0 : 1;
}
