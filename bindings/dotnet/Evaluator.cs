// The host facade for .NET hosts: Eval.Evaluator over the engine's C interface.
// Hosts derive from it to reach GetConstants, Evaluate and mConstants.
//
// Texts cross one 16-bit character to one byte, its low 8 bits; a character
// whose low byte is zero ends the formula. Names come back byte for character.
// GetConstants uses the engine's reader, which is process-wide: no two calls
// may run at once, on any Evaluator; a multi-threaded host serialises them.
// (The class holds a lock around the reader too, which keeps it apart from
// MathParser.Formula's parses in the same process.)
// The class has no finalizer: call Dispose to release the tree.

using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Security;

namespace Eval
{
    public partial class Evaluator : IDisposable
    {
        // The current formula's names, each with the host's number; null until the
        // first successful GetConstants, a new dictionary after each one.
        protected Dictionary<string, double> mConstants;

        // The native tree of the current formula, or zero.
        private IntPtr mNode;

        // The reader is process-wide: this assembly's parses (the facade's and
        // MathParser.Formula's) hold this lock.
        internal static readonly object ReaderLock = new object();

        // Once the tree has been evaluated CompileAfter times, it is compiled, and
        // each of its names is bound to the entry of mConstants that gives its
        // number: the first one enumerated whose key's low bytes are the name.
        // The binding holds the key objects in enumeration order; an Evaluate
        // that enumerates other keys, or other key objects, binds again. How
        // many walks, and why, the C interface says (from eval/Policy.h).
        private static readonly int CompileAfter = (int)Native.mp_managed_compile_after();
        private int mWalks;
        private IntPtr mCompiled;
        private string[] mNames;       // the compiled formula's names, in its order
        private int[] mSource;         // per name: the enumeration index of its entry, or -1
        private Dictionary<string, double> mBoundDictionary;
        private string[] mBoundKeys;   // the keys bound, in enumeration order
        private int mBoundCount;
        private double[] mEntryNumbers; // per enumeration index, gathered by one call
        private double[] mNumbers;      // per name, handed to the compiled formula

        public Evaluator()
        {
            mConstants = null;
            mNode = IntPtr.Zero;
        }

        // Reads a formula. True when it is one: mConstants is then a new dictionary
        // of its names in descending byte order, keeping the host's number for every
        // name the previous dictionary held and 0 for the others. False when the text
        // is no formula: the tree is gone, mConstants stays. Raises an Exception for
        // a null text or one longer than 2^31 - 3 characters, before anything
        // changes, and OutOfMemoryException when the engine runs out of memory.
        protected bool GetConstants(string value)
        {
            if (value == null)
                throw new Exception("GetConstants: the formula text is null.");
            byte[] text = new byte[value.Length];
            int length = 0;
            while (length < value.Length && (value[length] & 0xFF) != 0)
            {
                text[length] = (byte)(value[length] & 0xFF);
                ++length;
            }

            if (length > Native.MaxTextLength)
                throw new Exception("GetConstants: the formula text is longer than the reader takes.");

            ReleaseTree();
            int status;
            IntPtr node;
            lock (ReaderLock)
                node = Native.mp_parse(text, (UIntPtr)length, out status);
            if (node == IntPtr.Zero)
            {
                if (status == Native.OutOfMemory)
                    throw new OutOfMemoryException();
                return false;
            }
            mNode = node;

            Dictionary<string, double> old = mConstants;
            Dictionary<string, double> fresh = new Dictionary<string, double>();
            ulong count = (ulong)Native.mp_name_count(node);
            for (ulong i = 0; i < count; ++i)
            {
                UIntPtr nameLength;
                IntPtr bytes = Native.mp_name(node, (UIntPtr)i, out nameLength);
                byte[] name = new byte[(int)(ulong)nameLength];
                Marshal.Copy(bytes, name, 0, name.Length);
                char[] chars = new char[name.Length];
                for (int c = 0; c < name.Length; ++c)
                    chars[c] = (char)name[c];
                string key = new string(chars);
                double number;
                fresh.Add(key, old != null && old.TryGetValue(key, out number) ? number : 0.0);
            }
            mConstants = fresh;
            return true;
        }

        // The formula's value for the numbers in mConstants; a name missing from it
        // reads 0. Raises an Exception "Evaluation error." on a zero divisor or a zero
        // base, and an Exception with another message when there is no tree.
        protected double Evaluate()
        {
            if (mNode == IntPtr.Zero)
                throw new Exception("Evaluate: there is no formula; GetConstants has not read one.");
            if (mCompiled == IntPtr.Zero && mWalks >= CompileAfter)
                Compile();
            double value;
            int status = mCompiled != IntPtr.Zero ? EvaluateBound(out value) : EvaluateWalked(out value);
            if (status == Native.EvaluationError)
                throw new Exception("Evaluation error.");
            if (status == Native.OutOfMemory)
                throw new OutOfMemoryException();
            return value;
        }

        // Hands every entry of mConstants over by name.
        private int EvaluateWalked(out double value)
        {
            ++mWalks;
            int count = mConstants == null ? 0 : mConstants.Count;
            UIntPtr[] lengths = new UIntPtr[count];
            double[] numbers = new double[count];
            int total = 0;
            if (mConstants != null)
                foreach (KeyValuePair<string, double> entry in mConstants)
                    total += entry.Key.Length;
            byte[] names = new byte[total];
            int at = 0, i = 0;
            if (mConstants != null)
            {
                foreach (KeyValuePair<string, double> entry in mConstants)
                {
                    foreach (char c in entry.Key)
                        names[at++] = (byte)(c & 0xFF);
                    lengths[i] = (UIntPtr)entry.Key.Length;
                    numbers[i] = entry.Value;
                    ++i;
                }
            }
            return Native.mp_evaluate_packed(mNode, names, lengths, numbers, (UIntPtr)count, out value);
        }

