# Checks the NuGet package's layout: the assembly under lib/netstandard2.0/,
# the metadata, this machine's C library, and with ALL every platform's; each
# Windows DLL present is checked for its exports and imports (CheckDll.cmake).
#   cmake -DPACKAGE=... -DWORK=... -DNATIVE_RID=linux-x64 -DALL=ON|OFF -DCHECK_DLL=... -DHEADER=... -P CheckPackage.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${PACKAGE} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot unpack ${PACKAGE}")
endif()

set(required lib/netstandard2.0/Eval.dll README.md LICENSE MathParser.nuspec build/net461/MathParser.targets
    buildTransitive/net461/MathParser.targets)
set(natives linux-x64/native/libmathparser_c.so linux-arm64/native/libmathparser_c.so
    win-x64/native/mathparser_c.dll win-x86/native/mathparser_c.dll)
foreach(native ${natives})
  if(ALL OR native MATCHES "^${NATIVE_RID}/")
    list(APPEND required runtimes/${native})
  endif()
endforeach()
foreach(file ${required})
  if(NOT EXISTS ${WORK}/${file} OR IS_DIRECTORY ${WORK}/${file})
    message(FATAL_ERROR "the package lacks the file ${file}")
  endif()
endforeach()

file(READ ${WORK}/MathParser.nuspec nuspec)
foreach(expected "<id>MathParser</id>" "<license type=\"expression\">MIT</license>" "<readme>README.md</readme>")
  string(FIND "${nuspec}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the package's metadata lacks ${expected}")
  endif()
endforeach()

# Only the platforms' native files, nothing beside them.
file(GLOB_RECURSE present RELATIVE ${WORK}/runtimes ${WORK}/runtimes/*)
foreach(file ${present})
  list(FIND natives ${file} known)
  if(known LESS 0)
    message(FATAL_ERROR "the package holds runtimes/${file}, which no platform loads")
  endif()
endforeach()

find_program(OBJDUMP NAMES x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump objdump)
foreach(file ${present})
  if(file MATCHES "^win-")
    execute_process(COMMAND ${CMAKE_COMMAND} -DDLL=${WORK}/runtimes/${file} -DOBJDUMP=${OBJDUMP} -DHEADER=${HEADER}
                            -P ${CHECK_DLL} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "runtimes/${file} fails its check")
    endif()
  endif()
endforeach()
string(REPLACE ";" ", " present "${present}")
message(STATUS "the package holds runtimes/: ${present}")
