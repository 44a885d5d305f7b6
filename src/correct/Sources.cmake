# The correctly rounded functions' sources (paths from the project's root),
# and their tables: mathparser_table(<script in scripts/tables> <header>).
list(APPEND MATHPARSER_CORRECT_SOURCES
    src/correct/Cpu.cpp
    src/correct/Multiprecision.cpp
    src/correct/Accurate.cpp
    src/correct/LogPow.cpp
    src/correct/Trig.cpp
    src/correct/Vector.cpp
    src/correct/VectorPortable.cpp
    src/correct/VectorSse2.cpp
    src/correct/VectorAvx2.cpp
    src/correct/VectorAvx512.cpp
    src/correct/VectorNeon.cpp)
mathparser_table(accurate.py AccurateTables.h)
mathparser_table(logpow.py LogPowTables.h)
mathparser_table(trig.py TrigTables.h)

# The vector functions' wider instruction sets, each in its own unit built for
# it (the unit compiles to nothing where its macros are not defined: other
# architectures, Windows); the code chooses among them at run time.
# The units are optimised in every build type: unoptimised, their lane
# wrappers cost ten times the work (and the tests' sweeps with them).
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag("-mavx2 -mfma" MATHPARSER_HAS_AVX2_FLAGS)
check_cxx_compiler_flag("-mavx512f -mavx512dq" MATHPARSER_HAS_AVX512_FLAGS)
# Their fully inlined eight-lane instance is what compilers take longest over:
# g++'s variable tracking for debug information doubles its time (110 s to
# 53 s without), and clang's undefined-behaviour checks make it 390 s where 9 s
# do without them (address checks stay; g++'s sanitizer build keeps both).
set(MATHPARSER_VECTOR_OPTIMISE $<$<NOT:$<CXX_COMPILER_ID:MSVC>>:-O2>
    $<$<CXX_COMPILER_ID:GNU>:-fno-var-tracking-assignments>
    $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=undefined>)
set_source_files_properties(src/correct/VectorPortable.cpp src/correct/VectorSse2.cpp src/correct/VectorNeon.cpp
                            PROPERTIES COMPILE_OPTIONS "${MATHPARSER_VECTOR_OPTIMISE}")
set(avx2 ${MATHPARSER_VECTOR_OPTIMISE})
set(avx512 ${MATHPARSER_VECTOR_OPTIMISE})
if(MATHPARSER_HAS_AVX2_FLAGS)
  list(APPEND avx2 -mavx2 -mfma)
endif()
if(MATHPARSER_HAS_AVX512_FLAGS)
  list(APPEND avx512 -mavx512f -mavx512dq)
endif()
set_source_files_properties(src/correct/VectorAvx2.cpp PROPERTIES COMPILE_OPTIONS "${avx2}")
set_source_files_properties(src/correct/VectorAvx512.cpp PROPERTIES COMPILE_OPTIONS "${avx512}")
