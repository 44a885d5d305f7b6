// The Python module: formulas over numbers, NumPy arrays and pandas columns.
#include <mathparser/MathParser.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;
using namespace MathParser;

namespace {

// The reader is process-wide and not re-entrant.
std::mutex readerMutex;

// Threads kept for evaluations, so that a call does not pay for starting them.
// One call at a time uses them; a call that finds them busy starts its own.
// A forked child makes its own: the parent's threads do not exist there.
class Workers {
public:
    // Runs part(0) ... part(parts - 1), part(0) on the calling thread.
    template <class Part>
    static void run(std::size_t parts, const Part& part) {
        Workers* workers = instance();
        std::unique_lock<std::mutex> busy(workers->mBusy, std::try_to_lock);
        if (!busy.owns_lock()) {
            std::vector<std::thread> own;
            for (std::size_t p = 1; p < parts; ++p)
                own.emplace_back(part, p);
            part(0);
            for (std::thread& t : own)
                t.join();
            return;
        }
        workers->dispatch(parts, std::function<void(std::size_t)>(part));
    }

private:
    static Workers* instance() {
        static std::mutex made;
        static Workers* workers = nullptr;
        const std::lock_guard<std::mutex> lock(made);
        if (!workers || workers->mPid != getpid())
            workers = new Workers(); // a fork's child leaves the parent's behind, as it must
        return workers;
    }

    void dispatch(std::size_t parts, std::function<void(std::size_t)> part) {
        while (mThreads.size() + 1 < parts)
            mThreads.emplace_back([this, k = mThreads.size() + 1] { serve(k); });
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mPart = std::move(part);
            mParts = parts;
            mPending = parts - 1;
            ++mRound;
        }
        mWake.notify_all();
        mPart(0);
        std::unique_lock<std::mutex> lock(mMutex);
        mDone.wait(lock, [this] { return mPending == 0; });
    }

    void serve(std::size_t k) {
        std::uint64_t seen = 0;
        for (;;) {
            std::unique_lock<std::mutex> lock(mMutex);
            mWake.wait(lock, [&] { return mRound != seen; });
            seen = mRound;
            if (k >= mParts)
                continue;
            lock.unlock();
            mPart(k);
            lock.lock();
            if (--mPending == 0)
                mDone.notify_one();
        }
    }

    const pid_t mPid = getpid();
    std::mutex mBusy, mMutex;
    std::condition_variable mWake, mDone;
    std::vector<std::thread> mThreads; // never joined: they serve until the process ends
    std::function<void(std::size_t)> mPart;
    std::size_t mParts = 0, mPending = 0;
    std::uint64_t mRound = 0;
};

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


// Raises EvaluationError with why; .row is the row's label (None for one call).
[[noreturn]] void raiseEvaluationError(const std::string& why, const py::object& row) {
    std::string message = "Evaluation error";
    if (!row.is_none())
        message += " in row " + py::repr(row).cast<std::string>();
    py::object error = evaluationErrorType(message + ": " + why);
    error.attr("row") = row;
    PyErr_SetObject(evaluationErrorType.ptr(), error.ptr());
    throw py::error_already_set();
}

