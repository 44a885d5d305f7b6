#include <eval/Evaluator.h>

#include <cstdio>
#include <stdexcept>

// The working operations are protected: a host derives from Evaluator.
class Host : public Eval::Evaluator {
public:
    double run() {
        if (!GetConstants(u"A*X^2+B"))     // mConstants now lists X, B, A
            throw std::runtime_error("not a formula");
        (*mConstants)[u"A"] = 2;
        (*mConstants)[u"X"] = 3;
        (*mConstants)[u"B"] = 1;
        return Evaluate();                 // "Evaluation error." on x/0
    }
};

int main() {
    std::printf("%g\n", Host().run());    // 19
}
