// Eval.Evaluator on a real runtime: each case runs in a host derived from it.
// Prints one line per failure and a closing line "N passed, N failed". The
// same scenarios run on Mono (this file's Main) and on CoreCLR (FacadeTests.cs
// calls Run).

using System;
using System.Collections.Generic;

class Host : Eval.Evaluator
{
    public bool Read(string text) { return GetConstants(text); }
    public double Value() { return Evaluate(); }
    public Dictionary<string, double> Constants { get { return mConstants; } set { mConstants = value; } }
    public string Names()
    {
        List<string> names = new List<string>(mConstants.Keys);
        return string.Join(",", names.ToArray());
    }
}

static class EvaluatorTests
{
    static int passed;
    static List<string> failures = new List<string>();

    static void Check(bool ok, string what)
    {
        if (ok)
            ++passed;
        else
        {
            failures.Add(what);
            Console.WriteLine("FAILED: " + what);
        }
    }

    static void Equal(object got, object expected, string what)
    {
        Check(object.Equals(got, expected), what + ": got " + got + ", expected " + expected);
    }

    static string ErrorOf(Host host)
    {
        try
        {
            host.Value();
            return null;
        }
        catch (Exception e)
        {
            return e.Message;
        }
    }

    static Host Fresh(string text, bool compiled)
    {
        Host h = new Host();
        Check(h.Read(text), text + " reads");
        if (compiled)
            for (int i = 0; i < 100; ++i)
                ErrorOf(h);
        return h;
    }

    static void Scenarios(string path, bool compiled)
    {
        Host h = Fresh("A*10+B", compiled);
        h.Constants["A"] = 1; h.Constants["B"] = 0.5;
        Equal(h.Value(), 10.5, "A*10+B" + path);
        h.Constants.Add("\u0141", 2);
        Equal(h.Value(), 10.5, "a colliding key added after A" + path);
        h.Constants.Remove("A");
        Equal(h.Value(), 20.5, "A removed: the colliding key counts" + path);
        // The runtime's dictionary puts a key added after a removal in the freed
        // place, so A is enumerated first again.
        h.Constants.Add("A", 3);
        Equal(h.Value(), 30.5, "A re-added in its old place: A counts" + path);
        h.Constants.Remove("\u0141");
        Equal(h.Value(), 30.5, "the colliding key removed" + path);
        h.Constants.Remove("B");
        Equal(h.Value(), 30.0, "a removed name reads 0" + path);
        h.Constants["B"] = 4;
        Equal(h.Value(), 34.0, "a name added through the indexer" + path);
        h.Dispose();

        h = Fresh("A-B", compiled);
        h.Constants["A"] = 5; h.Constants["B"] = 1;
        Equal(h.Value(), 4.0, "A-B" + path);
        Dictionary<string, double> old = h.Constants;
        Dictionary<string, double> other = new Dictionary<string, double>();
        other.Add("B", 10);
        h.Constants = other;
        Equal(h.Value(), -10.0, "another dictionary" + path);
        other.Add("A", 2);
        Equal(h.Value(), -8.0, "a key added to it" + path);
        // Equal keys, other string objects, in another order.
        Dictionary<string, double> copy = new Dictionary<string, double>();
        copy.Add(new string('B', 1), 1);
        copy.Add(new string('A', 1), 7);
        h.Constants = copy;
        Equal(h.Value(), 6.0, "equal keys as other objects" + path);
        h.Constants = old;
        Equal(h.Value(), 4.0, "the first dictionary again" + path);
        h.Constants = null;
        Equal(h.Value(), 0.0, "no dictionary: every name reads 0" + path);
        h.Dispose();

        h = Fresh("X*X-Y", compiled);
        bool all = true;
        for (int i = 0; i < 200; ++i)
        {
            h.Constants["X"] = i; h.Constants["Y"] = 0.5 * i;
            all &= h.Value() == (double)i * i - 0.5 * i;
        }
        Check(all, "numbers changed between many calls" + path);
        h.Dispose();

        h = Fresh("X/D", compiled);
        h.Constants["X"] = 10; h.Constants["D"] = 0;
        Equal(ErrorOf(h), "Evaluation error.", "a zero divisor" + path);
        h.Constants["D"] = 4;
        Equal(h.Value(), 2.5, "then a fixed number" + path);
        h.Dispose();
    }

    const string NoFormula = "Evaluate: there is no formula; GetConstants has not read one.";

    static int Main()
    {
        Run();
        Console.WriteLine(passed + " passed, " + failures.Count + " failed");
        return failures.Count == 0 ? 0 : 1;
    }

