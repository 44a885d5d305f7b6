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
#define MATHPARSER_USING(Name) using MathParser::MathParser_##Name##Oper;
MATHPARSER_VISITOR_OPERATORS(MATHPARSER_USING)
#undef MATHPARSER_USING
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
// The tokens declared above are those of Tokens.h's list, with its codes (as
// numbers: the two are enumerations of their own). A row of the list that the
// grammar lacks names no token here; a token of the grammar's alone takes a
// code past the list's, and the grammar's highest code (its invalid token's,
// one past the last token when codes are given) would not be one past the list.
constexpr int firstTokenCode = 258; // after the error token and the invalid one
#define MATHPARSER_SAME_CODE(Name, Code)                                                                 \
    static_assert(int{Name} == MathParser::Name && Code >= firstTokenCode, "the grammar's token " #Name \
                                                                           " and the scanner's must agree");
MATHPARSER_TOKENS(MATHPARSER_SAME_CODE)
#undef MATHPARSER_SAME_CODE
#define MATHPARSER_COUNT(Name, Code) +1
static_assert(YYMAXUTOK == firstTokenCode + (0 MATHPARSER_TOKENS(MATHPARSER_COUNT)),
              "the grammar has a token that Tokens.h's list lacks");
#undef MATHPARSER_COUNT

int (mathparser_error)(const char*) { return 0; }
