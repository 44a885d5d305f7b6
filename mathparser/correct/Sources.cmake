# The correctly rounded functions' sources (paths from the project's root),
# and their tables: mathparser_table(<script in scripts/tables> <header>).
list(APPEND MATHPARSER_CORRECT_SOURCES
    mathparser/correct/StandIn.cpp
    mathparser/correct/Multiprecision.cpp
    mathparser/correct/Accurate.cpp)
mathparser_table(accurate.py AccurateTables.h)
