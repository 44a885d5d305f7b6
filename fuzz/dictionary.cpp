// Writes the fuzzers' dictionary: every operator's spelling from the catalogue,
// then the other pieces of the language.  dictionary OUT
#include <mathparser/Catalogue.h>

#include <fstream>
#include <set>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    std::ofstream out(argv[1]);
    std::set<std::string> spellings;
    for (const MathParser::OperatorInfo& op : MathParser::operators())
        if (spellings.insert(op.spelling).second)
            out << '"' << op.spelling << "\"\n";
    for (const char* piece : {"(", ")", "X", "AB1", "$", "1e308", "1E-5", ".5", "0", " ", "\\x09", "\\x0d\\x0a"})
        out << '"' << piece << "\"\n";
    return out ? 0 : 1;
}
