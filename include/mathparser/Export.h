#ifndef MATHPARSER_EXPORT_H
#define MATHPARSER_EXPORT_H

// MATHPARSER_API marks what a shared build of the library exports; everything
// else stays hidden.
#if defined(_WIN32)
#  if defined(MATHPARSER_SHARED) && defined(MATHPARSER_BUILDING)
#    define MATHPARSER_API __declspec(dllexport)
#  elif defined(MATHPARSER_SHARED)
#    define MATHPARSER_API __declspec(dllimport)
#  else
#    define MATHPARSER_API
#  endif
#elif defined(__GNUC__)
#  define MATHPARSER_API __attribute__((visibility("default")))
#else
#  define MATHPARSER_API
#endif

#endif
