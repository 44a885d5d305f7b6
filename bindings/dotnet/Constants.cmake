# Writes the C interface's status codes and limits, read from mathparser_c.h,
# as C# constants: the facade's (Eval.Evaluator.Native) and, with FORMULA_OUT,
# the data class's (MathParser.Formula.Native).
#   cmake -DHEADER=mathparser_c.h -DOUT=Native.g.cs [-DFORMULA_OUT=FormulaNative.g.cs] -P Constants.cmake
# Files whose content is already right are left alone, so that builds that
# depend on them do not run again.
file(STRINGS ${HEADER} c_codes REGEX "^ *MP_[A-Z_]+ = [0-9]+")
set(constants "")
foreach(line ${c_codes})
  string(REGEX REPLACE "^ *MP_([A-Z_]+) = ([0-9]+).*" "\\1;\\2" pair "${line}")
  list(GET pair 0 c_name)
  list(GET pair 1 c_value)
  # MP_EVALUATION_ERROR becomes EvaluationError.
  string(TOLOWER ${c_name} lower)
  string(REPLACE "_" ";" words ${lower})
  set(cs_name "")
  foreach(word ${words})
    string(SUBSTRING ${word} 0 1 head)
    string(SUBSTRING ${word} 1 -1 tail)
    string(TOUPPER ${head} head)
    string(APPEND cs_name ${head}${tail})
  endforeach()
  string(APPEND constants "            public const int ${cs_name} = ${c_value};\n")
endforeach()
file(STRINGS ${HEADER} c_limit REGEX "^#define MP_MAX_TEXT_LENGTH")
string(REGEX REPLACE ".*\\(\\(size_t\\)([0-9]+)u\\).*" "\\1" max_text "${c_limit}")
string(APPEND constants "            public const int MaxTextLength = ${max_text};\n")
file(STRINGS ${HEADER} c_options REGEX "^#define MP_OPTION_[A-Z_]+ [0-9]+u")
foreach(line ${c_options})
  string(REGEX REPLACE "^#define MP_OPTION_([A-Z_]+) ([0-9]+)u.*" "\\1;\\2" pair "${line}")
  list(GET pair 0 c_name)
  list(GET pair 1 c_value)
  string(TOLOWER ${c_name} lower)
  string(REPLACE "_" ";" words ${lower})
  set(cs_name "Option")
  foreach(word ${words})
    string(SUBSTRING ${word} 0 1 head)
    string(SUBSTRING ${word} 1 -1 tail)
    string(TOUPPER ${head} head)
    string(APPEND cs_name ${head}${tail})
  endforeach()
  string(APPEND option_constants "            public const uint ${cs_name} = ${c_value};\n")
endforeach()

file(CONFIGURE OUTPUT ${OUT} CONTENT "// Made from mathparser_c.h by CMake; do not edit.
namespace Eval
{
    public partial class Evaluator
    {
        private static partial class Native
        {
${constants}        }
    }
}
")
if(FORMULA_OUT)
  file(CONFIGURE OUTPUT ${FORMULA_OUT} CONTENT "// Made from mathparser_c.h by CMake; do not edit.
namespace MathParser
{
    internal static partial class Native
    {
${constants}${option_constants}    }
}
")
endif()
