"""The Python module against the C++ tree walker, in tables."""

import math
import os
import pickle
import sys

import numpy as np
import pytest

import mathparser

NAN = float("nan")
INF = float("inf")


def same(a, b):
    """The same double bit for bit, -0.0 apart from 0.0; any NaN matches any NaN."""
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return np.float64(a).tobytes() == np.float64(b).tobytes()


@pytest.mark.parametrize(
    "text, offset, hint",
    [
        ("2*(A+", 5, "missing operand after '+'"),
        ("1 2", 2, "two operands side by side: the number 2 follows an operand with no operator between"),
        (")", 0, "unexpected ')': no '(' is open"),
        ("A*/B", 2, "missing operand after '*'"),
        ("x+1", 0, "'x': names are upper-case letters and digits, as X"),
        ("", 0, "there is no formula, only an empty text"),
        ("sqrt", 4, "missing operand after 'sqrt'"),
        ("exp(X)", 0, "'exp' is no function: the functions are sqrt ln tan cos sin"),
        ("x*2", 0, "'x': names are upper-case letters and digits, as X"),
        ("SIN(X)", 3, "'SIN' is a name: the functions are lower-case, as sin"),
        ("1+\u00e9", 2, "unknown character '\u00e9'"),
    ],
)
def test_texts_that_are_no_formula(text, offset, hint):
    with pytest.raises(mathparser.NotAFormula) as caught:
        mathparser.Formula(text)
    assert isinstance(caught.value, ValueError)
    assert caught.value.offset == offset
    assert caught.value.hint == hint
    first, caret = str(caught.value).split("\n")
    assert first == "not a formula: " + text
    assert caret == " " * (len("not a formula: ") + offset) + "^ " + hint


def test_a_zero_byte_is_no_end_of_the_text():
    with pytest.raises(mathparser.NotAFormula) as caught:
        mathparser.Formula("X\x00+Y")
    assert caught.value.offset == 1
    assert caught.value.hint == "unknown character '\\x00'"
    assert str(caught.value).split("\n")[0] == "not a formula: X\\x00+Y"


def test_the_caret_counts_control_bytes_as_shown():
    with pytest.raises(mathparser.NotAFormula) as caught:
        mathparser.Formula("\t1 2")
    first, caret = str(caught.value).split("\n")
    assert first == "not a formula: \\x091 2"
    assert caret.index("^") == len("not a formula: \\x091 ")


TEXTS = [
    "A*X^2+B",
    "A/B-X",
    "sqrt(A^2+B^2)",
    "ln(A)*sin X-cos(B)/tan(X)",
    "-A^B^X",
    "(A-B)/(X-A)+0.5E-3",
    "2^X/A",
]
NUMBERS = [0.0, -0.0, 1.0, -1.5, 2.0, 1e-310, NAN, INF, -INF, 3.25, 0.1]


@pytest.mark.parametrize("correctly_rounded", [False, True])
@pytest.mark.parametrize("zero_base", [False, True])
@pytest.mark.parametrize("text", TEXTS)
def test_values_are_the_tree_walkers(text, zero_base, correctly_rounded):
    rng = np.random.default_rng(20261224)
    formula = mathparser.Formula(text, zero_base=zero_base, correctly_rounded=correctly_rounded)
    assert formula.correctly_rounded == correctly_rounded
    rows = 257
    columns = {name: rng.choice(NUMBERS, size=rows) for name in formula.names}
    values, failed = formula.evaluate(columns, errors="mask")
    for r in range(rows):
        row = {name: float(column[r]) for name, column in columns.items()}
        expected, expected_failed = mathparser._mathparser._walk(
            text, row, zero_base=zero_base, correctly_rounded=correctly_rounded
        )
        assert failed[r] == expected_failed, (text, row)
        if not expected_failed:
            assert same(values[r], expected), (text, row, values[r], expected)
            assert same(formula(**row), expected)


@pytest.mark.parametrize(
    "errors, check",
    [
        ("nan", lambda v: math.isnan(v[1]) and v[0] == 1.0 and v[2] == 0.5),
        ("mask", lambda v: list(v[1]) == [False, True, False] and v[0][2] == 0.5),
    ],
)
def test_errors_modes(errors, check):
    assert check(mathparser.Formula("1/X").evaluate({"X": np.array([1.0, -0.0, 2.0])}, errors=errors))


