#ifndef MATHPARSER_MATHPARSER_H
#define MATHPARSER_MATHPARSER_H

// The whole public interface of the engine.

#include <mathparser/Catalogue.h>
#include <mathparser/Cores.h>
#include <mathparser/CompiledFormula.h>
#include <mathparser/Diagnostics.h>
#include <mathparser/ExpressionValue.h>
#include <mathparser/MathParserEvaluator.h>
#include <mathparser/MathParserNode.h>
#include <mathparser/MathParserValidator.h>
#include <mathparser/MathParserVisitor.h>
#include <mathparser/Parallel.h>
#include <mathparser/Printer.h>
#include <mathparser/Reader.h>
#include <mathparser/SlotMap.h>

#endif
