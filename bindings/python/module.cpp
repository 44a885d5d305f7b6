// The Python module: formulas over numbers, NumPy arrays and pandas columns.
#include <mathparser/MathParser.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace py = pybind11;
using namespace MathParser;

namespace {

// The reader is process-wide and not re-entrant.
std::mutex readerMutex;

py::object notAFormulaType, evaluationErrorType;

// The text, a caret under where it stops being a formula and what is wrong
// there, as the command-line tool shows them.
[[noreturn]] void raiseNotAFormula(const std::string& text) {
    // The engine reads up to the first zero byte, so a text holding one is
    // refused there rather than read in part.
    const std::size_t zeroByte = text.find('\0');
    std::size_t offset;
    std::string hint;
    if (zeroByte != std::string::npos) {
        offset = zeroByte;
        hint = "unknown character '" + visibleText(std::string(1, '\0')) + "'";
    } else {
        SyntaxError syntax;
        {
            const std::lock_guard<std::mutex> lock(readerMutex);
            syntax = describeSyntaxError(text.c_str());
        }
        offset = syntax.offset < 0 ? text.size() : static_cast<std::size_t>(syntax.offset);
        hint = visibleText(explainSyntaxError(text, syntax));
    }
    const std::string prefix = "not a formula: ";
    const std::string marker(prefix.size() + caretColumn(text, offset), ' ');
    py::object error = notAFormulaType(prefix + visibleText(text) + "\n" + marker + "^ " + hint);
    error.attr("offset") = offset;
    error.attr("hint") = hint;
    PyErr_SetObject(notAFormulaType.ptr(), error.ptr());
    throw py::error_already_set();
}

// The tree of a text, read under the reader's lock; NotAFormula for no formula.
std::unique_ptr<MathParserNode> readTree(const std::string& text) {
    std::unique_ptr<MathParserNode> tree;
    if (text.find('\0') == std::string::npos) {
        const std::lock_guard<std::mutex> lock(readerMutex);
        tree.reset(MathParserNode::parse(text.c_str()));
    }
    if (!tree)
        raiseNotAFormula(text);
    return tree;
}


// What fails a row, as the command-line tool says it ("division by zero in
// 1/(X-1) with X=1"), and for a zero base what zero_base=True would do.
struct Failure {
    std::string why;
    std::string note; // empty but for a zero base
};

// Raises EvaluationError with why; .row is the row's label (None for one
// call). The note goes under the message in a traceback (a note of the
// exception's, where Python has them) and is .hint, None where there is none.
[[noreturn]] void raiseEvaluationError(const Failure& failure, const py::object& row) {
    std::string message = "Evaluation error";
    if (!row.is_none())
        message += " in row " + py::repr(row).cast<std::string>();
    py::object error = evaluationErrorType(message + ": " + failure.why);
    error.attr("row") = row;
    error.attr("hint") = failure.note.empty() ? py::object(py::none()) : py::object(py::str(failure.note));
    if (!failure.note.empty() && py::hasattr(error, "add_note"))
        error.attr("add_note")(failure.note);
    PyErr_SetObject(evaluationErrorType.ptr(), error.ptr());
    throw py::error_already_set();
}

// What fails the tree computed by rules for these numbers.
Failure failureOf(MathParserNode* tree, const std::vector<std::string>& names, const double* numbers,
                  const Rules& rules) {
    const FailingPart part = findFailingPart(tree, names, numbers, 200, rules);
    if (part.failure == FailingPart::Failure::None)
        return {"a zero divisor or a zero base", ""};
    Failure failure{visibleText(describeFailingPart(part)), ""};
    if (part.failure == FailingPart::Failure::ZeroBase)
        failure.note = rules.zeroBase ? "an exponent not above 0 fails with zero_base=True too"
                                      : "Formula(..., zero_base=True) computes 0^y for y > 0";
    return failure;
}

// The dtypes taken as numbers: bool, integers and floats of at most 64 bits.
// Complex numbers, dates, durations, text and objects are not numbers, and a
// longdouble would lose bits unseen.
bool numericDtype(const py::dtype& dtype) {
    const char kind = dtype.kind();
    return kind == 'b' || kind == 'i' || kind == 'u' || (kind == 'f' && dtype.itemsize() <= 8);
}

[[noreturn]] void refuseDtype(const std::string& what, const std::string& dtype) {
    throw py::type_error(what + " has dtype " + dtype + ", which is no number: bool, integer and float16/32/64 are taken");
}

// A Python bool, int or float (np.float64 among them) as a double.
std::optional<double> pythonNumber(const py::handle& value) {
    if (PyBool_Check(value.ptr()))
        return value.ptr() == Py_True ? 1.0 : 0.0;
    if (PyLong_Check(value.ptr())) {
        const double number = PyLong_AsDouble(value.ptr());
        if (number == -1.0 && PyErr_Occurred())
            throw py::error_already_set(); // an OverflowError
        return number;
    }
    if (PyFloat_Check(value.ptr()))
        return PyFloat_AsDouble(value.ptr());
    return std::nullopt;
}

// The number of one name for a single row; TypeError for anything else.
double rowNumber(const std::string& name, const py::handle& value) {
    if (const std::optional<double> number = pythonNumber(value))
        return *number;
    if (py::isinstance<py::array>(value) || py::isinstance(value, py::module_::import("numpy").attr("generic"))) {
        const py::array array = py::reinterpret_borrow<py::array>(py::array::ensure(value));
        if (array.ndim() != 0)
            throw py::type_error(name + " is an array: a call takes one number per name; evaluate computes over arrays");
        if (!numericDtype(array.dtype()))
            refuseDtype(name, py::str(array.dtype()).cast<std::string>());
        return py::array_t<double, py::array::forcecast>(array).at();
    }
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value) || py::hasattr(value, "to_numpy"))
        throw py::type_error(name + " is a sequence: a call takes one number per name; evaluate computes over arrays");
    throw py::type_error(name + " must be a number (bool, int or float), not " +
                         py::str(py::type::of(value).attr("__name__")).cast<std::string>());
}