def test_errors_raise_names_the_first_failed_row():
    with pytest.raises(mathparser.EvaluationError) as caught:
        mathparser.Formula("X^A").evaluate({"X": [1.0, 2.0, 0.0, 0.0], "A": 2})
    assert isinstance(caught.value, ArithmeticError)
    assert str(caught.value) == "Evaluation error in row 2: zero base in X^A with A=2, X=0"
    assert caught.value.row == 2
    with pytest.raises(mathparser.EvaluationError) as caught:
        mathparser.Formula("1+A/(X-1)")(A=1, X=1)
    assert str(caught.value) == "Evaluation error: division by zero in A/(X-1) with A=1, X=1"


def test_errors_name_the_rows_index_label():
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"X": [2.0, 1.0, 1.0]}, index=[10, 999, 1000])
    with pytest.raises(mathparser.EvaluationError) as caught:
        mathparser.Formula("1/(X-1)").evaluate(frame)
    assert str(caught.value) == "Evaluation error in row 999: division by zero in 1/(X-1) with X=1"
    assert caught.value.row == 999
    frame.index = ["a", "b", "c"]
    with pytest.raises(mathparser.EvaluationError, match=r"^Evaluation error in row 'b': division by zero"):
        mathparser.Formula("1/(X-1)").evaluate(frame)


def test_dask_errors_name_the_frames_row():
    pandas = pytest.importorskip("pandas")
    dd = pytest.importorskip("dask.dataframe")
    import mathparser.dask

    frame = pandas.DataFrame({"X": np.where(np.arange(2000) == 999, 1.0, 3.0)})
    result = mathparser.dask.evaluate(dd.from_pandas(frame, npartitions=4), "1/(X-1)")
    with pytest.raises(mathparser.EvaluationError) as caught:
        result.compute(scheduler="synchronous")
    assert str(caught.value) == "Evaluation error in row 999: division by zero in 1/(X-1) with X=1"


@pytest.mark.parametrize(
    "text, numbers, expected",
    [
        ("0^2", {}, 0.0),
        ("sqrt(A^2+B^2)", {"A": 0.0, "B": 3.0}, 3.0),
        ("X^3", {"X": -0.0}, -0.0),
        ("X^0.5", {"X": 0.0}, 0.0),
        ("P*Q*(1-D^2)", {"P": 2.0, "Q": 3.0, "D": 0.0}, 6.0),
        ("0^-1", {}, "Evaluation error: zero base in 0^-1"),
        ("X^Y", {"X": 0.0, "Y": 0.0}, "Evaluation error: zero base in X^Y with X=0, Y=0"),
        ("X^Y", {"X": 0.0, "Y": NAN}, "Evaluation error: zero base in X^Y with X=0, Y=nan"),
        ("X^2/X", {"X": 0.0}, "Evaluation error: division by zero in (X^2)/X with X=0"),
    ],
)
def test_zero_base_in_both_call_forms(text, numbers, expected):
    formula = mathparser.Formula(text, zero_base=True)
    assert formula.zero_base
    columns = {name: np.array([value, value, value]) for name, value in numbers.items()}
    if isinstance(expected, str):
        with pytest.raises(mathparser.EvaluationError) as caught:
            formula(**numbers)
        assert str(caught.value) == expected
        with pytest.raises(mathparser.EvaluationError) as caught:
            formula.evaluate(columns)
        assert str(caught.value) == expected.replace("error:", "error in row 0:")
    else:
        assert same(formula(**numbers), expected)
        assert all(same(v, expected) for v in formula.evaluate(columns))
        # Without the choice the zero base fails.
        with pytest.raises(mathparser.EvaluationError, match="zero base"):
            mathparser.Formula(text)(**numbers)


def test_zero_base_is_kept_by_pickling():
    formula = mathparser.Formula("sqrt(A^2+B^2)", zero_base=True)
    assert repr(formula) == "mathparser.Formula('sqrt(A^2+B^2)', zero_base=True)"
    again = pickle.loads(pickle.dumps(formula))
    assert again.zero_base and again(A=0, B=3) == 3.0
    assert not mathparser.Formula("A").zero_base


def test_the_functions_by_default_and_by_choice():
    # The C library's, as Python's math computes, but in Windows builds.
    default = mathparser.Formula("sin(X)")
    assert default.correctly_rounded == (sys.platform == "win32")
    if not default.correctly_rounded:
        assert default(X=1e22) == math.sin(1e22)
        assert default.evaluate({"X": np.array([0.5, 1e300])}).tolist() == [math.sin(0.5), math.sin(1e300)]
    assert mathparser.Formula("sin(X)", correctly_rounded=True).correctly_rounded
    assert not mathparser.Formula("sin(X)", correctly_rounded=False).correctly_rounded
    with pytest.raises(TypeError):
        mathparser.Formula("X", True)  # keyword only