    // Runs every scenario; returns the failures, one line each.
    public static List<string> Run()
    {
        passed = 0;
        failures = new List<string>();
        Host h = new Host();
        Equal(ErrorOf(h), NoFormula, "Evaluate before any formula");
        Check(h.Constants == null, "no dictionary before any formula");

        Check(h.Read("A*X^2+B"), "A*X^2+B reads");
        Equal(h.Names(), "X,B,A", "names in descending byte order");
        Equal(h.Constants["X"], 0.0, "new names start at 0");
        h.Constants["A"] = 2; h.Constants["X"] = 3; h.Constants["B"] = 1;
        Equal(h.Value(), 19.0, "A*X^2+B at 2, 3, 1");

        Dictionary<string, double> first = h.Constants;
        Check(h.Read("A*X^2+B"), "the same text again");
        Check(!object.ReferenceEquals(first, h.Constants), "a new dictionary each time");
        Equal(h.Constants["A"], 2.0, "A carried over");
        Check(h.Read("A+C"), "A+C reads");
        Equal(h.Names(), "C,A", "B gone, C new");
        Equal(h.Constants["A"], 2.0, "A still carried over");
        Equal(h.Constants["C"], 0.0, "C starts at 0");

        Dictionary<string, double> names = h.Constants;
        Check(!h.Read("A+"), "A+ is no formula");
        Check(object.ReferenceEquals(names, h.Constants), "the dictionary stays when the text is no formula");
        Equal(ErrorOf(h), NoFormula, "Evaluate when stale");
        Check(!h.Read(""), "the empty text is no formula");
        Check(h.Read("A-C"), "a formula after a stale state");
        Equal(h.Value(), 2.0, "numbers carried over through the stale state");

        Check(h.Read("X/D"), "X/D reads");
        h.Constants["X"] = 10;
        Equal(ErrorOf(h), "Evaluation error.", "division by zero");
        Equal(ErrorOf(h), "Evaluation error.", "still Ready after the error");
        h.Constants["D"] = 4;
        Equal(h.Value(), 2.5, "recovery after the host sets the divisor");
        Check(h.Read("0^D"), "0^D reads");
        Equal(ErrorOf(h), "Evaluation error.", "a zero base");

        Check(h.Read("sqrt(-1)"), "sqrt(-1) reads");
        Check(double.IsNaN(h.Value()), "NaN is returned as a value");
        Check(h.Read("sqrt(16)+1"), "a formula without names");
        Equal(h.Constants.Count, 0, "an empty dictionary");
        Equal(h.Value(), 5.0, "sqrt(16)+1");

        Check(h.Read("t\u0161n(0)+1"), "U+0161 reads as the letter a");
        Equal(h.Value(), 1.0, "tan(0)+1");
        Check(h.Read("2\u0100+junk"), "U+0100 ends the text");
        Equal(h.Value(), 2.0, "the text before U+0100");
        Check(h.Read("3\u2000junk"), "U+2000 ends the text");
        Check(!h.Read("1+\u00e9"), "U+00E9 is no token");

        Check(h.Read("A*10"), "A*10 reads");
        h.Constants["A"] = 1;
        h.Constants.Add("\u0141", 2); // low byte 0x41, "A"
        Equal(h.Value(), 10.0, "of two keys with the same low bytes the first enumerated counts");

        Check(h.Read("A+B+1"), "A+B+1 reads");
        h.Constants["A"] = 5; h.Constants["B"] = 7;
        h.Constants.Remove("A");
        Equal(h.Value(), 8.0, "a removed name reads 0");
        h.Constants.Add("UNUSED", 100);
        Equal(h.Value(), 8.0, "names the formula does not use change nothing");

        string text = "A";
        while (text.Length < 499)
            text += "+1";
        Check(h.Read(text), "499 characters read whole");
        h.Constants["A"] = 0.5;
        Equal(h.Value(), 249.5, "the 499-character formula");
        Check(h.Read(text + "+1" + new string(' ', 10000) + "*2"), "longer texts read whole");
        Equal(h.Value(), 251.5, "the long formula");

        string nullText = null;
        try
        {
            h.Read(nullText);
            Check(false, "a null text raises");
        }
        catch (Exception e)
        {
            Equal(e.Message, "GetConstants: the formula text is null.", "a null text raises");
        }
        Equal(h.Value(), 251.5, "nothing changed after the null text");

        h.Dispose();
        Equal(ErrorOf(h), NoFormula, "Evaluate after Dispose");
        h.Dispose();
        Check(h.Constants != null, "Dispose leaves the dictionary");
        Check(h.Read("X+2"), "a formula after Dispose");
        Equal(h.Value(), 2.0, "X+2");
        h.Dispose();

        // The scenarios between evaluations, on a fresh tree (evaluated by name)
        // and on one evaluated often enough to be compiled and bound.
        foreach (bool compiled in new bool[] { false, true })
            Scenarios(compiled ? ", compiled" : ", walked", compiled);
        return failures;
    }
}