// Whether value is True or False, as Python's bool or NumPy's.
bool flag(const char* what, const py::handle& value) {
    if (PyBool_Check(value.ptr()))
        return value.ptr() == Py_True;
    if (py::isinstance(value, py::module_::import("numpy").attr("bool_")))
        return value.cast<bool>();
    throw py::type_error(std::string(what) + " must be True or False, not " +
                         py::str(py::type::of(value).attr("__name__")).cast<std::string>());
}

// A numeric column as contiguous doubles, or a scalar; missing marks the rows
// of a pandas nullable column that hold pd.NA. index is a pandas Series'
// index (None for other columns).
struct Input {
    py::array_t<double, py::array::c_style | py::array::forcecast> array;
    bool scalar = false;
    py::array_t<bool, py::array::c_style | py::array::forcecast> missing; // empty unless a row is missing
    py::object index = py::none();
};

// Whether float64 holds the integer exactly: all do up to 2^53, and some beyond.
bool exactInFloat64(std::int64_t v) {
    const double d = static_cast<double>(v);
    return d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == v; // 2^63 itself is past int64
}
bool exactInFloat64(std::uint64_t v) {
    const double d = static_cast<double>(v);
    return d < 18446744073709551616.0 && static_cast<std::uint64_t>(d) == v;
}

[[noreturn]] void refuseInteger(const std::string& what, std::size_t row, const std::string& integer, double read) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", read);
    throw py::type_error(what + " has integers float64 cannot hold: row " + std::to_string(row) + " holds " + integer +
                         ", which would read " + text +
                         "; convert the column to float64 first to take such integers rounded");
}

// TypeError for the first integer of a 64-bit integer array (kind i or u)
// that float64 would round, as for a longdouble, whose bits it would lose too.
void checkIntegers(const py::array& array, const std::string& what) {
    if (array.dtype().itemsize() != 8 || array.ndim() != 1)
        return; // narrower integers all fit
    const auto check = [&](auto typed) {
        using Int = std::remove_reference_t<decltype(*typed.data())>;
        const Int* const p = typed.data();
        for (py::ssize_t r = 0; r < typed.size(); ++r)
            if (!exactInFloat64(p[r]))
                refuseInteger(what, static_cast<std::size_t>(r), std::to_string(p[r]), static_cast<double>(p[r]));
    };
    if (array.dtype().kind() == 'i')
        check(py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>(array));
    else
        check(py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>(array));
}

// The same for a Python int among objects.
void checkInteger(const py::handle& item, const std::string& what, std::size_t row) {
    if (!PyLong_Check(item.ptr()) || PyBool_Check(item.ptr()))
        return;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
    if (!overflow && exactInFloat64(static_cast<std::int64_t>(v)))
        return;
    const double d = PyLong_AsDouble(item.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear(); // beyond every double
        refuseInteger(what, row, py::str(item).cast<std::string>().substr(0, 40), HUGE_VAL);
    }
    const py::object back = py::reinterpret_steal<py::object>(PyLong_FromDouble(d));
    if (!back || PyObject_RichCompareBool(back.ptr(), item.ptr(), Py_EQ) != 1) {
        PyErr_Clear();
        refuseInteger(what, row, py::str(item).cast<std::string>().substr(0, 40), d);
    }
}

