"""evaluate over the library's parallel batch: Series indexes, integers float64
cannot hold, the zero-base hint, and outputs over the columns."""

import numpy as np
import pytest

import mathparser


def test_a_dict_of_series_gives_a_series_with_their_index():
    pandas = pytest.importorskip("pandas")
    price = pandas.Series([1.0, 2.0, 0.0], index=["a", "b", "c"])
    values = mathparser.Formula("A+1").evaluate({"A": price})
    assert isinstance(values, pandas.Series)
    assert list(values.index) == ["a", "b", "c"] and list(values) == [2.0, 3.0, 1.0]
    # With an array and a scalar beside it, and under "mask".
    values, failed = mathparser.Formula("B/A").evaluate({"A": price, "B": np.ones(3)}, errors="mask")
    assert list(failed.index) == ["a", "b", "c"] and list(failed) == [False, False, True]
    assert values["a"] == 1.0
    with pytest.raises(mathparser.EvaluationError) as caught:
        mathparser.Formula("1/A").evaluate({"A": price})
    assert caught.value.row == 2  # a dict's rows are told by position


def test_series_whose_indexes_differ_are_refused():
    pandas = pytest.importorskip("pandas")
    a = pandas.Series([1.0, 2.0], index=[0, 1])
    b = pandas.Series([1.0, 2.0], index=[1, 0])
    with pytest.raises(ValueError) as caught:
        mathparser.Formula("A+B").evaluate({"A": a, "B": b})
    assert str(caught.value).startswith("the Series have different indexes: ")
    assert "align them first" in str(caught.value)
    same = mathparser.Formula("A+B").evaluate({"A": a, "B": b.sort_index()})
    assert list(same) == [3.0, 3.0] and list(same.index) == [0, 1]


@pytest.mark.parametrize("zero_base, hint", [
    (False, "Formula(..., zero_base=True) computes 0^y for y > 0"),
    (True, "an exponent not above 0 fails with zero_base=True too"),
])
def test_a_zero_base_names_zero_base(zero_base, hint):
    formula = mathparser.Formula("X^Y", zero_base=zero_base)
    for call in (lambda: formula(X=0, Y=-1), lambda: formula.evaluate({"X": [1.0, 0.0], "Y": -1.0})):
        with pytest.raises(mathparser.EvaluationError) as caught:
            call()
        assert caught.value.hint == hint
        assert hint in getattr(caught.value, "__notes__", [hint])  # a note where Python has them (3.11)
    with pytest.raises(mathparser.EvaluationError) as caught:
        mathparser.Formula("1/X")(X=0)
    assert caught.value.hint is None


@pytest.mark.parametrize(
    "column, row, held",
    [
        (np.array([1, 2**53 + 1], dtype=np.int64), 1, "9007199254740993"),
        (np.array([2**64 - 1], dtype=np.uint64), 0, "18446744073709551615"),
        (np.array([-(2**63) + 1], dtype=np.int64), 0, "-9223372036854775807"),
        ([3, 2**53 + 1], 1, "9007199254740993"),
        (np.array([1.5, 2**70 + 1], dtype=object), 1, str(2**70 + 1)),
        (np.array([2**2000], dtype=object), 0, str(2**2000)[:40]),
    ],
)
def test_integers_float64_cannot_hold_are_refused(column, row, held):
    with pytest.raises(TypeError) as caught:
        mathparser.Formula("X+1").evaluate({"X": column})
    assert str(caught.value).startswith(f"X has integers float64 cannot hold: row {row} holds {held}, which would read ")


def test_pandas_integers_float64_cannot_hold_are_refused_by_column():
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"n": pandas.array([1, None, 2**53 + 1], dtype="Int64")})
    with pytest.raises(TypeError, match=r"^column 'n' \(for N\) has integers float64 cannot hold: row 2 holds "):
        mathparser.Formula("N+1").evaluate(frame, bind={"N": "n"})


@pytest.mark.parametrize(
    "column",
    [
        np.array([2**60, -(2**63), 2**53], dtype=np.int64),
        np.array([2**63, 2**64 - 2**11], dtype=np.uint64),
        np.array([2**70, -(2**80)], dtype=object),
    ],
)
def test_integers_float64_holds_are_taken(column):
    values = mathparser.Formula("X").evaluate({"X": column})
    assert list(values) == [float(v) for v in column]


@pytest.mark.parametrize("shift", [-3, -1, 0, 1, 3, 40_000])
def test_out_over_a_column_at_any_shift(shift):
    rows, margin = 100_003, 50_000
    memory = np.arange(rows + 2 * margin, dtype=np.float64) % 97 - 3
    x = memory[margin : margin + rows]
    expected = mathparser.Formula("1/X+X^2").evaluate({"X": x.copy()}, errors="nan")
    for threads in (1, 4, 16):
        column = memory.copy()
        x = column[margin : margin + rows]
        out = column[margin + shift : margin + shift + rows]
        got = mathparser.Formula("1/X+X^2").evaluate({"X": x}, errors="nan", out=out, threads=threads)
        assert got is out or np.shares_memory(got, out)
        assert out.tobytes() == expected.tobytes(), (shift, threads)


def test_every_thread_count_gives_the_same_bits():
    rng = np.random.default_rng(11)
    rows = 70_001  # three blocks, the last of one row... and then some
    data = {"A": rng.normal(size=rows), "B": rng.choice([0.0, 2.0], size=rows), "C": 0.5}
    formula = mathparser.Formula("A/B+C^A")
    one, failed_one = formula.evaluate(data, errors="mask", threads=1)
    for threads in (2, 3, 7, 16):
        many, failed_many = formula.evaluate(data, errors="mask", threads=threads)
        assert np.array_equal(failed_one, failed_many) and one.tobytes() == many.tobytes(), threads