        // Compiles the tree; where that fails, the walk goes on.
        private void Compile()
        {
            int status;
            IntPtr compiled = Native.mp_compile(mNode, out status);
            if (compiled == IntPtr.Zero)
                return;
            int count = (int)(ulong)Native.mp_name_count(mNode);
            mNames = new string[count];
            for (int i = 0; i < count; ++i)
            {
                UIntPtr nameLength;
                IntPtr bytes = Native.mp_name(mNode, (UIntPtr)i, out nameLength);
                byte[] name = new byte[(int)(ulong)nameLength];
                Marshal.Copy(bytes, name, 0, name.Length);
                char[] chars = new char[name.Length];
                for (int c = 0; c < name.Length; ++c)
                    chars[c] = (char)name[c];
                mNames[i] = new string(chars);
            }
            mSource = new int[count];
            mNumbers = new double[count];
            mBoundKeys = new string[0];
            mEntryNumbers = new double[0];
            mBoundDictionary = null;
            mBoundCount = -1; // bound to nothing yet
            mCompiled = compiled;
        }

        // Enumerates mConstants once, gathering the numbers of the bound entries,
        // and binds again when its keys are not the ones bound.
        private int EvaluateBound(out double value)
        {
            int count = 0;
            bool same = mConstants == mBoundDictionary && mBoundCount >= 0;
            if (mConstants != null)
            {
                foreach (KeyValuePair<string, double> entry in mConstants)
                {
                    if (same && (count >= mBoundCount || !object.ReferenceEquals(entry.Key, mBoundKeys[count])))
                        same = false;
                    if (same)
                        mEntryNumbers[count] = entry.Value;
                    ++count;
                }
            }
            if (!same || count != mBoundCount)
                Bind();
            for (int i = 0; i < mNumbers.Length; ++i)
                mNumbers[i] = mSource[i] < 0 ? 0.0 : mEntryNumbers[mSource[i]];
            // Pointers, not arrays: the runtime then marshals nothing.
            unsafe
            {
                double result;
                int status;
                fixed (double* numbers = mNumbers)
                    status = Native.mp_compiled_evaluate(mCompiled, numbers, (UIntPtr)mNumbers.Length, &result);
                value = result;
                return status;
            }
        }

        private void Bind()
        {
            int count = mConstants == null ? 0 : mConstants.Count;
            if (mBoundKeys.Length < count)
            {
                mBoundKeys = new string[count];
                mEntryNumbers = new double[count];
            }
            for (int i = 0; i < mSource.Length; ++i)
                mSource[i] = -1; // a missing name reads 0
            int at = 0;
            if (mConstants != null)
            {
                foreach (KeyValuePair<string, double> entry in mConstants)
                {
                    mBoundKeys[at] = entry.Key;
                    mEntryNumbers[at] = entry.Value;
                    for (int i = 0; i < mNames.Length; ++i)
                        if (mSource[i] < 0 && SameLowBytes(entry.Key, mNames[i]))
                            mSource[i] = at;
                    ++at;
                }
            }
            mBoundDictionary = mConstants;
            mBoundCount = count;
        }

        private static bool SameLowBytes(string key, string name)
        {
            if (key.Length != name.Length)
                return false;
            for (int c = 0; c < key.Length; ++c)
                if ((key[c] & 0xFF) != name[c])
                    return false;
            return true;
        }

        // Releases the tree; calling it again does nothing.
        public void Dispose()
        {
            Dispose(true);
            GC.SuppressFinalize(this);
        }

        // true: release the tree; false: the base finalisation only, which releases
        // nothing of the facade's.
        protected virtual void Dispose(bool disposing)
        {
            if (disposing)
                ReleaseTree();
        }

        private void ReleaseTree()
        {
            if (mCompiled != IntPtr.Zero)
            {
                Native.mp_compiled_free(mCompiled);
                mCompiled = IntPtr.Zero;
            }
            mWalks = 0;
            mNames = null;
            mSource = null;
            mBoundDictionary = null;
            mBoundKeys = null;
            mEntryNumbers = null;
            mNumbers = null;
            if (mNode != IntPtr.Zero)
            {
                Native.mp_free(mNode);
                mNode = IntPtr.Zero;
            }
        }

        // The engine's C interface, found by its plain name through the loader's
        // usual search. Its status codes and limits come from mathparser_c.h, in
        // a part of this class generated at build time.
        private static partial class Native
        {
            private const string Library = "mathparser_c";

            static Native() { NativeLoader.Load(); }

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern uint mp_managed_compile_after();

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern IntPtr mp_parse(byte[] text, UIntPtr length, out int status);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern void mp_free(IntPtr formula);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern UIntPtr mp_name_count(IntPtr formula);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern IntPtr mp_name(IntPtr formula, UIntPtr index, out UIntPtr length);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern IntPtr mp_compile(IntPtr formula, out int status);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern void mp_compiled_free(IntPtr compiled);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl), SuppressUnmanagedCodeSecurity]
            public static extern unsafe int mp_compiled_evaluate(IntPtr compiled, double* numbers, UIntPtr count,
                                                                 double* value);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int mp_evaluate_packed(IntPtr formula, byte[] names, UIntPtr[] lengths,
                                                        double[] numbers, UIntPtr count, out double value);
        }
    }
}