// The column or scalar given for a name; what names it in messages.
Input toInput(py::object value, const std::string& what) {
    Input input;
    if (py::hasattr(value, "index") && py::hasattr(value, "to_numpy") &&
        py::isinstance(value, py::module_::import("pandas").attr("Series")))
        input.index = value.attr("index");
    if (const std::optional<double> number = pythonNumber(value)) {
        input.array = py::array_t<double, py::array::c_style | py::array::forcecast>(py::float_(*number));
        input.scalar = true;
        return input;
    }
    if (!py::isinstance<py::array>(value) && py::hasattr(value, "dtype") && py::hasattr(value, "to_numpy")) {
        const py::object dtype = value.attr("dtype");
        if (!py::isinstance<py::dtype>(dtype)) {
            // A pandas extension type: Float64 and Int64 hold pd.NA for a missing value.
            const std::string kind = py::hasattr(dtype, "kind") ? py::str(dtype.attr("kind")).cast<std::string>() : "";
            if (kind != "b" && kind != "i" && kind != "u" && kind != "f")
                refuseDtype(what, py::str(dtype).cast<std::string>());
            if (py::hasattr(value, "isna")) {
                py::array_t<bool, py::array::c_style | py::array::forcecast> missing(
                    py::module_::import("numpy").attr("asarray")(value.attr("isna")()));
                const bool* const m = missing.data();
                if (std::any_of(m, m + missing.size(), [](bool b) { return b; }))
                    input.missing = std::move(missing);
            }
            if ((kind == "i" || kind == "u") && py::hasattr(dtype, "numpy_dtype"))
                checkIntegers(py::array::ensure(value.attr("to_numpy")(py::arg("dtype") = dtype.attr("numpy_dtype"),
                                                                       py::arg("na_value") = 0)),
                              what);
            value = value.attr("to_numpy")(py::arg("dtype") = "float64",
                                           py::arg("na_value") = std::numeric_limits<double>::quiet_NaN());
        } else {
            value = value.attr("to_numpy")();
        }
    }
    const py::array array = py::array::ensure(value);
    if (!array)
        throw py::type_error(what + " is no array of numbers: a " +
                             py::str(py::type::of(value).attr("__name__")).cast<std::string>());
    if (array.dtype().kind() == 'O') {
        // Objects are numbers only if each is: None, text or a complex number is not.
        std::size_t row = 0;
        for (const py::handle item : array.attr("ravel")()) {
            checkInteger(item, what, row);
            if (!pythonNumber(item))
                throw py::type_error(what + " has dtype object, which is no number: row " + std::to_string(row) +
                                     " holds " + py::repr(item).cast<std::string>().substr(0, 40) +
                                     "; bool, integer and float16/32/64 are taken");
            ++row;
        }
    } else if (!numericDtype(array.dtype())) {
        refuseDtype(what, py::str(array.dtype()).cast<std::string>());
    } else if (array.dtype().kind() == 'i' || array.dtype().kind() == 'u') {
        checkIntegers(array, what);
    }
    input.array = py::array_t<double, py::array::c_style | py::array::forcecast>(array);
    input.scalar = input.array.ndim() == 0;
    return input;
}

Rules rulesOf(bool zeroBase, bool correctlyRounded) {
    Rules rules;
    rules.zeroBase = zeroBase;
    rules.correctlyRounded = correctlyRounded;
    return rules;
}

class Formula {
public:
    Formula(std::string text, bool zeroBase, bool correctlyRounded) : mText(std::move(text)), mTree(readTree(mText)) {
        mCompiled = std::make_shared<const CompiledFormula>(mTree.get(), CompiledFormula::namesOf(mTree.get()),
                                                            rulesOf(zeroBase, correctlyRounded));
    }

    const std::string& text() const { return mText; }
    bool zeroBase() const { return mCompiled->rules().zeroBase; }
    bool correctlyRounded() const { return mCompiled->rules().correctlyRounded; }
    py::tuple names() const { return py::cast(mCompiled->names()); }

    double call(const py::kwargs& numbers) const {
        const bool zero = numbers.contains("zero") && flag("zero", numbers["zero"]);
        std::vector<double> row;
        for (const std::string& name : mCompiled->names()) {
            if (numbers.contains(name.c_str()))
                row.push_back(rowNumber(name, numbers[name.c_str()]));
            else if (zero)
                row.push_back(0.0);
            else
                throw py::key_error("no number for " + name + "; give " + name + "=..., or zero=True for 0");
        }
        const ExpressionValue v = mCompiled->evaluate(row.data());
        if (v.res() == ExpressionError)
            raiseEvaluationError(failureOf(mTree.get(), mCompiled->names(), row.data(), mCompiled->rules()),
                                 py::none());
        return v.val();
    }

