// Nanoseconds per evaluation of the bench set's formulas, on one runtime:
// NCalc (parsed once, its parameters set before each evaluation), the facade
// Eval.Evaluator (the host writes the names' numbers before each call) and
// MathParser.Formula, one row at a time and over columns. As the native
// bench, each formula is evaluated many times, alternating the numbers with A
// and B and X and Y swapped. Every engine's values are checked against the
// file's expected values first (relative tolerance 1e-12); a formula an engine
// gets wrong is left out of its timing and counted.
//   dotnet run -c Release -- formulas.tsv [evaluations per formula] [rows per column]

using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using MathParser;

class FacadeHost : Eval.Evaluator
{
    readonly string[] mNames;
    readonly double[] mNormal, mSwapped;

    public FacadeHost(string text)
    {
        if (!GetConstants(text))
            throw new Exception("not a formula: " + text);
        mNames = mConstants.Keys.ToArray();
        mNormal = mNames.Select(n => Bench.Number(n, false)).ToArray();
        mSwapped = mNames.Select(n => Bench.Number(n, true)).ToArray();
    }

    public double Value(bool swapped)
    {
        double[] numbers = swapped ? mSwapped : mNormal;
        for (int i = 0; i < mNames.Length; ++i)
            mConstants[mNames[i]] = numbers[i];
        return Evaluate();
    }

    public double Run(int n)
    {
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += Value((i & 1) != 0);
        return sum;
    }
}

static class Bench
{
    public static double Number(string name, bool swapped)
    {
        switch (name)
        {
            case "A": return swapped ? 2.2 : 1.1;
            case "B": return swapped ? 1.1 : 2.2;
            case "C": return 3.3;
            case "X": return swapped ? 3.123456 : 2.123456;
            case "Y": return swapped ? 2.123456 : 3.123456;
            case "Z": return 4.123456;
            case "W": return 5.123456;
            case "E": return Math.E;
            case "PI": return Math.PI;
            default: throw new Exception("no number for " + name);
        }
    }

    static bool Close(double got, double expected) =>
        got == expected || Math.Abs(got - expected) <= 1e-12 * Math.Max(Math.Abs(expected), 1e-300) ||
        (double.IsNaN(got) && double.IsNaN(expected));

    // The formula in NCalc's syntax: every operation parenthesised (this
    // language's ^ groups from the left and binds looser than a unary minus),
    // ^ as Pow (NCalc's ^ is exclusive or), numbers as doubles.
    sealed class ToNCalc
    {
        readonly string mText;
        int mAt;
        ToNCalc(string text) { mText = text; }

        public static string Translate(string text)
        {
            ToNCalc t = new ToNCalc(text);
            string result = t.Sum();
            if (t.mAt != text.Length)
                throw new Exception("cannot translate " + text);
            return result;
        }

        char Peek() => mAt < mText.Length ? mText[mAt] : '\0';

        string Sum()
        {
            string left = Product();
            while (Peek() == '+' || Peek() == '-')
            {
                char op = mText[mAt++];
                left = "(" + left + " " + op + " " + Product() + ")";
            }
            return left;
        }

        string Product()
        {
            string left = Power();
            while (Peek() == '*' || Peek() == '/')
            {
                char op = mText[mAt++];
                left = "(" + left + " " + op + " " + Power() + ")";
            }
            return left;
        }

        string Power()
        {
            string left = Unary();
            while (Peek() == '^')
            {
                ++mAt;
                left = "Pow(" + left + ", " + Unary() + ")";
            }
            return left;
        }

        string Unary()
        {
            if (Peek() == '-')
            {
                ++mAt;
                return "(-" + Unary() + ")";
            }
            if (Peek() == '+')
            {
                ++mAt;
                return Unary();
            }
            return Primary();
        }

