#include <mathparser_c.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    const char* text = "A*X^2+B";
    mp_formula* formula = mp_parse(text, strlen(text), NULL);
    if (!formula)
        return 1;                          /* no formula, or out of memory */
    const char* names[] = {"A", "X", "B"};
    const size_t lengths[] = {1, 1, 1};
    const double numbers[] = {2, 3, 1};
    double value;
    mp_status status = mp_evaluate(formula, names, lengths, numbers, 3, &value);
    printf("%g\n", value);                 /* 19 */
    /* Only A and X given: B, which the call does not pass, reads 0. */
    status = mp_evaluate(formula, names, lengths, numbers, 2, &value);
    printf("%g\n", value);                 /* 18 */
    mp_free(formula);
    return status == MP_OK ? 0 : 1;
}
