// The Python module: formulas over numbers, NumPy arrays and pandas columns.
#include <mathparser/MathParser.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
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
    const std::string seen(text.c_str()); // the engine reads up to the first zero byte
    SyntaxError syntax;
    {
        const std::lock_guard<std::mutex> lock(readerMutex);
        syntax = describeSyntaxError(seen.c_str());
    }
    const std::size_t offset = syntax.offset < 0 ? seen.size() : static_cast<std::size_t>(syntax.offset);
    const std::string prefix = "not a formula: ";
    const std::string hint = visibleText(explainSyntaxError(seen, syntax));
    const std::string marker(prefix.size() + caretColumn(seen, offset), ' ');
    py::object error = notAFormulaType(prefix + visibleText(seen) + "\n" + marker + "^ " + hint);
    error.attr("offset") = offset;
    error.attr("hint") = hint;
    PyErr_SetObject(notAFormulaType.ptr(), error.ptr());
    throw py::error_already_set();
}

// The tree of a text, read under the reader's lock; NotAFormula for no formula.
std::unique_ptr<MathParserNode> readTree(const std::string& text) {
    std::unique_ptr<MathParserNode> tree;
    {
        const std::lock_guard<std::mutex> lock(readerMutex);
        tree.reset(MathParserNode::parse(text.c_str()));
    }
    if (!tree)
        raiseNotAFormula(text);
    return tree;
}

// Raises EvaluationError, naming what fails the tree for these numbers:
// "Evaluation error in row 2: a zero base in X^A with A=2, X=0".
[[noreturn]] void raiseEvaluationError(const std::string& where, MathParserNode* tree,
                                       const std::vector<std::string>& names, const double* numbers,
                                       const Rules& rules) {
    const FailingPart part = findFailingPart(tree, names, numbers, 200, rules);
    std::string message = "Evaluation error" + where + ": ";
    if (part.failure == FailingPart::Failure::None) {
        message += "a zero divisor or a zero base";
    } else {
        message += part.failure == FailingPart::Failure::ZeroDivisor ? "a zero divisor in " : "a zero base in ";
        message += visibleText(part.text);
        for (std::size_t i = 0; i < part.numbers.size(); ++i)
            message += (i == 0 ? " with " : ", ") + visibleText(part.numbers[i].first) + "=" +
                       py::repr(py::float_(part.numbers[i].second)).cast<std::string>();
    }
    PyErr_SetString(evaluationErrorType.ptr(), message.c_str());
    throw py::error_already_set();
}

// A numeric column as contiguous doubles, or a scalar.
struct Input {
    py::array_t<double, py::array::c_style | py::array::forcecast> array;
    bool scalar = false;
};

class Formula {
public:
    Formula(std::string text, bool zeroBase) : mText(std::move(text)), mTree(readTree(mText)) {
        Rules rules;
        rules.zeroBase = zeroBase;
        mCompiled = std::make_shared<const CompiledFormula>(mTree.get(), CompiledFormula::namesOf(mTree.get()), rules);
    }

    const std::string& text() const { return mText; }
    bool zeroBase() const { return mCompiled->rules().zeroBase; }
    py::tuple names() const { return py::cast(mCompiled->names()); }

    double call(const py::kwargs& numbers) const {
        bool zero = false;
        if (numbers.contains("zero"))
            zero = numbers["zero"].cast<bool>();
        std::vector<double> row;
        for (const std::string& name : mCompiled->names()) {
            if (numbers.contains(name.c_str()))
                row.push_back(numbers[name.c_str()].cast<double>());
            else if (zero)
                row.push_back(0.0);
            else
                throw py::key_error(name);
        }
        const ExpressionValue v = mCompiled->evaluate(row.data());
        if (v.res() == ExpressionError)
            raiseEvaluationError("", mTree.get(), mCompiled->names(), row.data(), mCompiled->rules());
        return v.val();
    }

