/* A plain C program against the installed C interface. */
#include <mathparser_c.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    const char* text = "A*X^2+B";
    mp_status status = MP_OK;
    mp_formula* formula = mp_parse(text, strlen(text), &status);
    if (!formula || status != MP_OK) {
        fprintf(stderr, "mp_parse failed: %d\n", (int)status);
        return 1;
    }
    /* Entry i of the three arrays describes one slot: A=2, X=3, B=1, so the result is 2*3^2+1 =
       19. */
    const char* names[] = {"A", "X", "B"};
    const size_t lengths[] = {1, 1, 1};
    const double numbers[] = {2, 3, 1};
    double value = 0;
    status = mp_evaluate(formula, names, lengths, numbers, 3, &value);
    /* Freed before the result is checked, so both returns below leave nothing allocated; value is
       a local double and stays usable. */
    mp_free(formula);
    if (status != MP_OK || value != 19) {
        fprintf(stderr, "mp_evaluate gave %d, %g\n", (int)status, value);
        return 1;
    }
    printf("C interface: A*X^2+B = %g\n", value);
    return 0;
}
