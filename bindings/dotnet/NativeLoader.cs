// .NET Framework takes no runtimes/<platform>/native/ folder from a package:
// the package's MathParser.targets copies the Windows DLLs beside the program
// under x86\ and x64\, and this loads the one for the process's width before
// the first call, so that [DllImport("mathparser_c")] finds it loaded. Where
// those folders are not (.NET Core and later, Mono, Linux), it does nothing
// and the runtime's own search applies.

using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;

namespace Eval
{
    internal static class NativeLoader
    {
        private static int sDone;

        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        private static extern IntPtr LoadLibraryW(string path);

        internal static void Load()
        {
            if (Interlocked.Exchange(ref sDone, 1) != 0 || Path.DirectorySeparatorChar != '\\')
                return;
            try
            {
                string assembly = typeof(NativeLoader).Assembly.Location;
                if (string.IsNullOrEmpty(assembly))
                    return;
                string folder = Path.Combine(Path.GetDirectoryName(assembly), IntPtr.Size == 8 ? "x64" : "x86");
                string dll = Path.Combine(folder, "mathparser_c.dll");
                // A failure here leaves the loader's usual search, whose own
                // DllNotFoundException then says what is missing.
                if (File.Exists(dll))
                    LoadLibraryW(dll);
            }
            catch (Exception)
            {
            }
        }
    }
}
