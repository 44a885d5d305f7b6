// MathParser.Formula: parse once, compile, evaluate one row or whole columns.
using System;
using MathParser;

static class FormulaExample
{
    static void Main()
    {
        using Formula formula = Formula.Parse("A*X^2+B/(X-1)");
        Console.WriteLine(string.Join(", ", formula.Names)); // the order numbers are given in

        using CompiledFormula compiled = formula.Compile(FormulaOptions.CorrectlyRounded);
        Console.WriteLine(compiled.Evaluate(new double[] { 3, 1, 2 })); // X=3, B=1, A=2

        // One column per name. Row 0 raises zero to a power, which fails unless
        // compiled with FormulaOptions.ZeroBase; row 1 divides by zero.
        double[][] columns = { new double[] { 0, 1, 2, 3 }, new double[] { 1, 1, 1, 1 }, new double[] { 2, 2, 2, 2 } };
        double[] results = new double[4];
        long[] failed = new long[4];
        long count = compiled.Evaluate(columns, results, failed);
        for (int row = 0; row < results.Length; ++row)
            if (Array.IndexOf(failed, (long)row, 0, (int)count) < 0)
                Console.WriteLine($"row {row}: {results[row]}");
        for (int i = 0; i < count; ++i)
            Console.WriteLine(compiled.Explain(columns, failed[i]).Message);

        try
        {
            Formula.Parse("A+*B");
        }
        catch (FormulaSyntaxException e)
        {
            Console.WriteLine($"at {e.Position}: {e.Hint}");
        }
    }
}
