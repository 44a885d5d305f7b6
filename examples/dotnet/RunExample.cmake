# Builds and runs one example against the package in the folder feed FEED,
# restoring into a package folder of its own under WORK.
#   cmake -DDOTNET=... -DPROJECT=Examples.csproj -DEXAMPLE=FormulaExample -DVERSION=... -DFEED=... -DWORK=... -P RunExample.cmake
file(REMOVE_RECURSE ${WORK}/packages/mathparser)
set(properties -p:Example=${EXAMPLE} -p:MathParserVersion=${VERSION} -p:MathParserFeed=${FEED}
    -p:RestorePackagesPath=${WORK}/packages)
execute_process(COMMAND ${DOTNET} build ${PROJECT} --nologo -v quiet --artifacts-path ${WORK}/artifacts ${properties}
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${EXAMPLE} does not build:\n${log}")
endif()
execute_process(COMMAND ${DOTNET} run --project ${PROJECT} --no-build --artifacts-path ${WORK}/artifacts ${properties}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${EXAMPLE} failed")
endif()
