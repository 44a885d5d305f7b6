# The correctly rounded functions' sources (paths from the project's root),
# and their tables: mathparser_table(<script in scripts/tables> <header>).
list(APPEND MATHPARSER_CORRECT_SOURCES
    src/correct/Cpu.cpp
    src/correct/Multiprecision.cpp
    src/correct/Accurate.cpp
    src/correct/LogPow.cpp
    src/correct/Trig.cpp)
mathparser_table(accurate.py AccurateTables.h)
mathparser_table(logpow.py LogPowTables.h)
mathparser_table(trig.py TrigTables.h)
