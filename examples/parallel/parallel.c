/* A formula over a million rows on every core the process may use, from C. */
#include <mathparser_c.h>

#include <stdio.h>
#include <stdlib.h>

int main(void) {
    const char text[] = "A*X^2+B";
    mp_status status;
    mp_formula* formula = mp_parse(text, sizeof text - 1, &status);
    mp_compiled* compiled = mp_compile(formula, &status);
    if (!compiled)
        return 1;
    const size_t rows = 1000001;
    double* a = malloc(rows * sizeof(double));
    double* b = malloc(rows * sizeof(double));
    double* x = malloc(rows * sizeof(double));
    double* values = malloc(rows * sizeof(double));
    int* codes = malloc(rows * sizeof(int));
    if (!a || !b || !x || !values || !codes)
        return 1;
    for (size_t r = 0; r < rows; ++r) {
        a[r] = 2.0;
        b[r] = 1.0;
        x[r] = (double)r / (double)(rows - 1); /* X = 0 in row 0: a zero base, which fails */
    }
    /* The columns in the order of mp_name. */
    const double* columns[3];
    for (size_t i = 0; i < mp_name_count(formula); ++i) {
        size_t length;
        const char name = mp_name(formula, i, &length)[0];
        columns[i] = name == 'A' ? a : name == 'B' ? b : x;
    }
    /* 0 threads: as many as mp_usable_cores() says. */
    status = mp_compiled_evaluate_parallel(compiled, columns, 3, rows, values, codes, 0);
    size_t failed = 0;
    for (size_t r = 0; r < rows; ++r)
        failed += codes[r] == MP_EVALUATION_ERROR;
    printf("status %d on up to %u threads: %zu row failed; row 500000: %g\n", (int)status, mp_usable_cores(), failed,
           values[500000]);
    free(a), free(b), free(x), free(values), free(codes);
    mp_compiled_free(compiled);
    mp_free(formula);
    return status == MP_OK ? 0 : 1;
}
