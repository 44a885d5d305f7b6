# Runs the CoreCLR tests: the xunit project restores the package MathParser
# from the folder feed FEED, as a user's project would, into a package folder
# of its own (so that a package rebuilt with the same version is taken afresh),
# and builds under WORK, outside the source tree.
#   cmake -DDOTNET=... -DPROJECT=MathParser.Tests.csproj -DVERSION=x.y.z -DFEED=... -DWORK=... -P RunTests.cmake
file(REMOVE_RECURSE ${WORK}/packages/mathparser)
execute_process(
    # Each test by name, a failure with its message.
    COMMAND ${DOTNET} test ${PROJECT} --nologo -v quiet "--logger:console;verbosity=normal"
            --artifacts-path ${WORK}/artifacts -p:RestorePackagesPath=${WORK}/packages
            -p:MathParserVersion=${VERSION} -p:MathParserFeed=${FEED}
    RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the CoreCLR tests failed")
endif()
