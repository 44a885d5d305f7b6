// The road of one formula, from a .NET host: derive from Eval.Evaluator, read
// A*X^2+B, set its names, evaluate.
//   mcs -r:Eval.dll Example.cs && LD_LIBRARY_PATH=<folder of libmathparser_c.so> mono Example.exe

using System;
using System.Collections.Generic;

class Host : Eval.Evaluator
{
    public double Run(string formula, double a, double x, double b)
    {
        if (!GetConstants(formula))
            throw new Exception("not a formula: " + formula);
        List<string> names = new List<string>(mConstants.Keys);
        Console.WriteLine(string.Join(", ", names.ToArray()));
        mConstants["A"] = a;
        mConstants["X"] = x;
        mConstants["B"] = b;
        return Evaluate();
    }
}

static class Example
{
    static int Main()
    {
        Host host = new Host();
        try
        {
            Console.WriteLine(host.Run("A*X^2+B", 2, 3, 1));
            return 0;
        }
        finally
        {
            host.Dispose();
        }
    }
}