@pytest.mark.parametrize(
    "zero_base, correctly_rounded, shown",
    [
        (False, False, "mathparser.Formula('X^Y')"),
        (True, False, "mathparser.Formula('X^Y', zero_base=True)"),
        (False, True, "mathparser.Formula('X^Y', correctly_rounded=True)"),
        (True, True, "mathparser.Formula('X^Y', zero_base=True, correctly_rounded=True)"),
    ],
)
def test_the_rules_are_kept_by_pickling_and_shown(zero_base, correctly_rounded, shown):
    formula = mathparser.Formula("X^Y", zero_base=zero_base, correctly_rounded=correctly_rounded)
    if sys.platform == "win32" and not correctly_rounded:
        shown = shown[:-1] + ", correctly_rounded=False)"  # the functions are said where not the default
    assert repr(formula) == shown
    again = pickle.loads(pickle.dumps(formula))
    assert (again.zero_base, again.correctly_rounded) == (zero_base, correctly_rounded)
    assert eval(repr(formula)).correctly_rounded == correctly_rounded
    # A state from before the functions were chosen keeps the build's default.
    old = mathparser.Formula.__new__(mathparser.Formula)
    old.__setstate__(("X^Y", zero_base))
    assert (old.zero_base, old.correctly_rounded) == (zero_base, mathparser.Formula("X").correctly_rounded)


def test_correctly_rounded_through_dask():
    pandas = pytest.importorskip("pandas")
    dd = pytest.importorskip("dask.dataframe")
    import mathparser.dask

    text = "sin(X)+X^Y"
    frame = pandas.DataFrame({"X": [0.5, 1e22, 3.0], "Y": [2.0, 0.5, 10.0]})
    ddf = dd.from_pandas(frame, npartitions=2)
    for correctly_rounded in (False, True):
        formula = mathparser.Formula(text, correctly_rounded=correctly_rounded)
        expected = list(formula.evaluate(frame))
        for given in (formula, text):
            got = mathparser.dask.evaluate(ddf, given, correctly_rounded=correctly_rounded)
            assert list(got.compute(scheduler="sync")) == expected
        assert list(mathparser.dask.evaluate(ddf, formula).compute(scheduler="sync")) == expected
        with pytest.raises(ValueError, match="correctly_rounded"):
            mathparser.dask.evaluate(ddf, formula, correctly_rounded=not correctly_rounded)


def test_zero_base_through_dask():
    pandas = pytest.importorskip("pandas")
    dd = pytest.importorskip("dask.dataframe")
    import mathparser.dask

    formula = mathparser.Formula("sqrt(A^2+B^2)", zero_base=True)

    frame = pandas.DataFrame({"A": [0.0, 3.0, 0.0], "B": [3.0, 4.0, 0.0]})
    ddf = dd.from_pandas(frame, npartitions=2)
    for given in (formula, "sqrt(A^2+B^2)"):
        got = mathparser.dask.evaluate(ddf, given, zero_base=True).compute(scheduler="sync")
        assert list(got) == [3.0, 5.0, 0.0]
    assert list(mathparser.dask.evaluate(ddf, formula).compute(scheduler="sync")) == [3.0, 5.0, 0.0]
    with pytest.raises(ValueError, match="zero_base"):
        mathparser.dask.evaluate(ddf, formula, zero_base=False)
    with pytest.raises(mathparser.EvaluationError):
        mathparser.dask.evaluate(ddf, "sqrt(A^2+B^2)").compute(scheduler="sync")


@pytest.mark.parametrize(
    "column",
    [
        np.array([1, 2, 3], dtype=np.int8),
        np.array([1, 2, 3], dtype=np.uint64),
        np.array([1, 2, 3], dtype=np.float16),
        np.array([1, 2, 3], dtype=np.int32),
        np.array([1, 2, 3], dtype=np.int64),
        np.array([1, 2, 3], dtype=np.float32),
        np.array([1.0, 9.0, 2.0, 9.0, 3.0])[::2],  # not contiguous
        [1, 2, 3],
    ],
)
def test_any_numeric_column_is_taken_as_float64(column):
    values = mathparser.Formula("X*A+1").evaluate({"X": column, "A": 2})
    assert values.dtype == np.float64
    assert list(values) == [3.0, 5.0, 7.0]


