%code top {
#include <mathparser/Reader.h>
}

%code requires {
#define MATHPARSER_STYPE MathParser::ValueRecord
#define MATHPARSER_STYPE_IS_DECLARED 1
#define MATHPARSER_STYPE_IS_TRIVIAL 1
}

%code {
#include <mathparser/MathParserNode.h>
#include "reader/ReaderInternal.h"

using MathParser::MathParserNode;
using MathParser::MathParser_Const;
using MathParser::MathParser_Slot;
using MathParser::MathParser_NegOper;
using MathParser::MathParser_SumOper;
using MathParser::MathParser_SubOper;
using MathParser::MathParser_MulOper;
using MathParser::MathParser_DivOper;
using MathParser::MathParser_PowerOper;
using MathParser::MathParser_SqrtOper;
using MathParser::MathParser_LnOper;
using MathParser::MathParser_TanOper;
using MathParser::MathParser_CosOper;
using MathParser::MathParser_SinOper;
using MathParser::detail::build;

// Grown stacks come from the parser's allocation routine.
#define YYMALLOC(size) MathParser::detail::parserAllocate(size)
#define YYFREE std::free

// The error routine takes the message alone: the result variable is none of its business.
#define mathparser_error(result, message) (mathparser_error)(message)
}

%define api.prefix {mathparser_}
%parse-param {void* result}
%expect 0

%token <text> SLOT 258
%token <number> NUMBER 259
%token INVALID 260 SQRT 261 LN 262 TAN 263 COS 264 SIN 265
%type <node> expr primary
%destructor { delete $$; } <node>

/* Binary operators, lowest binding first; all group from the left, "^" too.
   Unary minus and the functions take a primary and need no precedence. */
%left '+' '-'
%left '*' '/'
%left '^'

%%

input   : expr                  { *static_cast<MathParserNode**>(result) = $1; }
        ;

expr    : primary               { $$ = $1; }
        | '-' primary           { $$ = build<MathParser_NegOper>($2); if (!$$) YYNOMEM; }
        | expr '+' expr         { $$ = build<MathParser_SumOper>($1, $3); if (!$$) YYNOMEM; }
        | expr '-' expr         { $$ = build<MathParser_SubOper>($1, $3); if (!$$) YYNOMEM; }
        | expr '/' expr         { $$ = build<MathParser_DivOper>($1, $3); if (!$$) YYNOMEM; }
        | expr '*' expr         { $$ = build<MathParser_MulOper>($1, $3); if (!$$) YYNOMEM; }
        | expr '^' expr         { $$ = build<MathParser_PowerOper>($1, $3); if (!$$) YYNOMEM; }
        | SQRT primary          { $$ = build<MathParser_SqrtOper>($2); if (!$$) YYNOMEM; }
        | LN primary            { $$ = build<MathParser_LnOper>($2); if (!$$) YYNOMEM; }
        | TAN primary           { $$ = build<MathParser_TanOper>($2); if (!$$) YYNOMEM; }
        | COS primary           { $$ = build<MathParser_CosOper>($2); if (!$$) YYNOMEM; }
        | SIN primary           { $$ = build<MathParser_SinOper>($2); if (!$$) YYNOMEM; }
        ;

primary : NUMBER                { $$ = build<MathParser_Const>($1); if (!$$) YYNOMEM; }
        | SLOT                  { $$ = build<MathParser_Slot>(static_cast<const char*>($1)); if (!$$) YYNOMEM; }
        | '(' expr ')'          { $$ = $2; }
        ;

%%

// ORDER TOKEN CODES
// (As numbers: the two are enumerations of their own.)
static_assert(int{SLOT} == MathParser::SLOT && int{NUMBER} == MathParser::NUMBER &&
              int{INVALID} == MathParser::INVALID && int{SQRT} == MathParser::SQRT && int{LN} == MathParser::LN &&
              int{TAN} == MathParser::TAN && int{COS} == MathParser::COS && int{SIN} == MathParser::SIN,
              "the grammar's token codes and the scanner's must agree");

int (mathparser_error)(const char*) { return 0; }