// What fails the tree computed by rules for these numbers, as the
// command-line tool says it: "division by zero in 1/(X-1) with X=1".
std::string failureOf(MathParserNode* tree, const std::vector<std::string>& names, const double* numbers,
                      const Rules& rules) {
    const FailingPart part = findFailingPart(tree, names, numbers, 200, rules);
    if (part.failure == FailingPart::Failure::None)
        return "a zero divisor or a zero base";
    return visibleText(describeFailingPart(part));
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
// of a pandas nullable column that hold pd.NA.
struct Input {
    py::array_t<double, py::array::c_style | py::array::forcecast> array;
    bool scalar = false;
    py::array_t<bool, py::array::c_style | py::array::forcecast> missing; // empty unless a row is missing
};

// The column or scalar given for a name; what names it in messages.
Input toInput(py::object value, const std::string& what) {
    Input input;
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
            if (!pythonNumber(item))
                throw py::type_error(what + " has dtype object, which is no number: row " + std::to_string(row) +
                                     " holds " + py::repr(item).cast<std::string>().substr(0, 40) +
                                     "; bool, integer and float16/32/64 are taken");
            ++row;
        }
    } else if (!numericDtype(array.dtype())) {
        refuseDtype(what, py::str(array.dtype()).cast<std::string>());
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

py::object Formula::evaluate(py::object data, py::object errorsObject, py::object zeroObject, py::object threads,
                             py::object out, py::object bind) const {
    if (!py::isinstance<py::str>(errorsObject))
        throw py::type_error("errors must be \"raise\", \"nan\" or \"mask\", not " +
                             py::str(py::type::of(errorsObject).attr("__name__")).cast<std::string>());
    const std::string errors = errorsObject.cast<std::string>();
    if (errors != "raise" && errors != "nan" && errors != "mask")
        throw py::value_error("errors must be \"raise\", \"nan\" or \"mask\", not \"" + errors + "\"");
    const bool zero = flag("zero", zeroObject);
    std::size_t workers = threadsOf(threads);
    const bool frame = isFrame(data);
    if (!frame && !(py::hasattr(data, "__getitem__") && py::hasattr(data, "__contains__")))
        throw py::type_error("data must be a dict of columns or a pandas DataFrame, not " +
                             py::str(py::type::of(data).attr("__name__")).cast<std::string>());
    const py::object available = frame ? data.attr("columns") : data;
    const std::vector<std::string>& names = mCompiled->names();
    // The key of each name's column: the name itself, what a dict bind gives
    // it, or the column a function bind maps to it.
    std::vector<py::object> keys(names.size());
    std::vector<bool> bound(names.size(), false);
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
            if (bound[i])
                throw py::value_error("bind gives " + names[i] + " two columns: " + py::repr(keys[i]).cast<std::string>() +
                                      " and " + py::repr(column).cast<std::string>());
            keys[i] = column;
            bound[i] = true;
        }
    } else if (!bind.is_none() && !(py::hasattr(bind, "__getitem__") && py::hasattr(bind, "__contains__"))) {
        throw py::type_error("bind must be a dict from name to column or a function from column to name, not " +
                             py::str(py::type::of(bind).attr("__name__")).cast<std::string>());
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (bound[i])
            continue;
        keys[i] = py::str(names[i]);
        if (!bind.is_none() && !PyCallable_Check(bind.ptr()) && bind.contains(keys[i])) {
            keys[i] = bind[keys[i]];
            bound[i] = true;
        }
    }
    std::vector<Input> inputs(names.size());
    py::ssize_t rows = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const py::object& key = keys[i];
        Input& input = inputs[i];
        const std::string what = bound[i] ? "column " + py::repr(key).cast<std::string>() + " (for " + names[i] + ")"
                                          : names[i];
        if (available.contains(key))
            input = toInput(data[key], what);
        else if (zero)
            input = toInput(py::float_(0.0), what);
        else
            raiseMissing(names[i], key, bound[i], columnsOf(data, frame), frame);
        if (input.scalar)
            continue;
        if (input.array.ndim() != 1)
            throw py::value_error(what + ": an array of one dimension was expected");
        if (rows >= 0 && input.array.shape(0) != rows)
            throw py::value_error("the arrays differ in length: " + what + " has " +
                                  std::to_string(input.array.shape(0)) + " rows, others " + std::to_string(rows));
        rows = input.array.shape(0);
    }
    if (rows < 0)
        rows = 1; // scalars alone: one row
    const auto n = static_cast<std::size_t>(rows);
    // Rows go to the batch a chunk at a time, so a scalar broadcasts as a
    // column of one chunk, which every chunk reads from its start.
    constexpr std::size_t Chunk = 32768;
    std::vector<std::vector<double>> broadcast;
    std::vector<const double*> columns(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (inputs[i].scalar) {
            broadcast.emplace_back(std::min(n, Chunk), *inputs[i].array.data());
            columns[i] = broadcast.back().data();
        } else {
            columns[i] = inputs[i].array.data();
        }
    }
    py::array_t<double> values;
    if (out.is_none()) {
        values = py::array_t<double>(rows);
    } else {
        if (!py::isinstance<py::array_t<double>>(out))
            throw py::value_error("out must be a contiguous float64 array of " + std::to_string(rows) + " rows");
        values = out.cast<py::array_t<double>>();
        if (values.ndim() != 1 || values.shape(0) != rows || !(values.flags() & py::array::c_style))
            throw py::value_error("out must be a contiguous float64 array of " + std::to_string(rows) + " rows");
        if (!values.writeable())
            throw py::value_error("out is read-only");
    }
    // Threads write chunks of out while others still read theirs: out that
    // overlaps a column otherwise than exactly, which the batch handles,
    // takes the values once all are computed. So does out under "raise",
    // which must stay untouched when the call raises.
    bool scratch = false;
    if (!out.is_none()) {
        const auto address = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
        const double* const target = values.data();
        scratch = errors == "raise";
        for (std::size_t i = 0; i < names.size(); ++i)
            scratch = scratch || (!inputs[i].scalar && columns[i] != target && address(columns[i]) < address(target + n) &&
                                  address(target) < address(columns[i] + n));
    }
    py::array_t<double> computed = scratch ? py::array_t<double>(rows) : values;
    constexpr std::size_t RowsPerThread = 16384; // fewer rows are not worth a thread
    workers = std::min(workers, std::max<std::size_t>(1, n / RowsPerThread));
    // What errors asks of failed rows is done by each thread for its own rows,
    // so that nothing runs on one core but the set-up.
    py::array_t<bool> failed;
    bool* const failedRows = errors == "mask" ? (failed = py::array_t<bool>(rows)).mutable_data() : nullptr;
    const bool nanForFailed = errors == "nan";
    double* const results = computed.mutable_data();
    std::vector<std::size_t> firstFailed(workers, n);
    std::size_t firstMissing = n, missingName = 0;
    {
        const py::gil_scoped_release unlocked;
        // Each thread has a stretch of rows of its own, which it takes a chunk
        // at a time, so that threads first touch a fresh output each in its
        // own pages rather than waiting on one another's page faults. A thread
        // done with its stretch takes chunks from the others', so that one
        // slowed by its neighbours does not hold up the call. A chunk's rows
        // stay in the cache while its failures are seen to.
        const std::size_t chunks = (n + Chunk - 1) / Chunk, stretch = (chunks + workers - 1) / workers;
        const auto taken = std::make_unique<std::atomic<std::size_t>[]>(workers); // chunks taken of each stretch
        const auto part = [&](std::size_t w) {
            std::vector<std::size_t> failures;
            std::vector<const double*> shifted(columns.size());
            for (std::size_t k = 0; k < workers;) {
                const std::size_t owner = (w + k) % workers;
                const std::size_t chunk = owner * stretch + taken[owner].fetch_add(1, std::memory_order_relaxed);
                if (chunk >= std::min(chunks, (owner + 1) * stretch)) {
                    ++k; // this stretch is done: the next one's
                    continue;
                }
                const std::size_t start = chunk * Chunk;
                const std::size_t count = std::min(Chunk, n - start);
                for (std::size_t i = 0; i < columns.size(); ++i)
                    shifted[i] = inputs[i].scalar ? columns[i] : columns[i] + start;
                failures.clear();
                mCompiled->evaluate(shifted.data(), count, results + start, failures);
                if (failedRows)
                    std::fill(failedRows + start, failedRows + start + count, false);
                for (const std::size_t row : failures) {
                    if (failedRows)
                        failedRows[start + row] = true;
                    if (nanForFailed)
                        results[start + row] = std::numeric_limits<double>::quiet_NaN();
                }
                if (!failures.empty())
                    firstFailed[w] = std::min(firstFailed[w], start + failures.front());
            }
        };
        // Memory running out in a worker must not end the process: it is raised here.
        std::atomic<bool> outOfMemory{false};
        Workers::run(workers, [&](std::size_t w) {
            try {
                part(w);
            } catch (...) {
                outOfMemory = true;
            }
        });
        if (outOfMemory)
            throw std::bad_alloc(); // a MemoryError, once the GIL is back
        // A missing value fails its row as a zero divisor does.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (inputs[i].missing.size() == 0)
                continue;
            const bool* const missing = inputs[i].missing.data();
            for (std::size_t r = 0; r < n; ++r) {
                if (!missing[r])
                    continue;
                if (failedRows)
                    failedRows[r] = true;
                if (nanForFailed)
                    results[r] = std::numeric_limits<double>::quiet_NaN();
                if (r < firstMissing) {
                    firstMissing = r;
                    missingName = i;
                }
            }
        }
    }
    const std::size_t first = *std::min_element(firstFailed.begin(), firstFailed.end());
    if (errors == "raise" && std::min(first, firstMissing) < n) {
        if (firstMissing <= first)
            raiseEvaluationError(names[missingName] + " is missing (pd.NA)", rowLabel(data, frame, firstMissing));
        std::vector<double> row(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            row[i] = inputs[i].scalar ? *inputs[i].array.data() : inputs[i].array.data()[first];
        raiseEvaluationError(failureOf(mTree.get(), names, row.data(), mCompiled->rules()),
                             rowLabel(data, frame, first));
    }
    if (scratch)
        std::memcpy(values.mutable_data(), results, n * sizeof(double));
    py::object result = values;
    py::object mask = failed;
    if (frame) {
        const py::object series = py::module_::import("pandas").attr("Series");
        result = series(values, py::arg("index") = data.attr("index"));
        if (errors == "mask")
            mask = series(failed, py::arg("index") = data.attr("index"));
    }
    if (errors == "mask")
        return py::make_tuple(result, mask);
    return result;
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
        PyErr_NewExceptionWithDoc("mathparser.NotAFormula", "A text that is no formula; .offset is where it stops being one.",
                                  PyExc_ValueError, nullptr));
    evaluationErrorType = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "mathparser.EvaluationError",
        "A row that fails: a zero divisor, a zero base or a missing value; .row is its label (None for a call).",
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
    py::class_<Formula>(m, "Formula", "A formula read once and computed as often as asked; safe to use from many threads.")
        .def(py::init<std::string, bool, bool>(), py::arg("text"), py::kw_only(), py::arg("zero_base") = false,
             py::arg("correctly_rounded") = Rules{}.correctlyRounded, initDoc.c_str())
        .def_property_readonly("text", &Formula::text)
        .def_property_readonly("zero_base", &Formula::zeroBase)
        .def_property_readonly("correctly_rounded", &Formula::correctlyRounded)
        .def_property_readonly("names", &Formula::names)
        .def("__call__", &Formula::call)
        .def("evaluate", &Formula::evaluate, py::arg("data"), py::kw_only(), py::arg("errors") = "raise",
             py::arg("zero") = py::bool_(false), py::arg("threads") = py::none(), py::arg("out") = py::none(),
             py::arg("bind") = py::none())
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
