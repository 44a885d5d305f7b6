// MathParser.Formula: a formula for data work. Parse a text once, compile it
// with the options wanted, then evaluate it for one row of numbers or for
// columns of them, from any number of threads at once.
//
// Texts are read as UTF-8; names come back as the text has them. Positions
// are indexes of characters (UTF-16 code units) in the text given.

using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Runtime.InteropServices;
using System.Security;
using System.Text;
using System.Threading;

namespace MathParser
{
    // How a compiled formula computes; or-ed together.
    [Flags]
    public enum FormulaOptions
    {
        None = 0,
        // A zero base raised to an exponent above 0 gives pow's value (0, or -0
        // for (-0)^3) instead of failing; with an exponent <= 0 or NaN it still
        // fails, and so does a zero divisor.
        ZeroBase = (int)Native.OptionZeroBase,
        // Every function correctly rounded to nearest, so that results are the
        // same on every platform and CPU (Windows builds always compute so).
        CorrectlyRounded = (int)Native.OptionCorrectlyRounded,
    }

    // What made a row fail.
    public enum FormulaFailure
    {
        None = 0,
        ZeroDivisor = 1, // the right operand of a quotient was zero (-0 too)
        ZeroBase = 2,    // the left operand of a power was zero (-0 too)
    }

    // A text that is no formula: where it stops being one and what is wrong there.
    public sealed class FormulaSyntaxException : FormatException
    {
        // The formula's text as given.
        public string Text { get; }
        // The index of the character where the text stops being a formula; the
        // text's length when it ends too soon.
        public int Position { get; }
        // What is wrong there, as the command-line tool says it.
        public string Hint { get; }

        internal FormulaSyntaxException(string text, int position, string hint)
            : base("not a formula: " + text + " (at " + position + ": " + hint + ")")
        {
            Text = text;
            Position = position;
            Hint = hint;
        }
    }

    // A row that failed: which one, what failed and the failing subexpression.
    public sealed class FormulaEvaluationException : ArithmeticException
    {
        // The row, from 0; 0 for a single row.
        public long Row { get; }
        public FormulaFailure Failure { get; }
        // The failing subexpression in the formula's syntax, such as "1/(X-1)".
        public string FailingPart { get; }

        internal FormulaEvaluationException(long row, FormulaFailure failure, string part)
            : base(MessageOf(row, failure, part))
        {
            Row = row;
            Failure = failure;
            FailingPart = part;
        }

        private static string MessageOf(long row, FormulaFailure failure, string part)
        {
            switch (failure)
            {
                case FormulaFailure.ZeroDivisor: return "division by zero in " + part + " at row " + row;
                case FormulaFailure.ZeroBase: return "zero base in " + part + " at row " + row;
                default: return "nothing fails at row " + row;
            }
        }
    }

    // A parsed formula: its names, and compiled forms of it.
    public sealed class Formula : IDisposable
    {
        private readonly FormulaHandle mHandle;
        // The handle stays open while compiled forms use it: this says whether
        // the formula itself is disposed.
        private volatile bool mDisposed;

        // The text as given.
        public string Text { get; }

        // The formula's names, greatest byte order first: the order in which
        // Evaluate takes their numbers.
        public IReadOnlyList<string> Names { get; }

        private Formula(string text, FormulaHandle handle, IReadOnlyList<string> names)
        {
            Text = text;
            mHandle = handle;
            Names = names;
        }

        // Reads a formula. Raises ArgumentNullException for a null text,
        // FormulaSyntaxException when the text is no formula (a text longer than
        // the reader takes too), OutOfMemoryException when memory runs out.
        public static Formula Parse(string text)
        {
            if (text == null)
                throw new ArgumentNullException(nameof(text));
            // The engine reads up to a zero byte: a text holding one is refused
            // there rather than read in part.
            int zero = text.IndexOf('\0');
            if (zero >= 0)
                throw new FormulaSyntaxException(text, zero, "unknown character '\\x00'");
            byte[] bytes = Encoding.UTF8.GetBytes(text);
            if (bytes.Length > Native.MaxTextLength)
                throw new FormulaSyntaxException(text, text.Length, "the text is longer than the reader takes");
            lock (Eval.Evaluator.ReaderLock)
            {
                int status;
                FormulaHandle handle = Native.mp_parse(bytes, (UIntPtr)bytes.Length, out status);
                if (handle.IsInvalid)
                {
                    handle.Dispose();
                    if (status == Native.OutOfMemory)
                        throw new OutOfMemoryException();
                    throw SyntaxError(text, bytes);
                }
                return new Formula(text, handle, NamesOf(handle));
            }
        }