@pytest.mark.parametrize(
    "column", [np.array([True, False]), np.array([1, 0.0], dtype=object), pytest.param([True, 0], id="list")]
)
def test_bools_and_objects_that_are_numbers(column):
    assert list(mathparser.Formula("X+1").evaluate({"X": column})) == [2.0, 1.0]


@pytest.mark.parametrize(
    "column, dtype",
    [
        (np.array([1 + 2j, 3]), "complex128"),
        (np.array(["2020-01-01"], dtype="datetime64[D]"), "datetime64[D]"),
        (np.array([5], dtype="timedelta64[ns]"), "timedelta64[ns]"),
        (np.array(["1.5"]), "<U3"),
        (np.array([None, 1.0]), "object, which is no number: row 0 holds None"),
        ([1.0, None], "object, which is no number: row 1 holds None"),
        (np.array([1.0, "1.5"], dtype=object), "object, which is no number: row 1 holds '1.5'"),
        (np.array([1.0], dtype=np.longdouble), str(np.dtype(np.longdouble))),
        (1 + 2j, "complex128"),
        (np.complex64(1), "complex64"),
    ],
)
def test_what_is_no_number_is_refused(column, dtype):
    with pytest.raises(TypeError) as caught:
        mathparser.Formula("X+1").evaluate({"X": column})
    assert str(caught.value).startswith("X has dtype " + dtype)
    assert "which is no number" in str(caught.value)


def test_a_refused_pandas_column_is_named_by_its_column():
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"when": pandas.to_datetime(["2020-01-01"]), "note": ["1.5"]})
    with pytest.raises(TypeError, match=r"^column 'when' \(for W\) has dtype datetime64\[ns\]"):
        mathparser.Formula("W+1").evaluate(frame, bind={"W": "when"})
    with pytest.raises(TypeError, match=r"^column 'note' \(for N\) has dtype object, which is no number: row 0"):
        mathparser.Formula("N+1").evaluate(frame, bind={"N": "note"})


@pytest.mark.parametrize(
    "errors, expected",
    [
        ("nan", lambda v: v[0] == 1.0 and math.isnan(v[1]) and v[2] == 0.5),
        ("mask", lambda v: list(v[1]) == [False, True, False] and v[0][0] == 1.0 and v[0][2] == 0.5),
    ],
)
@pytest.mark.parametrize("dtype", ["Float64", "Int64"])
def test_pandas_missing_values_fail_their_row(errors, expected, dtype):
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"X": pandas.array([2, None, 3], dtype=dtype)}, index=[5, 6, 7])
    got = mathparser.Formula("1/(X-1)").evaluate(frame, errors=errors)
    assert expected(tuple(map(np.asarray, got)) if errors == "mask" else np.asarray(got))
    with pytest.raises(mathparser.EvaluationError) as caught:
        mathparser.Formula("1/(X-1)").evaluate(frame)
    assert str(caught.value) == "Evaluation error in row 6: X is missing (pd.NA)"


@pytest.mark.parametrize(
    "options, error, message",
    [
        ({"threads": -1}, ValueError, "threads must be from 1 to 1024, not -1"),
        ({"threads": 0}, ValueError, "threads must be from 1 to 1024, not 0"),
        ({"threads": 10**30}, ValueError, "threads must be from 1 to 1024, not " + str(10**30)),
        ({"threads": 2.5}, TypeError, "threads must be an int or None, not float"),
        ({"threads": "4"}, TypeError, "threads must be an int or None, not str"),
        ({"zero": "yes"}, TypeError, "zero must be True or False, not str"),
        ({"errors": 1}, TypeError, 'errors must be "raise", "nan" or "mask", not int'),
        ({"errors": "ignore"}, ValueError, 'errors must be "raise", "nan" or "mask", not "ignore"'),
        ({"bind": 3}, TypeError, "bind must be a dict from name to column or a function from column to name, not int"),
    ],
)
def test_bad_options_say_which(options, error, message):
    with pytest.raises(error) as caught:
        mathparser.Formula("X+1").evaluate({"X": [1.0]}, **options)
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "numbers, error, message",
    [
        ({"X": "3"}, TypeError, "X must be a number (bool, int or float), not str"),
        ({"X": None}, TypeError, "X must be a number (bool, int or float), not NoneType"),
        ({"X": 1 + 2j}, TypeError, "X must be a number (bool, int or float), not complex"),
        ({"X": np.array([1.0, 2.0])}, TypeError,
         "X is an array: a call takes one number per name; evaluate computes over arrays"),
        ({"X": [1.0, 2.0]}, TypeError,
         "X is a sequence: a call takes one number per name; evaluate computes over arrays"),
        ({"X": np.complex128(1)}, TypeError, "X has dtype complex128, which is no number: "
         "bool, integer and float16/32/64 are taken"),
        ({"X": 1, "zero": "yes"}, TypeError, "zero must be True or False, not str"),
        ({}, KeyError, "'no number for X; give X=..., or zero=True for 0'"),
    ],
)
def test_bad_numbers_of_a_call_say_which(numbers, error, message):
    with pytest.raises(error) as caught:
        mathparser.Formula("X+1")(**numbers)
    assert str(caught.value) == message