    py::object evaluate(py::object data, py::object errors, py::object zero, py::object threads, py::object out,
                        py::object bind) const;

private:
    std::string mText;
    std::shared_ptr<MathParserNode> mTree; // for saying what fails; never changed
    std::shared_ptr<const CompiledFormula> mCompiled;
};

bool isFrame(const py::object& data) {
    if (!py::hasattr(data, "columns") || !py::hasattr(data, "index"))
        return false;
    const py::object pandas = py::module_::import("pandas");
    return py::isinstance(data, pandas.attr("DataFrame"));
}

// The labels of data's columns or keys, for saying which there are.
std::vector<py::object> columnsOf(const py::object& data, bool frame) {
    std::vector<py::object> columns;
    const py::object keys = frame ? data.attr("columns") : py::hasattr(data, "keys") ? data.attr("keys")() : py::list();
    for (const py::handle key : keys)
        columns.push_back(py::reinterpret_borrow<py::object>(key));
    return columns;
}

// KeyError: name has no column (under key, where bind gave one), the columns
// there are, and which lower-case column would give it.
[[noreturn]] void raiseMissing(const std::string& name, const py::object& key, bool bound,
                               const std::vector<py::object>& columns, bool frame) {
    const std::string noun = frame ? "column" : "key";
    std::string message = bound ? "no " + noun + " " + py::repr(key).cast<std::string>() + " for " + name + " (bind)"
                                : "no " + noun + " for " + name;
    message += "; the " + noun + "s are ";
    constexpr std::size_t Shown = 20;
    for (std::size_t i = 0; i < columns.size() && i < Shown; ++i)
        message += (i ? ", " : "") + py::repr(columns[i]).cast<std::string>();
    if (columns.empty())
        message += "none";
    else if (columns.size() > Shown)
        message += ", ... (" + std::to_string(columns.size()) + " in all)";
    for (const py::object& column : columns) {
        if (!py::isinstance<py::str>(column))
            continue;
        std::string upper = column.cast<std::string>();
        for (char& c : upper)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (upper == name && column.cast<std::string>() != name) {
            message += "; names are upper-case: bind={\"" + name + "\": " + py::repr(column).cast<std::string>() +
                       "} or bind=str.upper reads " + noun + " " + py::repr(column).cast<std::string>() + " as " +
                       name;
            break;
        }
    }
    throw py::key_error(message);
}

// The number of threads asked for: None for the machine's cores, else an int
// from 1 to MostThreads.
std::size_t threadsOf(const py::object& threads) {
    constexpr long long MostThreads = 1024;
    if (threads.is_none())
        return mathparser::usableCores();
    const py::object numpy = py::module_::import("numpy");
    if (PyBool_Check(threads.ptr()) ||
        !(PyLong_Check(threads.ptr()) || py::isinstance(threads, numpy.attr("integer"))))
        throw py::type_error("threads must be an int or None, not " +
                             py::str(py::type::of(threads).attr("__name__")).cast<std::string>());
    const py::int_ count(threads);
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
    if (overflow || n < 1 || n > MostThreads)
        throw py::value_error("threads must be from 1 to " + std::to_string(MostThreads) + ", not " +
                              py::repr(count).cast<std::string>());
    return static_cast<std::size_t>(n);
}

// A row's label: its index label in a frame, else its position.
py::object rowLabel(const py::object& data, bool frame, std::size_t row) {
    if (!frame)
        return py::int_(row);
    py::object label = data.attr("index")[py::int_(row)];
    if (py::isinstance(label, py::module_::import("numpy").attr("generic")))
        label = label.attr("item")(); // 999 rather than np.int64(999)
    return label;
}

// What evaluate does with failed rows.
enum class Errors { Raise, NaN, Mask };

Errors errorsOf(const py::object& errors) {
    if (!py::isinstance<py::str>(errors))
        throw py::type_error("errors must be \"raise\", \"nan\" or \"mask\", not " +
                             py::str(py::type::of(errors).attr("__name__")).cast<std::string>());
    const std::string text = errors.cast<std::string>();
    if (text == "raise")
        return Errors::Raise;
    if (text == "nan")
        return Errors::NaN;
    if (text == "mask")
        return Errors::Mask;
    throw py::value_error("errors must be \"raise\", \"nan\" or \"mask\", not \"" + text + "\"");
}

// The columns of data bound to the formula's names, as numbers, with the rows
// they have and the index a result takes.
struct Bound {
    bool frame = false;
    std::vector<Input> inputs; // one per name
    std::size_t rows = 1;      // 1 for scalars alone
    py::object index = py::none(); // the frame's, or that of the Series a dict gives; None for arrays
};