        private static FormulaSyntaxException SyntaxError(string text, byte[] bytes)
        {
            byte[] hint = new byte[256];
            UIntPtr offset, length;
            int status = Native.mp_syntax_error(bytes, (UIntPtr)bytes.Length, out offset, hint, (UIntPtr)hint.Length,
                                                out length);
            if (status == Native.OutOfMemory)
                throw new OutOfMemoryException();
            if ((ulong)length >= (ulong)hint.Length)
            {
                hint = new byte[(int)(ulong)length + 1];
                Native.mp_syntax_error(bytes, (UIntPtr)bytes.Length, out offset, hint, (UIntPtr)hint.Length, out length);
            }
            int at = (int)Math.Min((ulong)offset, (ulong)bytes.Length);
            int position = Encoding.UTF8.GetCharCount(bytes, 0, at);
            return new FormulaSyntaxException(text, position,
                                              Encoding.UTF8.GetString(hint, 0, (int)Math.Min((ulong)length, (ulong)hint.Length - 1)));
        }

        private static IReadOnlyList<string> NamesOf(FormulaHandle handle)
        {
            int count = (int)(ulong)Native.mp_name_count(handle);
            string[] names = new string[count];
            for (int i = 0; i < count; ++i)
            {
                UIntPtr length;
                IntPtr bytes = Native.mp_name(handle, (UIntPtr)i, out length);
                byte[] name = new byte[(int)(ulong)length];
                Marshal.Copy(bytes, name, 0, name.Length);
                names[i] = Encoding.UTF8.GetString(name);
            }
            return new ReadOnlyCollection<string>(names);
        }

        // The formula compiled for evaluation by position, computing by options.
        // Raises ArgumentException for an option this library does not know,
        // ObjectDisposedException after Dispose, OutOfMemoryException when
        // memory runs out.
        public CompiledFormula Compile(FormulaOptions options = FormulaOptions.None)
        {
            if ((options & ~(FormulaOptions.ZeroBase | FormulaOptions.CorrectlyRounded)) != 0)
                throw new ArgumentException("unknown options: " + options, nameof(options));
            if (mDisposed)
                throw new ObjectDisposedException(nameof(Formula));
            int status;
            CompiledHandle compiled = Native.mp_compile_with(mHandle, (uint)options, out status);
            if (compiled.IsInvalid)
            {
                compiled.Dispose();
                if (status == Native.OutOfMemory)
                    throw new OutOfMemoryException();
                throw new ArgumentException("the formula cannot be compiled with " + options, nameof(options));
            }
            return new CompiledFormula(this, mHandle, compiled);
        }

        // Releases the parsed formula; compiled forms of it keep what they need.
        public void Dispose()
        {
            mDisposed = true;
            mHandle.Dispose();
        }
    }

    // A compiled formula. Evaluation is thread-safe: any number of threads may
    // evaluate one compiled formula at once; Dispose waits for none of them but
    // frees the native formula only once the last running call has returned.
    public sealed class CompiledFormula : IDisposable
    {
        // Rows are evaluated in blocks of this many, so that the per-thread
        // buffer of row codes stays small.
        private const int Block = 1 << 16;

        [ThreadStatic] private static int[] tCodes;

        private readonly FormulaHandle mTree;   // for the failing part of a row
        private readonly CompiledHandle mHandle;
        private readonly int mCount;
        private int mDisposed; // 1 once Dispose has run

        public IReadOnlyList<string> Names { get; }

        // The options it computes by: those it was compiled with and those the
        // build gives every formula (on Windows, CorrectlyRounded).
        public FormulaOptions Options { get; }

        internal CompiledFormula(Formula formula, FormulaHandle tree, CompiledHandle handle)
        {
            Names = formula.Names;
            mCount = formula.Names.Count;
            mHandle = handle;
            // The tree serves to explain failures; it is released with this object.
            bool added = false;
            tree.DangerousAddRef(ref added);
            mTree = tree;
            Options = (FormulaOptions)Native.mp_compiled_options(handle);
        }

        // The value for numbers[i] given to Names[i]. Raises ArgumentException
        // when numbers has not one number per name, FormulaEvaluationException
        // (row 0) on a zero divisor or a zero base, ObjectDisposedException
        // after Dispose.
        public double Evaluate(ReadOnlySpan<double> numbers)
        {
            double value;
            int status = Run(numbers, out value);
            if (status == Native.Ok)
                return value;
            if (status == Native.EvaluationError)
                throw Failure(numbers, 0);
            throw new ArgumentException("one number per name expected: " + mCount + ", got " + numbers.Length,
                                        nameof(numbers));
        }