        string Primary()
        {
            char c = Peek();
            if (c == '(')
            {
                ++mAt;
                string inner = Sum();
                if (Peek() != ')')
                    throw new Exception("cannot translate " + mText);
                ++mAt;
                return "(" + inner + ")";
            }
            int start = mAt;
            if (char.IsDigit(c) || c == '.')
            {
                while (char.IsDigit(Peek()) || Peek() == '.')
                    ++mAt;
                string number = mText.Substring(start, mAt - start);
                return number.Contains(".") ? (number.StartsWith(".") ? "0" + number : number) : number + ".0";
            }
            if (char.IsUpper(c))
            {
                while (char.IsUpper(Peek()) || char.IsDigit(Peek()))
                    ++mAt;
                return "[" + mText.Substring(start, mAt - start) + "]";
            }
            if (char.IsLower(c))
            {
                while (char.IsLower(Peek()))
                    ++mAt;
                string function = mText.Substring(start, mAt - start);
                string operand = Unary();
                switch (function)
                {
                    case "sin": return "Sin(" + operand + ")";
                    case "cos": return "Cos(" + operand + ")";
                    case "tan": return "Tan(" + operand + ")";
                    case "sqrt": return "Sqrt(" + operand + ")";
                    case "ln": return "Ln(" + operand + ")";
                }
            }
            throw new Exception("cannot translate " + mText);
        }
    }

    sealed class Row
    {
        public string Text;
        public double Expected, ExpectedSwapped;
    }

    static double GeoMean(IEnumerable<double> ratios)
    {
        double sum = 0;
        int n = 0;
        foreach (double r in ratios)
        {
            sum += Math.Log(r);
            ++n;
        }
        return n == 0 ? double.NaN : Math.Exp(sum / n);
    }

    static double Time(Func<int, double> run, int n, ref double sink)
    {
        Stopwatch watch = Stopwatch.StartNew();
        sink += run(n);
        return watch.Elapsed.TotalMilliseconds * 1e6 / n;
    }