@pytest.mark.parametrize("number, expected", [(True, 2.0), (np.float32(0.5), 1.5), (np.int64(2), 3.0), (10**30, 1e30)])
def test_numbers_of_a_call(number, expected):
    assert mathparser.Formula("X+1")(X=number) == expected


@pytest.mark.parametrize(
    "bind, message",
    [
        (None, "no column for X; the columns are 'x', 'price'; names are upper-case: "
               "bind={\"X\": 'x'} or bind=str.upper reads column 'x' as X"),
        ({"X": "prize"}, "no column 'prize' for X (bind); the columns are 'x', 'price'; names are upper-case: "
                         "bind={\"X\": 'x'} or bind=str.upper reads column 'x' as X"),
        ({"X": "price"}, "no column for Q; the columns are 'x', 'price'"),
    ],
)
def test_a_missing_column_says_which_and_which_there_are(bind, message):
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"x": [1.0], "price": [2.0]})
    with pytest.raises(KeyError) as caught:
        mathparser.Formula("X+Q").evaluate(frame, bind=bind)
    assert caught.value.args[0] == message


def test_bind_as_a_function_of_the_column_name():
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"a": [1.0, 2.0], "x": [3.0, 4.0], "other": ["text", "here"]})
    assert list(mathparser.Formula("A*X").evaluate(frame, bind=str.upper)) == [3.0, 8.0]
    names = {"a": "A", "x": "X"}
    assert list(mathparser.Formula("A*X").evaluate(frame, bind=names.get)) == [3.0, 8.0]
    with pytest.raises(ValueError, match="bind gives X two columns: 'x' and 'X'"):
        mathparser.Formula("X").evaluate(pandas.DataFrame({"x": [1.0], "X": [2.0]}), bind=str.upper)


@pytest.mark.parametrize("shift", [-1024, -3, -1, 1, 3, 1024])
@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("errors", ["raise", "nan"])
def test_out_overlapping_an_input_gets_right_values(shift, threads, errors):
    rows, margin = 200_000, 2048
    memory = np.arange(rows + 2 * margin, dtype=np.float64) / 4.0 - 3.0
    if errors == "nan":
        memory[::7] = 0.0
    x = memory[margin : margin + rows]
    formula = mathparser.Formula("1/X+X^2")
    expected = formula.evaluate({"X": x.copy()}, errors=errors, threads=1)
    out = memory[margin + shift : margin + shift + rows]
    formula.evaluate({"X": x}, errors=errors, threads=threads, out=out)
    assert out.tobytes() == expected.tobytes()


@pytest.mark.parametrize("aliased", [True, False])
def test_out_is_untouched_when_the_call_raises(aliased):
    x = np.array([3.0, 2.0, 1.0, 5.0])
    out = x if aliased else np.full(4, 7.0)
    before = out.copy()
    with pytest.raises(mathparser.EvaluationError, match="in row 2:"):
        mathparser.Formula("1/(X-1)").evaluate({"X": x}, out=out)
    assert out.tobytes() == before.tobytes()


@pytest.mark.parametrize(
    "data, error",
    [
        ({"X": [1.0, 2.0], "A": [1.0, 2.0, 3.0]}, ValueError),
        ({"X": [1.0, 2.0]}, KeyError),
        ({"X": [[1.0], [2.0]], "A": 1}, ValueError),
    ],
)
def test_bad_inputs(data, error):
    with pytest.raises(error):
        mathparser.Formula("X*A").evaluate(data)


def test_missing_names_read_zero_when_asked():
    formula = mathparser.Formula("X*A+B")
    assert list(formula.evaluate({"X": [1.0, 2.0]}, zero=True)) == [0.0, 0.0]
    assert formula(X=1, B=4, zero=True) == 4.0
    with pytest.raises(KeyError, match="A"):
        formula(X=1, B=4)


