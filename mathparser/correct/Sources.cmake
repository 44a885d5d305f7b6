# The correctly rounded functions' sources (paths from the project's root),
# and their tables: mathparser_table(<script in scripts/tables> <header>).
list(APPEND MATHPARSER_CORRECT_SOURCES
    mathparser/correct/Multiprecision.cpp
    mathparser/correct/Accurate.cpp
    mathparser/correct/LogPow.cpp
    mathparser/correct/Trig.cpp)
mathparser_table(accurate.py AccurateTables.h)
mathparser_table(logpow.py LogPowTables.h)
mathparser_table(trig.py TrigTables.h)
