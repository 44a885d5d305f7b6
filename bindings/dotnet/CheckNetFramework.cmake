# Builds a .NET Framework program that takes the package (tests/dotnet/
# NetFramework.csproj) and checks that every Windows DLL the package holds
# lands beside the program under x86\ or x64\, where the library loads it from.
#   cmake -DDOTNET=... -DPROJECT=NetFramework.csproj -DPACKAGE=... -DVERSION=... -DFEED=... -DWORK=... -P CheckNetFramework.cmake
file(REMOVE_RECURSE ${WORK}/unpacked ${WORK}/packages/mathparser ${WORK}/artifacts/bin)
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${PACKAGE} WORKING_DIRECTORY ${WORK}/unpacked)
set(expected "")
foreach(pair "win-x86;x86" "win-x64;x64")
  list(GET pair 0 rid)
  list(GET pair 1 folder)
  if(EXISTS ${WORK}/unpacked/runtimes/${rid}/native/mathparser_c.dll)
    list(APPEND expected ${folder}/mathparser_c.dll)
  endif()
endforeach()
if(NOT expected)
  message("skipped: the package holds no Windows DLL (scripts/cross builds them)")
  return()
endif()
execute_process(
    COMMAND ${DOTNET} build ${PROJECT} --nologo -v quiet --artifacts-path ${WORK}/artifacts
            -p:RestorePackagesPath=${WORK}/packages -p:MathParserVersion=${VERSION} -p:MathParserFeed=${FEED}
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the .NET Framework program does not build:\n${log}")
endif()
file(GLOB program_dir LIST_DIRECTORIES true ${WORK}/artifacts/bin/NetFramework/*)
foreach(file ${expected})
  if(NOT EXISTS ${program_dir}/${file})
    message(FATAL_ERROR "the .NET Framework program lacks ${file} beside it")
  endif()
endforeach()
message(STATUS "beside the .NET Framework program: ${expected}")
