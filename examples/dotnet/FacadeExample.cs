// The facade from the NuGet package: a host derived from Eval.Evaluator reads
// A*X^2+B, sets its names and evaluates.
using System;
using System.Collections.Generic;

class Host : Eval.Evaluator
{
    public double Run(string formula, double a, double x, double b)
    {
        if (!GetConstants(formula))
            throw new Exception("not a formula: " + formula);
        Console.WriteLine(string.Join(", ", new List<string>(mConstants.Keys)));
        mConstants["A"] = a;
        mConstants["X"] = x;
        mConstants["B"] = b;
        return Evaluate();
    }
}

static class FacadeExample
{
    static void Main()
    {
        using (Host host = new Host())
            Console.WriteLine(host.Run("A*X^2+B", 2, 3, 1));
    }
}
