// Nanoseconds per Evaluate of Eval.Evaluator on this runtime, for a formula of
// one, three and nine names: the host writes four numbers (or as many as there
// are) before each call, and in the second column also adds and removes a key,
// which makes the class bind the dictionary's entries again.

using System;
using System.Collections.Generic;
using System.Diagnostics;

class BenchHost : Eval.Evaluator
{
    readonly string[] keys = { "A", "B", "X", "Y" };
    readonly List<string> present = new List<string>();

    public BenchHost(string text)
    {
        if (!GetConstants(text))
            throw new Exception("not a formula: " + text);
        foreach (string key in keys)
            if (mConstants.ContainsKey(key))
                present.Add(key);
        foreach (string key in new List<string>(mConstants.Keys))
            mConstants[key] = 1.5;
    }

    // evaluate false: the host's own part alone, to tell it from Evaluate's.
    public double Run(int n, bool churn, bool evaluate = true)
    {
        double sum = 0;
        for (int i = 0; i < n; ++i)
        {
            foreach (string key in present)
                mConstants[key] = i & 1;
            if (churn)
            {
                mConstants.Add("EXTRA", 0);
                mConstants.Remove("EXTRA");
            }
            if (evaluate)
                sum += Evaluate();
        }
        return sum;
    }
}

static class Bench
{
    static double NsPerCall(BenchHost host, bool churn, bool evaluate = true)
    {
        host.Run(1000, churn, evaluate); // past compiling, and warm
        int n = 1000;
        double best = double.MaxValue;
        for (int repeat = 0; repeat < 3;)
        {
            Stopwatch watch = Stopwatch.StartNew();
            host.Run(n, churn, evaluate);
            double ns = watch.Elapsed.TotalMilliseconds * 1e6;
            if (ns < 2e7)
            {
                n *= 2;
                continue;
            }
            best = Math.Min(best, ns / n);
            ++repeat;
        }
        return best;
    }

    static int Main()
    {
        Console.WriteLine("| formula | ns / Evaluate | ns / Evaluate, a key added and removed before each call |" +
                          " of which the host's writes |");
        Console.WriteLine("|---|---:|---:|---:|");
        foreach (string text in new string[] { "A+1", "A*X+B", "A*X+B*Y-C/Z+W*E-PI" })
        {
            BenchHost host = new BenchHost(text);
            Console.WriteLine("| `" + text + "` | " + NsPerCall(host, false).ToString("F0") + " | " +
                              NsPerCall(host, true).ToString("F0") + " | " +
                              NsPerCall(host, false, false).ToString("F0") + " |");
            host.Dispose();
        }
        return 0;
    }
}