// The key of each name's column: the name itself, what a dict bind gives it,
// or the column a function bind maps to it; then the columns, checked.
Bound bindColumns(const py::object& data, const std::vector<std::string>& names, const py::object& bind, bool zero) {
    Bound bound;
    bound.frame = isFrame(data);
    const bool frame = bound.frame;
    if (!frame && !(py::hasattr(data, "__getitem__") && py::hasattr(data, "__contains__")))
        throw py::type_error("data must be a dict of columns or a pandas DataFrame, not " +
                             py::str(py::type::of(data).attr("__name__")).cast<std::string>());
    const py::object available = frame ? data.attr("columns") : data;
    std::vector<py::object> keys(names.size());
    std::vector<bool> given(names.size(), false); // by bind
    if (!bind.is_none() && !py::hasattr(bind, "__getitem__") && PyCallable_Check(bind.ptr())) {
        for (const py::object& column : columnsOf(data, frame)) {
            const py::object name = bind(column);
            if (name.is_none())
                continue;
            if (!py::isinstance<py::str>(name))
                throw py::type_error("bind gave " + py::repr(name).cast<std::string>() + " for column " +
                                     py::repr(column).cast<std::string>() + ": a name (str) or None was expected");
            const auto at = std::find(names.begin(), names.end(), name.cast<std::string>());
            if (at == names.end())
                continue;
            const std::size_t i = static_cast<std::size_t>(at - names.begin());
            if (given[i])
                throw py::value_error("bind gives " + names[i] + " two columns: " + py::repr(keys[i]).cast<std::string>() +
                                      " and " + py::repr(column).cast<std::string>());
            keys[i] = column;
            given[i] = true;
        }
    } else if (!bind.is_none() && !(py::hasattr(bind, "__getitem__") && py::hasattr(bind, "__contains__"))) {
        throw py::type_error("bind must be a dict from name to column or a function from column to name, not " +
                             py::str(py::type::of(bind).attr("__name__")).cast<std::string>());
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (given[i])
            continue;
        keys[i] = py::str(names[i]);
        if (!bind.is_none() && !PyCallable_Check(bind.ptr()) && bind.contains(keys[i])) {
            keys[i] = bind[keys[i]];
            given[i] = true;
        }
    }
    bound.inputs.resize(names.size());
    py::ssize_t rows = -1;
    std::size_t indexed = names.size(); // the first name whose column is a Series
    for (std::size_t i = 0; i < names.size(); ++i) {
        const py::object& key = keys[i];
        Input& input = bound.inputs[i];
        const std::string what = given[i] ? "column " + py::repr(key).cast<std::string>() + " (for " + names[i] + ")"
                                          : names[i];
        if (available.contains(key))
            input = toInput(data[key], what);
        else if (zero)
            input = toInput(py::float_(0.0), what);
        else
            raiseMissing(names[i], key, given[i], columnsOf(data, frame), frame);
        if (input.scalar)
            continue;
        if (input.array.ndim() != 1)
            throw py::value_error(what + ": an array of one dimension was expected");
        if (rows >= 0 && input.array.shape(0) != rows)
            throw py::value_error("the arrays differ in length: " + what + " has " +
                                  std::to_string(input.array.shape(0)) + " rows, others " + std::to_string(rows));
        rows = input.array.shape(0);
        // A dict of Series gives a Series with their index, where they agree.
        if (!frame && !input.index.is_none()) {
            if (indexed == names.size()) {
                indexed = i;
                bound.index = input.index;
            } else if (!bound.index.attr("equals")(input.index).cast<bool>()) {
                throw py::value_error("the Series have different indexes: " + names[indexed] + "'s and " + names[i] +
                                      "'s; align them first (for instance as columns of one DataFrame), or give "
                                      "arrays (.to_numpy()) to take the rows by position");
            }
        }
    }
    if (frame)
        bound.index = data.attr("index");
    if (rows >= 0)
        bound.rows = static_cast<std::size_t>(rows);
    return bound;
}

// out checked (a writable, contiguous float64 array of the rows), or a new array.
py::array_t<double> outputOf(const py::object& out, std::size_t rows) {
    const auto n = static_cast<py::ssize_t>(rows);
    if (out.is_none())
        return py::array_t<double>(n);
    const std::string expected = "out must be a contiguous float64 array of " + std::to_string(rows) + " rows";
    if (!py::isinstance<py::array_t<double>>(out))
        throw py::value_error(expected);
    py::array_t<double> values = out.cast<py::array_t<double>>();
    if (values.ndim() != 1 || values.shape(0) != n || !(values.flags() & py::array::c_style))
        throw py::value_error(expected);
    if (!values.writeable())
        throw py::value_error("out is read-only");
    return values;
}

