#ifndef MATHPARSER_BENCH_FORMULAS_H
#define MATHPARSER_BENCH_FORMULAS_H

// The benchmark file: formula, expected, expected_swapped, source; tab-separated.

#include <mathparser/SlotMap.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Bench {

// The names of the benchmark formulas, in the order of their numbers.
constexpr const char* Names[] = {"A", "B", "C", "X", "Y", "Z", "W", "E", "PI"};
constexpr int NameCount = 9;
// Their numbers, and the numbers with A, B and X, Y swapped.
constexpr double Values[NameCount] = {1.1, 2.2, 3.3, 2.123456, 3.123456, 4.123456, 5.123456,
                                      2.718281828459045, 3.141592653589793};
constexpr double Swapped[NameCount] = {2.2, 1.1, 3.3, 3.123456, 2.123456, 4.123456, 5.123456,
                                       2.718281828459045, 3.141592653589793};

// A slot table of the names with these numbers.
inline MathParser::SlotMap slotsOf(const double* numbers) {
    MathParser::SlotMap slots;
    for (int i = 0; i < NameCount; ++i)
        slots.insert(Names[i], MathParser::ExpressionValue(numbers[i]));
    return slots;
}

struct Formula {
    std::string text;
    double expected;
    double swapped;
    std::string source;
};

inline std::vector<Formula> readFormulas(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<Formula> out;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::istringstream fields(line);
        Formula f;
        std::string expected, swapped;
        std::getline(fields, f.text, '\t');
        std::getline(fields, expected, '\t');
        std::getline(fields, swapped, '\t');
        std::getline(fields, f.source, '\t');
        f.expected = std::stod(expected);
        f.swapped = std::stod(swapped);
        out.push_back(f);
    }
    return out;
}

} // namespace Bench

#endif
