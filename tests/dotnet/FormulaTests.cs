// MathParser.Formula on CoreCLR: errors, options, columns against single rows
// bit for bit, and many threads on one compiled formula.

using System;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using MathParser;
using Xunit;

public class FormulaTests
{
    static long Bits(double x) => BitConverter.DoubleToInt64Bits(x);

    [Fact]
    public void NamesInTheOrderEvaluateTakesThem()
    {
        using (Formula f = Formula.Parse("A*X^2+B"))
        {
            Assert.Equal(new[] { "X", "B", "A" }, f.Names);
            using (CompiledFormula c = f.Compile())
                Assert.Equal(19.0, c.Evaluate(new double[] { 3, 1, 2 }));
        }
    }

    // (text, position, hint); positions count characters, the engine's offsets bytes
    [Theory]
    [InlineData("A+", 2, "missing operand after '+'")]
    [InlineData("", 0, "there is no formula, only an empty text")]
    [InlineData("(A+1", 4, "'(' is never closed")]
    [InlineData("x+1", 0, "'x': names are upper-case letters and digits, as X")]
    [InlineData("A**2", 2, "'**' is no operator: use ^ for powers")]
    [InlineData("\u00e9+1", 0, "unknown character '\u00e9'")]
    [InlineData("A+\u00e9", 2, "unknown character '\u00e9'")]
    [InlineData("A+\0B", 2, "unknown character '\\x00'")]
    public void NoFormulaSaysWhereAndWhy(string text, int position, string hint)
    {
        FormulaSyntaxException e = Assert.Throws<FormulaSyntaxException>(() => Formula.Parse(text));
        Assert.True(e.Position == position, $"{text}: position {e.Position}, expected {position} ({e.Hint})");
        Assert.Equal(hint, e.Hint);
        Assert.Equal(text, e.Text);
        Assert.IsAssignableFrom<FormatException>(e);
    }

    [Fact]
    public void NullsAndWrongShapesAreRefused()
    {
        Assert.Throws<ArgumentNullException>(() => Formula.Parse(null));
        using (CompiledFormula c = Formula.Parse("A-B").Compile())
        {
            double[] results = new double[3];
            Assert.Throws<ArgumentNullException>(() => c.Evaluate(null, results));
            Assert.Throws<ArgumentNullException>(() => c.Evaluate(new double[][] { new double[3], null }, results));
            ArgumentException e = Assert.Throws<ArgumentException>(
                () => c.Evaluate(new double[][] { new double[3], new double[2] }, results));
            Assert.Contains("the column of A has 2 rows", e.Message);
            Assert.Throws<ArgumentException>(() => c.Evaluate(new double[][] { new double[3] }, results));
            Assert.Throws<ArgumentException>(() => c.Evaluate(new double[] { 1 }));
            Assert.Throws<ArgumentException>(() => c.Evaluate(new double[] { 1, 2, 3 }));
        }
    }

    [Fact]
    public void ZeroDivisorRowsAreNamed()
    {
        using (CompiledFormula c = Formula.Parse("2+1/(X-1)").Compile())
        {
            double[][] columns = { new double[] { 1, 2, 1, 3 } };
            double[] results = new double[4];
            long[] failed = new long[1];
            Assert.Equal(2, c.Evaluate(columns, results, failed));
            Assert.Equal(0, failed[0]);
            Assert.Equal(3.0, results[1]);
            Assert.Equal(2.5, results[3]);

            FormulaEvaluationException e = Assert.Throws<FormulaEvaluationException>(() => c.Evaluate(columns, results));
            Assert.Equal(0, e.Row);
            Assert.Equal(FormulaFailure.ZeroDivisor, e.Failure);
            Assert.Equal("1/(X-1)", e.FailingPart);
            Assert.Equal(3.0, results[1]); // every row written all the same

            e = c.Explain(columns, 2);
            Assert.Equal(2, e.Row);
            Assert.Equal(FormulaFailure.ZeroDivisor, e.Failure);
            Assert.Equal(FormulaFailure.None, c.Explain(columns, 1).Failure);
            Assert.Equal("nothing fails at row 1", c.Explain(columns, 1).Message);
            Assert.Equal("division by zero in 1/(X-1) at row 2", e.Message);
            Assert.Throws<ArgumentOutOfRangeException>(() => c.Explain(columns, 4));

            e = Assert.Throws<FormulaEvaluationException>(() => c.Evaluate(new double[] { 1 }));
            Assert.Equal("1/(X-1)", e.FailingPart);
            Assert.False(c.TryEvaluate(new double[] { 1 }, out _));
            Assert.True(c.TryEvaluate(new double[] { 3 }, out double v) && v == 2.5);
        }
    }

    [Fact]
    public void OptionsChooseZeroBasesAndRounding()
    {
        using (Formula f = Formula.Parse("B^X"))
        {
            using (CompiledFormula plain = f.Compile())
            {
                FormulaEvaluationException e = Assert.Throws<FormulaEvaluationException>(
                    () => plain.Evaluate(new double[] { 2, 0 }));
                Assert.Equal(FormulaFailure.ZeroBase, e.Failure);
                Assert.Equal(FormulaOptions.None, plain.Options & FormulaOptions.ZeroBase);
            }
            using (CompiledFormula zero = f.Compile(FormulaOptions.ZeroBase))
            {
                Assert.Equal(0.0, zero.Evaluate(new double[] { 2, 0 }));
                Assert.Equal(Bits(-0.0), Bits(zero.Evaluate(new double[] { 3, -0.0 })));
                Assert.Equal(FormulaFailure.ZeroBase, zero.Explain(new[] { new double[] { -1 }, new double[] { 0 } }, 0).Failure);
                Assert.True(zero.Options.HasFlag(FormulaOptions.ZeroBase));
            }
            using (CompiledFormula rounded = f.Compile(FormulaOptions.CorrectlyRounded))
            {
                Assert.True(rounded.Options.HasFlag(FormulaOptions.CorrectlyRounded));
                Assert.Equal(8.0, rounded.Evaluate(new double[] { 3, 2 }));
            }
            Assert.Throws<ArgumentException>(() => f.Compile((FormulaOptions)4));
        }
    }