        // As Evaluate, false instead of an exception on a zero divisor or a zero
        // base (value is then the engine's number for the failure).
        public bool TryEvaluate(ReadOnlySpan<double> numbers, out double value)
        {
            int status = Run(numbers, out value);
            if (status == Native.Ok)
                return true;
            if (status == Native.EvaluationError)
                return false;
            throw new ArgumentException("one number per name expected: " + mCount + ", got " + numbers.Length,
                                        nameof(numbers));
        }

        private unsafe int Run(ReadOnlySpan<double> numbers, out double value)
        {
            value = double.NaN;
            if (Volatile.Read(ref mDisposed) != 0)
                throw new ObjectDisposedException(nameof(CompiledFormula));
            if (numbers.Length != mCount)
                return Native.InvalidArgument;
            bool added = false;
            try
            {
                mHandle.DangerousAddRef(ref added);
                double result;
                int status;
                fixed (double* p = numbers)
                    status = Native.mp_compiled_evaluate(mHandle.DangerousGetHandle(), p, (UIntPtr)mCount, &result);
                value = result;
                return status;
            }
            catch (ObjectDisposedException)
            {
                throw new ObjectDisposedException(nameof(CompiledFormula));
            }
            finally
            {
                if (added)
                    mHandle.DangerousRelease();
            }
        }

        // Evaluates every row: columns[i][r] is Names[i]'s number in row r and
        // results[r] receives row r's value (for a failed row, the engine's
        // number for the failure). The indexes of failed rows go to failedRows,
        // as many as it holds, in order. Returns how many rows failed (all of
        // them, also those failedRows had no room for). Allocates nothing.
        // Raises ArgumentNullException for null columns or a null column,
        // ArgumentException for not one column per name or a column whose
        // length is not results.Length, ObjectDisposedException after Dispose.
        public long Evaluate(double[][] columns, Span<double> results, Span<long> failedRows)
        {
            CheckColumns(columns, results.Length);
            return Rows(columns, results, failedRows);
        }

        // As Evaluate with failedRows, raising FormulaEvaluationException for the
        // first failed row (what failed and the failing part) once every row's
        // result is written.
        public void Evaluate(double[][] columns, Span<double> results)
        {
            CheckColumns(columns, results.Length);
            Span<long> first = stackalloc long[1];
            if (Rows(columns, results, first) > 0)
                throw FailureOfRow(columns, first[0]);
        }

        // What fails row r of columns: FormulaFailure.None and an empty part when
        // nothing does. Raises as Evaluate does, and ArgumentOutOfRangeException
        // for a row outside the columns.
        public FormulaEvaluationException Explain(double[][] columns, long row)
        {
            CheckColumns(columns, columns == null || columns.Length == 0 ? 0 : columns[0].Length);
            if (mCount > 0 && (row < 0 || row >= columns[0].Length))
                throw new ArgumentOutOfRangeException(nameof(row));
            return FailureOfRow(columns, row);
        }

        private FormulaEvaluationException FailureOfRow(double[][] columns, long row)
        {
            double[] numbers = new double[mCount];
            for (int i = 0; i < mCount; ++i)
                numbers[i] = columns[i][row];
            return Failure(numbers, row);
        }

        private void CheckColumns(double[][] columns, int rows)
        {
            if (columns == null)
                throw new ArgumentNullException(nameof(columns));
            if (columns.Length != mCount)
                throw new ArgumentException("one column per name expected: " + mCount + ", got " + columns.Length,
                                            nameof(columns));
            for (int i = 0; i < columns.Length; ++i)
            {
                if (columns[i] == null)
                    throw new ArgumentNullException(nameof(columns), "the column of " + Names[i] + " is null");
                if (columns[i].Length != rows)
                    throw new ArgumentException("the column of " + Names[i] + " has " + columns[i].Length +
                                                " rows, the results " + rows, nameof(columns));
            }
        }

