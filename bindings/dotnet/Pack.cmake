# Packs MathParser.csproj as the NuGet package MathParser with the C library
# of every platform found: this build's, and those scripts/cross left in
# CROSS_DIR. Says which platforms are missing.
#   cmake -DDOTNET=... -DPROJECT=MathParser.csproj -DVERSION=x.y.z -DPACKAGE=.../MathParser.x.y.z.nupkg
#         -DWORK=... -DGENERATED=... -DNATIVE_RID=linux-x64 -DNATIVE=libmathparser_c.so -DCROSS_DIR=...
#         [-DREPOSITORY=url] -P Pack.cmake
set(rids linux-x64 linux-arm64 win-x64 win-x86)
set(property_linux-x64 NativeLinuxX64)
set(property_linux-arm64 NativeLinuxArm64)
set(property_win-x64 NativeWinX64)
set(property_win-x86 NativeWinX86)
# Where each cross build leaves its C library.
set(cross_linux-x64 "")
set(cross_linux-arm64 ${CROSS_DIR}/aarch64/bindings/c/libmathparser_c.so)
set(cross_win-x64 ${CROSS_DIR}/windows/bin/mathparser_c.dll)
set(cross_win-x86 ${CROSS_DIR}/windows-x86/bin/mathparser_c.dll)

set(properties "")
set(missing "")
foreach(rid ${rids})
  if(rid STREQUAL NATIVE_RID)
    set(file ${NATIVE})
  else()
    set(file ${cross_${rid}})
  endif()
  if(file AND EXISTS ${file})
    # The real file, not the link the build names it by, under the name the
    # platform's loader looks for.
    if(rid MATCHES "^win-")
      set(name mathparser_c.dll)
    else()
      set(name libmathparser_c.so)
    endif()
    file(REMOVE_RECURSE ${WORK}/native/${rid})
    file(MAKE_DIRECTORY ${WORK}/native/${rid})
    file(COPY_FILE ${file} ${WORK}/native/${rid}/${name} ONLY_IF_DIFFERENT)
    list(APPEND properties "-p:${property_${rid}}=${WORK}/native/${rid}/${name}")
  else()
    list(APPEND missing ${rid})
  endif()
endforeach()
if(missing)
  string(REPLACE ";" ", " missing "${missing}")
  message(STATUS "MathParser package: no C library for ${missing} (scripts/cross builds them)")
endif()

# The repository's address, where the project names one (project's HOMEPAGE_URL).
if(REPOSITORY)
  list(APPEND properties "-p:RepositoryUrl=${REPOSITORY}")
endif()

get_filename_component(feed ${PACKAGE} DIRECTORY)
file(REMOVE ${PACKAGE})
execute_process(
    COMMAND ${DOTNET} pack ${PROJECT} -c Release --nologo -v quiet -o ${feed} --artifacts-path ${WORK}
            -p:Version=${VERSION} -p:MathParserGenerated=${GENERATED} ${properties}
    RESULT_VARIABLE failed)
if(failed OR NOT EXISTS ${PACKAGE})
  message(FATAL_ERROR "dotnet pack failed")
endif()