// The rows computed into results by the library's parallel batch, on threads
// threads, without the GIL; the failed rows in ascending order.
std::vector<std::size_t> computeRows(const CompiledFormula& formula, const Bound& bound, double* results,
                                     unsigned threads) {
    const std::size_t names = bound.inputs.size();
    std::vector<const double*> columns(names);
    std::unique_ptr<bool[]> repeated(new bool[names + 1]);
    for (std::size_t i = 0; i < names; ++i) {
        columns[i] = bound.inputs[i].array.data();
        repeated[i] = bound.inputs[i].scalar;
    }
    ParallelOptions options;
    options.threads = threads;
    options.repeated = repeated.get();
    std::vector<std::size_t> failed;
    const py::gil_scoped_release unlocked;
    evaluateParallel(formula, columns.data(), bound.rows, results, failed, options);
    return failed;
}

// The first row holding pd.NA, and the name whose column holds it; rows where none does.
std::pair<std::size_t, std::size_t> firstMissing(const Bound& bound) {
    std::pair<std::size_t, std::size_t> first{bound.rows, 0};
    for (std::size_t i = 0; i < bound.inputs.size(); ++i) {
        const auto& missing = bound.inputs[i].missing;
        if (missing.size() == 0)
            continue;
        const bool* const m = missing.data();
        const std::size_t r = static_cast<std::size_t>(std::find(m, m + first.first, true) - m);
        if (r < first.first)
            first = {r, i};
    }
    return first;
}

// What errors asks of the failed rows, and of those holding pd.NA, which fail
// as a zero divisor does: raises for the first, or gives them NaN, or marks
// them in mask (zeros, of the rows).
void applyErrors(Errors errors, MathParserNode* tree, const CompiledFormula& compiled,
                 const py::object& data, const Bound& bound, const std::vector<std::size_t>& failed, double* results,
                 bool* mask) {
    if (errors == Errors::Raise) {
        const std::pair<std::size_t, std::size_t> missing = firstMissing(bound);
        const std::size_t first = failed.empty() ? bound.rows : failed.front();
        if (missing.first < bound.rows && missing.first <= first)
            raiseEvaluationError({compiled.names()[missing.second] + " is missing (pd.NA)", ""},
                                 rowLabel(data, bound.frame, missing.first));
        if (first < bound.rows) {
            std::vector<double> row(bound.inputs.size());
            for (std::size_t i = 0; i < bound.inputs.size(); ++i)
                row[i] = bound.inputs[i].array.data()[bound.inputs[i].scalar ? 0 : first];
            raiseEvaluationError(failureOf(tree, compiled.names(), row.data(), compiled.rules()),
                                 rowLabel(data, bound.frame, first));
        }
        return;
    }
    const auto fail = [&](std::size_t r) {
        if (mask)
            mask[r] = true;
        else
            results[r] = std::numeric_limits<double>::quiet_NaN();
    };
    for (const std::size_t r : failed)
        fail(r);
    for (const Input& input : bound.inputs) {
        if (input.missing.size() == 0)
            continue;
        const bool* const m = input.missing.data();
        for (std::size_t r = 0; r < bound.rows; ++r)
            if (m[r])
                fail(r);
    }
}

// values, and the mask under "mask", as Series with the index where there is one.
py::object wrapResult(const py::array_t<double>& values, const py::object& mask, const py::object& index) {
    py::object result = values, marks = mask;
    if (!index.is_none()) {
        const py::object series = py::module_::import("pandas").attr("Series");
        result = series(values, py::arg("index") = index);
        if (!mask.is_none())
            marks = series(mask, py::arg("index") = index);
    }
    if (mask.is_none())
        return result;
    return py::make_tuple(result, marks);
}

py::object Formula::evaluate(py::object data, py::object errorsObject, py::object zeroObject, py::object threads,
                             py::object out, py::object bind) const {
    const Errors errors = errorsOf(errorsObject);
    const bool zero = flag("zero", zeroObject);
    const auto workers = static_cast<unsigned>(threadsOf(threads));
    const Bound bound = bindColumns(data, mCompiled->names(), bind, zero);
    py::array_t<double> values = outputOf(out, bound.rows);
    // out stays untouched when the call raises: the values go there once none failed.
    const bool scratch = !out.is_none() && errors == Errors::Raise;
    py::array_t<double> computed = scratch ? py::array_t<double>(static_cast<py::ssize_t>(bound.rows)) : values;
    const std::vector<std::size_t> failed = computeRows(*mCompiled, bound, computed.mutable_data(), workers);
    py::object mask = py::none();
    bool* marks = nullptr;
    if (errors == Errors::Mask) {
        py::array_t<bool> zeros = py::module_::import("numpy").attr("zeros")(bound.rows, py::arg("dtype") = "bool");
        marks = zeros.mutable_data();
        mask = zeros;
    }
    applyErrors(errors, mTree.get(), *mCompiled, data, bound, failed, computed.mutable_data(), marks);
    if (scratch)
        std::memcpy(values.mutable_data(), computed.data(), bound.rows * sizeof(double));
    return wrapResult(values, mask, bound.index);
}