        private unsafe long Rows(double[][] columns, Span<double> results, Span<long> failedRows)
        {
            if (Volatile.Read(ref mDisposed) != 0)
                throw new ObjectDisposedException(nameof(CompiledFormula));
            int rows = results.Length;
            if (rows == 0)
                return 0;
            int[] codes = tCodes;
            if (codes == null)
                tCodes = codes = new int[Block];
            // At most a few hundred names: their pinning handles and pointers live
            // on the stack.
            int count = mCount;
            GCHandle* pins = stackalloc GCHandle[count];
            double** pointers = stackalloc double*[count];
            long failed = 0;
            bool added = false;
            int pinned = 0;
            try
            {
                mHandle.DangerousAddRef(ref added);
                for (; pinned < count; ++pinned)
                {
                    pins[pinned] = GCHandle.Alloc(columns[pinned], GCHandleType.Pinned);
                    pointers[pinned] = (double*)pins[pinned].AddrOfPinnedObject();
                }
                IntPtr handle = mHandle.DangerousGetHandle();
                fixed (double* values = results)
                fixed (int* c = codes)
                {
                    for (int start = 0; start < rows; start += Block)
                    {
                        int n = Math.Min(Block, rows - start);
                        int status = Native.mp_compiled_evaluate_batch(handle, pointers, (UIntPtr)count, (UIntPtr)n,
                                                                       values + start, c);
                        if (status == Native.OutOfMemory)
                            throw new OutOfMemoryException();
                        if (status != Native.Ok)
                            throw new InvalidOperationException("the engine refused the columns (status " + status + ")");
                        for (int r = 0; r < n; ++r)
                        {
                            if (c[r] != Native.Ok)
                            {
                                if (failed < failedRows.Length)
                                    failedRows[(int)failed] = start + r;
                                ++failed;
                            }
                        }
                        for (int i = 0; i < count; ++i)
                            pointers[i] += n;
                    }
                }
                return failed;
            }
            catch (ObjectDisposedException)
            {
                throw new ObjectDisposedException(nameof(CompiledFormula));
            }
            finally
            {
                for (int i = 0; i < pinned; ++i)
                    pins[i].Free();
                if (added)
                    mHandle.DangerousRelease();
            }
        }

        private unsafe FormulaEvaluationException Failure(ReadOnlySpan<double> numbers, long row)
        {
            byte[] text = new byte[512];
            int failure;
            int status;
            bool added = false;
            try
            {
                mTree.DangerousAddRef(ref added);
                fixed (double* p = numbers)
                    status = Native.mp_failing_part_with(mTree.DangerousGetHandle(), (uint)Options, p,
                                                         (UIntPtr)numbers.Length, out failure, text, (UIntPtr)text.Length);
            }
            finally
            {
                if (added)
                    mTree.DangerousRelease();
            }
            if (status == Native.OutOfMemory)
                throw new OutOfMemoryException();
            int length = Array.IndexOf(text, (byte)0);
            return new FormulaEvaluationException(row, (FormulaFailure)failure,
                                                  Encoding.UTF8.GetString(text, 0, length < 0 ? text.Length : length));
        }

        // Releases the compiled formula once no call is running on it; calls
        // after it raise ObjectDisposedException.
        public void Dispose()
        {
            if (Interlocked.Exchange(ref mDisposed, 1) == 0)
            {
                mHandle.Dispose();
                mTree.DangerousRelease();
            }
        }
    }

    internal sealed class FormulaHandle : SafeHandle
    {
        public FormulaHandle() : base(IntPtr.Zero, true) { }
        public override bool IsInvalid => handle == IntPtr.Zero;
        protected override bool ReleaseHandle()
        {
            Native.mp_free(handle);
            return true;
        }
    }

    internal sealed class CompiledHandle : SafeHandle
    {
        public CompiledHandle() : base(IntPtr.Zero, true) { }
        public override bool IsInvalid => handle == IntPtr.Zero;
        protected override bool ReleaseHandle()
        {
            Native.mp_compiled_free(handle);
            return true;
        }
    }

    // The engine's C interface; its codes and limits are generated from
    // mathparser_c.h into another part of this class.
    internal static partial class Native
    {
        private const string Library = "mathparser_c";

        static Native() { Eval.NativeLoader.Load(); }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern FormulaHandle mp_parse(byte[] text, UIntPtr length, out int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int mp_syntax_error(byte[] text, UIntPtr length, out UIntPtr offset, byte[] hint,
                                                 UIntPtr capacity, out UIntPtr hintLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void mp_free(IntPtr formula);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern UIntPtr mp_name_count(FormulaHandle formula);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr mp_name(FormulaHandle formula, UIntPtr index, out UIntPtr length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern CompiledHandle mp_compile_with(FormulaHandle formula, uint options, out int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint mp_compiled_options(CompiledHandle compiled);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void mp_compiled_free(IntPtr compiled);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl), SuppressUnmanagedCodeSecurity]
        public static extern unsafe int mp_compiled_evaluate(IntPtr compiled, double* numbers, UIntPtr count,
                                                             double* value);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl), SuppressUnmanagedCodeSecurity]
        public static extern unsafe int mp_compiled_evaluate_batch(IntPtr compiled, double** columns,
                                                                   UIntPtr columnCount, UIntPtr rows, double* values,
                                                                   int* codes);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern unsafe int mp_failing_part_with(IntPtr formula, uint options, double* numbers,
                                                             UIntPtr count, out int failure, byte[] text,
                                                             UIntPtr capacity);
    }
}