    py::object evaluate(py::object data, const std::string& errors, bool zero, py::object threads, py::object out,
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

py::object Formula::evaluate(py::object data, const std::string& errors, bool zero, py::object threads, py::object out,
                             py::object bind) const {
    if (errors != "raise" && errors != "nan" && errors != "mask")
        throw py::value_error("errors must be \"raise\", \"nan\" or \"mask\", not \"" + errors + "\"");
    const bool frame = isFrame(data);
    const std::vector<std::string>& names = mCompiled->names();
    std::vector<Input> inputs(names.size());
    py::ssize_t rows = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        py::object key = py::str(names[i]);
        if (!bind.is_none() && bind.contains(key))
            key = bind[key];
        py::object value;
        if (frame ? data.attr("columns").contains(key) : data.contains(key))
            value = data[key];
        else if (zero)
            value = py::float_(0.0);
        else
            throw py::key_error(names[i]);
        if (py::hasattr(value, "to_numpy") && !py::isinstance<py::array>(value))
            value = value.attr("to_numpy")();
        py::array_t<double, py::array::c_style | py::array::forcecast> array(value);
        if (array.ndim() == 0) {
            inputs[i].scalar = true;
        } else if (array.ndim() != 1) {
            throw py::value_error(names[i] + ": an array of one dimension was expected");
        } else if (rows >= 0 && array.shape(0) != rows) {
            throw py::value_error("the arrays differ in length: " + names[i] + " has " +
                                  std::to_string(array.shape(0)) + " rows, others " + std::to_string(rows));
        } else {
            rows = array.shape(0);
        }
        inputs[i].array = std::move(array);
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
        values = out.cast<py::array_t<double>>();
        if (!py::isinstance<py::array_t<double>>(out) || values.ndim() != 1 || values.shape(0) != rows ||
            !(values.flags() & py::array::c_style))
            throw py::value_error("out must be a contiguous float64 array of " + std::to_string(rows) + " rows");
    }
    std::size_t workers = threads.is_none() ? std::max(1u, std::thread::hardware_concurrency())
                                            : std::max<std::size_t>(1, threads.cast<std::size_t>());
    constexpr std::size_t RowsPerThread = 16384; // fewer rows are not worth a thread
    workers = std::min(workers, std::max<std::size_t>(1, n / RowsPerThread));
    // What errors asks of failed rows is done by each thread for its own rows,
    // so that nothing runs on one core but the set-up.
    py::array_t<bool> failed;
    bool* const failedRows = errors == "mask" ? (failed = py::array_t<bool>(rows)).mutable_data() : nullptr;
    const bool nanForFailed = errors == "nan";
    double* const results = values.mutable_data();
    std::vector<std::size_t> firstFailed(workers, n);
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
    }
    const std::size_t first = *std::min_element(firstFailed.begin(), firstFailed.end());
    if (errors == "raise" && first < n) {
        std::vector<double> row(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            row[i] = inputs[i].scalar ? *inputs[i].array.data() : inputs[i].array.data()[first];
        raiseEvaluationError(" in row " + std::to_string(first), mTree.get(), names, row.data(), mCompiled->rules());
    }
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
py::tuple walk(const std::string& text, const py::dict& numbers, bool zeroBase) {
    const std::unique_ptr<MathParserNode> tree = readTree(text);
    SlotMap slots;
    for (const auto& [key, value] : numbers)
        slots.insert(key.cast<std::string>(), ExpressionValue(value.cast<double>()));
    Rules rules;
    rules.zeroBase = zeroBase;
    const ExpressionValue v = MathParserEvaluator(slots, rules).evaluate(tree.get());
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
        "mathparser.EvaluationError", "A zero divisor or a zero base.", PyExc_ArithmeticError, nullptr));
    m.attr("NotAFormula") = notAFormulaType;
    m.attr("EvaluationError") = evaluationErrorType;

    py::class_<Formula>(m, "Formula", "A formula read once and computed as often as asked; safe to use from many threads.")
        .def(py::init<std::string, bool>(), py::arg("text"), py::kw_only(), py::arg("zero_base") = false,
             "zero_base=True: a zero base raised to an exponent greater than 0 gives pow's value (0, or -0 for\n"
             "(-0)^3) instead of an EvaluationError; an exponent <= 0 or NaN still fails, as a zero divisor does.")
        .def_property_readonly("text", &Formula::text)
        .def_property_readonly("zero_base", &Formula::zeroBase)
        .def_property_readonly("names", &Formula::names)
        .def("__call__", &Formula::call)
        .def("evaluate", &Formula::evaluate, py::arg("data"), py::kw_only(), py::arg("errors") = "raise",
             py::arg("zero") = false, py::arg("threads") = py::none(), py::arg("out") = py::none(),
             py::arg("bind") = py::none())
        .def("__repr__",
             [](const Formula& f) {
                 return "mathparser.Formula(" + py::repr(py::str(f.text())).cast<std::string>() +
                        (f.zeroBase() ? ", zero_base=True)" : ")");
             })
        .def(py::pickle([](const Formula& f) { return py::make_tuple(f.text(), f.zeroBase()); },
                        [](const py::tuple& state) {
                            // A state of one item is the text alone, from before zero_base.
                            return Formula(state[0].cast<std::string>(), state.size() > 1 && state[1].cast<bool>());
                        }));
    m.def("_walk", &walk, py::arg("text"), py::arg("numbers"), py::arg("zero_base") = false,
          "The tree walker's (value, failed) for one row; for tests.");
    m.def("_expression", &expression, "The formula as a NumPy or numexpr expression; for the benchmark.");
}