    static int Main(string[] args)
    {
        if (args.Length < 1)
        {
            Console.Error.WriteLine("usage: Bench formulas.tsv [evaluations per formula] [rows per column]");
            return 2;
        }
        int evaluations = args.Length > 1 ? int.Parse(args[1]) : 2000;
        int rows = args.Length > 2 ? int.Parse(args[2]) : 4096;
        List<Row> formulas = File.ReadLines(args[0]).Skip(1).Select(line => line.Split('\t')).Select(f => new Row
        {
            Text = f[0],
            Expected = double.Parse(f[1], CultureInfo.InvariantCulture),
            ExpectedSwapped = double.Parse(f[2], CultureInfo.InvariantCulture),
        }).ToList();

        var ncalcOptions = NCalc.ExpressionOptions.NoCache;
        int ncalcWrong = 0, facadeWrong = 0, singleWrong = 0, columnsWrong = 0;
        var ncalcDiffers = new List<string>();
        var facadeRatio = new List<double>();
        var singleRatio = new List<double>();
        var columnsRatio = new List<double>();
        double ncalcTotal = 0, facadeTotal = 0, singleTotal = 0, columnsTotal = 0;
        int timed = 0;
        double sink = 0;

        foreach (Row row in formulas)
        {
            using Formula formula = Formula.Parse(row.Text);
            string[] names = formula.Names.ToArray();
            // NCalc, parsed once.
            NCalc.Expression ncalc = new NCalc.Expression(ToNCalc.Translate(row.Text), ncalcOptions);
            Func<bool, double> ncalcValue = swapped =>
            {
                foreach (string name in names)
                    ncalc.Parameters[name] = Number(name, swapped);
                return Convert.ToDouble(ncalc.Evaluate(), CultureInfo.InvariantCulture);
            };
            bool ncalcRight = true;
            foreach (bool swapped in new[] { false, true })
            {
                double got = ncalcValue(swapped), expected = swapped ? row.ExpectedSwapped : row.Expected;
                if (!Close(got, expected))
                {
                    ncalcRight = false;
                    if (ncalcDiffers.Count < 5)
                        ncalcDiffers.Add($"{row.Text}: NCalc {got:R}, expected {expected:R}");
                }
            }
            if (!ncalcRight)
                ++ncalcWrong;

            // The facade.
            FacadeHost facade = new FacadeHost(row.Text);
            for (int i = 0; i < 200; ++i) // past the walks before it compiles
                facade.Value((i & 1) != 0);
            bool facadeRight = Close(facade.Value(false), row.Expected) && Close(facade.Value(true), row.ExpectedSwapped);
            if (!facadeRight)
                ++facadeWrong;

            // Formula, one row at a time and over columns.
            using CompiledFormula compiled = formula.Compile();
            double[] normal = names.Select(n => Number(n, false)).ToArray();
            double[] swappedRow = names.Select(n => Number(n, true)).ToArray();
            bool singleRight = Close(compiled.Evaluate(normal), row.Expected) &&
                               Close(compiled.Evaluate(swappedRow), row.ExpectedSwapped);
            if (!singleRight)
                ++singleWrong;
            double[][] columns = names.Select((n, i) =>
                Enumerable.Range(0, rows).Select(r => (r & 1) != 0 ? swappedRow[i] : normal[i]).ToArray()).ToArray();
            double[] results = new double[rows];
            compiled.Evaluate(columns, results, Span<long>.Empty);
            bool columnsRight = true;
            for (int r = 0; r < rows; ++r)
                columnsRight &= Close(results[r], (r & 1) != 0 ? row.ExpectedSwapped : row.Expected);
            if (!columnsRight)
                ++columnsWrong;

            if (!(ncalcRight && facadeRight && singleRight && columnsRight))
                continue;
            ++timed;
            double tNCalc = Time(n =>
            {
                double s = 0;
                for (int i = 0; i < n; ++i)
                    s += ncalcValue((i & 1) != 0);
                return s;
            }, evaluations, ref sink);
            double tFacade = Time(facade.Run, evaluations, ref sink);
            double tSingle = Time(n =>
            {
                double s = 0;
                for (int i = 0; i < n; ++i)
                    s += compiled.Evaluate((i & 1) != 0 ? swappedRow : normal);
                return s;
            }, evaluations, ref sink);
            int blocks = Math.Max(1, evaluations * 8 / rows);
            double tColumns = Time(n =>
            {
                for (int i = 0; i < n; ++i)
                    compiled.Evaluate(columns, results, Span<long>.Empty);
                return results[0];
            }, blocks, ref sink) / rows;
            facade.Dispose();
            ncalcTotal += tNCalc;
            facadeTotal += tFacade;
            singleTotal += tSingle;
            columnsTotal += tColumns;
            facadeRatio.Add(tNCalc / tFacade);
            singleRatio.Add(tNCalc / tSingle);
            columnsRatio.Add(tNCalc / tColumns);
        }

        Console.WriteLine($"{formulas.Count} formulas; values checked against the file's (relative 1e-12):");
        Console.WriteLine($"  wrong: NCalc {ncalcWrong}, facade {facadeWrong}, Formula rows {singleWrong}, columns {columnsWrong}");
        foreach (string d in ncalcDiffers)
            Console.WriteLine("  " + d);
        Console.WriteLine($"{timed} formulas timed, {evaluations} evaluations each, columns of {rows} rows; mean ns per evaluation:");
        Console.WriteLine($"  NCalc {ncalcTotal / timed:F1}, facade {facadeTotal / timed:F1}, Formula rows {singleTotal / timed:F1}, " +
                          $"columns {columnsTotal / timed:F2}");
        Console.WriteLine("geo-mean speed-up over NCalc:");
        Console.WriteLine($"  facade {GeoMean(facadeRatio):F1}x (goal 3x)");
        Console.WriteLine($"  Formula one row at a time {GeoMean(singleRatio):F1}x");
        Console.WriteLine($"  Formula columns {GeoMean(columnsRatio):F1}x (goal 30x)");
        return sink == 12345.678 ? 1 : 0;
    }
}
