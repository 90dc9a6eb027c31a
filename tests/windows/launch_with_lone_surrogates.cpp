// Starts a program with an argument that no POSIX shell can hand to wine: a
// path of unpaired low surrogates, which Windows allows in names and command
// lines. The program inherits this process's console.
//   launch_with_lone_surrogates.exe PROGRAM COUNT
// runs PROGRAM "<COUNT times U+DC00>" out.oxl and returns its exit code.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

int main() {
    int count;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 3)
        return 100;
    std::wstring command = L"\"" + std::wstring(arguments[1]) + L"\" \"";
    command.append(static_cast<size_t>(wcstol(arguments[2], nullptr, 10)), wchar_t(0xDC00));
    command += L"\" out.oxl";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 101;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 102;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