// The tree walker's value for one row, for the tests: (number, failed).
py::tuple walk(const std::string& text, const py::dict& numbers, bool zeroBase, bool correctlyRounded) {
    const std::unique_ptr<MathParserNode> tree = readTree(text);
    SlotMap slots;
    for (const auto& [key, value] : numbers)
        slots.insert(key.cast<std::string>(), ExpressionValue(value.cast<double>()));
    const ExpressionValue v = MathParserEvaluator(slots, rulesOf(zeroBase, correctlyRounded)).evaluate(tree.get());
    return py::make_tuple(v.val(), v.res() == ExpressionError);
}

// The formula as a NumPy or numexpr expression that means the same. For the benchmark.
std::string expression(const std::string& text) {
    const std::unique_ptr<MathParserNode> tree = readTree(text);
    PrintOptions options;
    options.dialect = Dialect::NumPy;
    return printTree(tree.get(), options);
}

} // namespace

PYBIND11_MODULE(_mathparser, m) {
    m.doc() = "Formulas over numbers, NumPy arrays and pandas columns, computed as the C++ engine computes them.";
    notAFormulaType = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc("mathparser.NotAFormula",
                                  "A text that is no formula (a ValueError), raised by Formula(text).\n\n"
                                  "The message shows the text with a caret under where it stops being a formula\n"
                                  "and what is wrong there, as the command-line tool shows them.\n\n"
                                  "Attributes:\n"
                                  "    offset: the byte offset in the text where it stops being a formula.\n"
                                  "    hint: what is wrong there, as the message says it.",
                                  PyExc_ValueError, nullptr));
    evaluationErrorType = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "mathparser.EvaluationError",
        "A row that fails (an ArithmeticError): a zero divisor, a zero base or a missing value\n"
        "(pd.NA). Raised by a call and by evaluate(errors=\"raise\") for the first failed row;\n"
        "errors=\"nan\" and errors=\"mask\" raise none.\n\n"
        "The message says what fails, as the command-line tool does:\n"
        "\"Evaluation error in row 2: division by zero in 1/(X-1) with X=1\".\n\n"
        "Attributes:\n"
        "    row: the failed row's label: its index label in a DataFrame, its position in a\n"
        "        dict of columns, None for a call.\n"
        "    hint: for a zero base, what zero_base=True does about it (also a note of the\n"
        "        exception's, shown under the message in a traceback); None otherwise.",
        PyExc_ArithmeticError, nullptr));
    m.attr("NotAFormula") = notAFormulaType;
    m.attr("EvaluationError") = evaluationErrorType;

    // The functions the rule chooses, from the catalogue.
    static const std::string initDoc =
        "zero_base=True: a zero base raised to an exponent greater than 0 gives pow's value (0, or -0 for\n"
        "(-0)^3) instead of an EvaluationError; an exponent <= 0 or NaN still fails, as a zero divisor does.\n"
        "correctly_rounded=True: " + MathParser::roundedOperatorList() +
        " are the engine's correctly rounded functions, so that\n"
        "results are the same on every platform and CPU; False: the C library's, as Python's math module\n"
        "computes (the default but on Windows).";
    static const char* const formulaDoc =
        "Formula(text, *, zero_base=False, correctly_rounded=...)\n\n"
        "A formula read once and computed as often as asked, in double precision, with the\n"
        "values of the C++ engine bit for bit. Safe to use from many threads at once.\n\n"
        "    >>> f = mathparser.Formula(\"A*X^2+B\")\n"
        "    >>> f.names\n"
        "    ('X', 'B', 'A')\n"
        "    >>> f(A=2, X=3, B=1)\n"
        "    19.0\n"
        "    >>> f.evaluate({\"A\": 2, \"X\": numpy.arange(1.0, 5.0), \"B\": 1})\n"
        "    array([ 3.,  9., 19., 33.])\n\n"
        "Names are upper-case letters and digits (a first $ too); ^ is a power, grouped from the left. A zero\n"
        "divisor or a zero base fails the row (EvaluationError, or NaN or a mask under\n"
        "evaluate's errors=); everything else follows IEEE arithmetic (NaN and infinities as\n"
        "they fall). Raises NotAFormula for a text that is no formula.\n\n"
        "Attributes: text, names (in the engine's order), zero_base, correctly_rounded.\n"
        "Formulas pickle (by their text and choices), so they go to other processes.";
    static const char* const callDoc =
        "f(**numbers) -> float\n\n"
        "The value for one row: a number (bool, int or float, NumPy's too) per name, as\n"
        "f(A=2, X=3, B=1). zero=True reads 0 for a name not given; without it a name not given\n"
        "is a KeyError. Raises EvaluationError where the row fails, TypeError for what is no number.";
    static const char* const evaluateDoc =
        "evaluate(data, *, errors=\"raise\", zero=False, threads=None, out=None, bind=None)\n\n"
        "The values of every row of data: a pandas DataFrame, or a dict of columns (NumPy\n"
        "arrays, pandas Series, lists, or numbers, which every row reads). Columns are numbers\n"
        "(bool, integers, float16/32/64, pandas' nullable Float64 and Int64, whose pd.NA fails\n"
        "its row); integers that float64 would round (beyond 2^53), a longdouble, dates, text\n"
        "and objects that are no numbers are a TypeError naming the column (and the first such\n"
        "row). Rows are computed independently, on several threads, with the values of a call\n"
        "bit for bit whatever the threads.\n\n"
        "Returns a float64 array of the rows; a pandas Series with the index for a DataFrame,\n"
        "and for a dict of Series whose indexes agree (ValueError where they differ).\n\n"
        "errors: what a failed row gives. \"raise\": EvaluationError for the first (its .row is\n"
        "    the index label in a DataFrame, the position otherwise), and out stays untouched;\n"
        "    \"nan\": NaN in its place; \"mask\": (values, failed), failed True where a row failed\n"
        "    (its value is what the engine computed).\n"
        "zero: True reads 0 for a name data has no column for; False makes that a KeyError\n"
        "    saying the columns there are.\n"
        "threads: how many threads compute, 1 to 1024; None for the processors this process\n"
        "    may run on (its affinity). A batch of 32,768 rows or fewer uses one thread.\n"
        "out: a contiguous, writable float64 array of the rows to write the values into (and\n"
        "    return); it may be one of the columns, or overlap them in any way.\n"
        "bind: which column gives which name: a dict from name to column ({\"P\": \"price\"}),\n"
        "    or a function from column to name or None (str.upper reads column 'x' as X).";
    py::class_<Formula>(m, "Formula", formulaDoc)
        .def(py::init<std::string, bool, bool>(), py::arg("text"), py::kw_only(), py::arg("zero_base") = false,
             py::arg("correctly_rounded") = Rules{}.correctlyRounded, initDoc.c_str())
        .def_property_readonly("text", &Formula::text)
        .def_property_readonly("zero_base", &Formula::zeroBase)
        .def_property_readonly("correctly_rounded", &Formula::correctlyRounded)
        .def_property_readonly("names", &Formula::names)
        .def("__call__", &Formula::call, callDoc)
        .def("evaluate", &Formula::evaluate, py::arg("data"), py::kw_only(), py::arg("errors") = "raise",
             py::arg("zero") = py::bool_(false), py::arg("threads") = py::none(), py::arg("out") = py::none(),
             py::arg("bind") = py::none(), evaluateDoc)
        .def("__repr__",
             [](const Formula& f) {
                 // The functions are shown where correctly rounded, and where the C
                 // library's are not the build's default (Windows).
                 const bool rounded = f.correctlyRounded();
                 return "mathparser.Formula(" + py::repr(py::str(f.text())).cast<std::string>() +
                        (f.zeroBase() ? ", zero_base=True" : "") +
                        (rounded || rounded != Rules{}.correctlyRounded
                             ? std::string(", correctly_rounded=") + (rounded ? "True" : "False")
                             : std::string()) +
                        ")";
             })
        .def(py::pickle([](const Formula& f) { return py::make_tuple(f.text(), f.zeroBase(), f.correctlyRounded()); },
                        [](const py::tuple& state) {
                            // Older states: the text alone, from before zero_base, and the
                            // text with zero_base, from before correctly_rounded.
                            return Formula(state[0].cast<std::string>(), state.size() > 1 && state[1].cast<bool>(),
                                           state.size() > 2 ? state[2].cast<bool>() : Rules{}.correctlyRounded);
                        }));
    m.def("_walk", &walk, py::arg("text"), py::arg("numbers"), py::arg("zero_base") = false,
          py::arg("correctly_rounded") = Rules{}.correctlyRounded,
          "The tree walker's (value, failed) for one row; for tests.");
    m.def("_expression", &expression, "The formula as a NumPy or numexpr expression; for the benchmark.");
}