    static double[][] Columns(int names, int rows, int seed)
    {
        Random random = new Random(seed);
        return Enumerable.Range(0, names)
            .Select(i => Enumerable.Range(0, rows).Select(r => random.NextDouble() * 8 - 2).ToArray()).ToArray();
    }

    [Theory]
    [InlineData(0)]
    [InlineData(1)]
    [InlineData(1000000)]
    public void ColumnsAreSingleRowsBitForBit(int rows)
    {
        using (Formula f = Formula.Parse("A*X^2+B/Y-sin(X)*ln(A+3)+sqrt(Y*Y)"))
        using (CompiledFormula c = f.Compile(FormulaOptions.CorrectlyRounded))
        {
            double[][] columns = Columns(f.Names.Count, rows, rows);
            double[] results = new double[rows];
            Assert.Equal(0, c.Evaluate(columns, results, Span<long>.Empty));
            double[] row = new double[f.Names.Count];
            for (int r = 0; r < rows; ++r)
            {
                for (int i = 0; i < row.Length; ++i)
                    row[i] = columns[i][r];
                double single = c.Evaluate(row);
                if (Bits(single) != Bits(results[r]))
                    Assert.Fail($"row {r}: columns {results[r]:R}, single row {single:R}");
            }
        }
    }

    [Fact]
    public void ColumnsAllocateNothingWhereNoRowFails()
    {
        using (CompiledFormula c = Formula.Parse("A*X+B").Compile())
        {
            double[][] columns = Columns(3, 100000, 3); // more rows than one block
            double[] results = new double[100000];
            long[] failed = new long[1];
            double[] row = { 1, 2, 3 };
            c.Evaluate(columns, results, failed);
            c.Evaluate(columns, results);
            c.Evaluate(row);
            long before = GC.GetAllocatedBytesForCurrentThread();
            for (int i = 0; i < 10; ++i)
            {
                c.Evaluate(columns, results, failed);
                c.Evaluate(columns, results);
                c.Evaluate(row);
            }
            Assert.Equal(0, GC.GetAllocatedBytesForCurrentThread() - before);
        }
    }

    [Fact]
    public void FormulaWithoutNames()
    {
        using (CompiledFormula c = Formula.Parse("sqrt(16)+1").Compile())
        {
            Assert.Empty(c.Names);
            Assert.Equal(5.0, c.Evaluate(ReadOnlySpan<double>.Empty));
            double[] results = new double[3];
            c.Evaluate(new double[0][], results);
            Assert.Equal(new[] { 5.0, 5.0, 5.0 }, results);
        }
    }

    [Fact]
    public void ManyThreadsOnOneCompiledFormula()
    {
        using (Formula f = Formula.Parse("A*X^2+B/(X-1)"))
        using (CompiledFormula c = f.Compile())
        {
            const int rows = 20000;
            double[][] columns = Columns(f.Names.Count, rows, 7);
            columns[0][5] = 1; // X: a zero divisor in row 5
            double[] expected = new double[rows];
            long[] failed = new long[4];
            Assert.Equal(1, c.Evaluate(columns, expected, failed));
            int errors = 0;
            Parallel.For(0, 16, new ParallelOptions { MaxDegreeOfParallelism = 8 }, t =>
            {
                double[] results = new double[rows];
                long[] mine = new long[4];
                for (int round = 0; round < 5; ++round)
                {
                    if (c.Evaluate(columns, results, mine) != 1 || mine[0] != 5)
                        Interlocked.Increment(ref errors);
                    try
                    {
                        c.Evaluate(columns, results);
                        Interlocked.Increment(ref errors);
                    }
                    catch (FormulaEvaluationException e)
                    {
                        if (e.Row != 5 || e.FailingPart != "B/(X-1)")
                            Interlocked.Increment(ref errors);
                    }
                    for (int r = 0; r < rows; ++r)
                        if (Bits(results[r]) != Bits(expected[r]))
                            Interlocked.Increment(ref errors);
                    double[] row = new double[3];
                    for (int r = t; r < rows; r += 97)
                    {
                        for (int i = 0; i < 3; ++i)
                            row[i] = columns[i][r];
                        if (c.TryEvaluate(row, out double v) != (r != 5) || Bits(v) != Bits(expected[r]))
                            Interlocked.Increment(ref errors);
                    }
                }
            });
            Assert.Equal(0, errors);
        }
    }

    [Fact]
    public void DisposeEndsUseAndKeepsCompiledForms()
    {
        Formula f = Formula.Parse("1/X");
        CompiledFormula c = f.Compile();
        f.Dispose();
        Assert.Throws<ObjectDisposedException>(() => f.Compile());
        // The compiled form keeps the tree it explains failures with.
        Assert.Equal("1/X", Assert.Throws<FormulaEvaluationException>(() => c.Evaluate(new double[] { 0 })).FailingPart);
        c.Dispose();
        c.Dispose();
        Assert.Throws<ObjectDisposedException>(() => c.Evaluate(new double[] { 2 }));
        Assert.Throws<ObjectDisposedException>(() => c.Evaluate(new[] { new double[1] }, new double[1]));
    }
}