def test_names_text_and_pickling():
    formula = mathparser.Formula("A*X^2+B")
    assert formula.names == ("X", "B", "A")
    assert formula.text == "A*X^2+B"
    again = pickle.loads(pickle.dumps(formula))
    assert again.names == formula.names and again(A=2, X=3, B=1) == 19.0


def test_out_receives_the_values():
    out = np.empty(4)
    result = mathparser.Formula("X+1").evaluate({"X": np.arange(4.0)}, out=out)
    assert list(out) == [1.0, 2.0, 3.0, 4.0]
    assert np.shares_memory(result, out)
    with pytest.raises(ValueError):
        mathparser.Formula("X+1").evaluate({"X": np.arange(4.0)}, out=np.empty(3))


@pytest.mark.parametrize("threads", [1, 4])
def test_in_place_and_broadcast_over_many_chunks(threads):
    rows = 100_003  # chunks of 32,768 and a short last one
    b = np.where(np.arange(rows) % 7 == 3, 0.0, np.arange(rows) / 8.0 - 2.0)
    formula = mathparser.Formula("A/B+cos(X)")
    expected, failed = formula.evaluate({"A": 1.5, "B": b, "X": 0.25}, errors="mask", threads=threads)
    assert np.array_equal(failed, b == 0.0)
    for r in [0, 3, 32767, 32768, 65539, rows - 1]:
        value, row_failed = mathparser._mathparser._walk("A/B+cos(X)", {"A": 1.5, "B": b[r], "X": 0.25})
        assert row_failed == failed[r] and same(value, expected[r]), r
    # Over the column whose zeros fail rows: those rows still read their own numbers.
    in_place = b.copy()
    formula.evaluate({"A": 1.5, "B": in_place, "X": 0.25}, errors="mask", threads=threads, out=in_place)
    assert in_place.tobytes() == expected.tobytes()


def test_threads_give_the_same_values():
    rng = np.random.default_rng(7)
    rows = 300_000
    data = {"A": rng.normal(size=rows), "B": rng.choice([0.0, 1.0, 2.5], size=rows), "X": rng.normal(size=rows)}
    formula = mathparser.Formula("A/B+sin(X)^2-X^B")
    one, failed_one = formula.evaluate(data, errors="mask", threads=1)
    many, failed_many = formula.evaluate(data, errors="mask", threads=8)
    assert np.array_equal(failed_one, failed_many)
    assert one.tobytes() == many.tobytes()


def test_a_pandas_frame_with_bind():
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"price": [1.0, 2.0, 4.0], "unit cost": [0.5, 0.0, 1.0]}, index=[10, 20, 30])
    formula = mathparser.Formula("(P-C)/C")
    values = formula.evaluate(frame, bind={"P": "price", "C": "unit cost"}, errors="nan")
    assert isinstance(values, pandas.Series)
    assert list(values.index) == [10, 20, 30]
    assert values[10] == 1.0 and math.isnan(values[20]) and values[30] == 3.0
    values, failed = formula.evaluate(frame, bind={"P": "price", "C": "unit cost"}, errors="mask")
    assert list(failed) == [False, True, False]


def test_dask_on_a_local_cluster_of_two_processes():
    pandas = pytest.importorskip("pandas")
    dd = pytest.importorskip("dask.dataframe")
    distributed = pytest.importorskip("distributed")
    import mathparser.dask

    rng = np.random.default_rng(3)
    frame = pandas.DataFrame({"A": rng.normal(size=20_000), "X": rng.choice([0.0, 1.0, -2.0], size=20_000)})
    expected = mathparser.Formula("A/X+X^2").evaluate(frame, errors="nan")
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None
    ) as cluster, distributed.Client(cluster, timeout=60) as client:
        result = mathparser.dask.evaluate(dd.from_pandas(frame, npartitions=4), "A/X+X^2", errors="nan")
        got = client.compute(result).result(timeout=120)
    assert got.index.equals(expected.index)
    assert got.to_numpy().tobytes() == expected.to_numpy().tobytes()


def test_the_readme_example_runs_as_written():
    pytest.importorskip("pandas")
    readme = open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md"), encoding="utf-8").read()
    python = readme.split("## Python", 1)[1].split("```python\n", 1)[1].split("```", 1)[0]
    scope = {}
    exec(compile(python, "README.md", "exec"), scope)
    assert list(scope["f"].evaluate({"A": 2, "X": np.arange(1.0, 5.0), "B": np.ones(4)})) == [3.0, 9.0, 19.0, 33.0]
