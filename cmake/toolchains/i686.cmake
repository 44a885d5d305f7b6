# 32-bit x86 with g++'s multilib (g++-12-multilib). The library requires SSE2
# arithmetic there: x87's extra precision would make results depend on where
# the compiler spills registers.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# The kernel's <asm/...> headers serve both widths, but only gcc-multilib
# (which conflicts with the cross compilers) links them where -m32 looks: a
# folder of the build's own links them instead.
set(MATHPARSER_I686_INCLUDE ${CMAKE_BINARY_DIR}/i686-include)
if(NOT EXISTS ${MATHPARSER_I686_INCLUDE}/asm)
  file(MAKE_DIRECTORY ${MATHPARSER_I686_INCLUDE})
  file(CREATE_LINK /usr/include/x86_64-linux-gnu/asm ${MATHPARSER_I686_INCLUDE}/asm SYMBOLIC)
endif()
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -idirafter ${MATHPARSER_I686_INCLUDE}")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -idirafter ${MATHPARSER_I686_INCLUDE}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
