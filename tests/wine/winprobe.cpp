// winprobe version <exe>: prints the version resource's fixed versions and
// strings and the number of icon groups, one "name=value" a line.
// winprobe display: prints the display mode and depth as Windows reports them.
// winprobe dialog <title>: prints the texts of the dialog box with that title,
// "text=..." a line.
// winprobe manifest <exe>: prints the application manifest embedded in the
// .exe, as Windows finds it when it starts the program.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Converts a NUL-terminated wide string to UTF-8 through a fixed stack buffer; the zero-filled
// array and the size one short of it keep the result NUL-terminated.
std::string utf8(const wchar_t *text) {
    char converted[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, converted, sizeof converted - 1, nullptr, nullptr);
    return converted;
}

// The widths of the pictures in an icon group, in the group's order
// ("16,32,..."; 0 in the directory stands for 256).
std::string iconSizes(HMODULE module, LPCWSTR group) {
    const HRSRC found = FindResourceW(module, group, MAKEINTRESOURCEW(14));
    const auto *directory =
        found ? static_cast<const BYTE *>(LockResource(LoadResource(module, found))) : nullptr;
    if (!directory)
        return {};
    // The group directory begins with two reserved bytes and a type word, so the entry count is
    // the little-endian word at offset 4 and the entries start at offset 6.
    const int count = directory[4] | directory[5] << 8;
    std::string sizes;
    for (int i = 0; i < count; ++i) {
        const int width = directory[6 + 14 * i]; // GRPICONDIRENTRY is 14 bytes, bWidth first
        if (i)
            sizes += ',';
        // For example, two entries with widths 16 and 0 give "16,256".
        sizes += std::to_string(width ? width : 256);
    }
    return sizes;
}

int printVersion(const wchar_t *exe) {
    DWORD handle = 0;
    // A zero size means the file has no readable version resource, and that is reported as exit
    // code 1.
    const DWORD size = GetFileVersionInfoSizeW(exe, &handle);
    if (!size) {
        std::fprintf(stderr, "no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(exe, 0, size, data.data()))
        return 1;
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // The root block "\\" yields VS_FIXEDFILEINFO, whose MS and LS words each hold two 16-bit
    // parts; MS 0x00010002 with LS 0x00030004 prints as 1.2.3.4.
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) && fixed) {
        const auto print = [](const char *name, DWORD high, DWORD low) {
            std::printf("%s=%u.%u.%u.%u\n", name, unsigned(HIWORD(high)), unsigned(LOWORD(high)),
                        unsigned(HIWORD(low)), unsigned(LOWORD(low)));
        };
        print("FILEVERSION", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
        print("PRODUCTVERSION", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    }
    struct Translation {
        WORD language;
        WORD codePage;
    } *translations = nullptr;
    // Only the first language/code-page pair is used, and a block too short to hold one pair ends
    // the command with 1.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                        &length) ||
        length < sizeof(Translation))
        return 1;
    // Language 0x0409 with code page 0x04b0 prints as 040904b0, the same key the string paths
    // below are built from.
    std::printf("Translation=%04x%04x\n", translations->language, translations->codePage);
    for (const wchar_t *name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                                L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
        wchar_t path[128];
        std::swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language,
                      translations->codePage, name);
        wchar_t *value = nullptr;
        // Strings that are absent from this translation are skipped without output.
        if (!VerQueryValueW(data.data(), path, reinterpret_cast<void **>(&value), &length))
            continue;
        std::printf("%ls=%s\n", name, utf8(value).c_str());
    }
    // Loading as a data file maps the resources without running the program's code; if loading
    // fails, the counts below still print as 0 and empty.
    const HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    struct Icons {
        int groups = 0;
        std::string firstSizes;
    } icons;
    if (module) {
        // The callback is called once per icon group and counts every group, but reads sizes only
        // for the first one it is given.
        EnumResourceNamesW(
            module, MAKEINTRESOURCEW(14), // RT_GROUP_ICON
            [](HMODULE module, LPCWSTR, LPWSTR name, LONG_PTR found) -> BOOL {
                // The Icons record arrives through the LONG_PTR argument passed as the last
                // parameter below.
                auto &icons = *reinterpret_cast<Icons *>(found);
                if (icons.groups++ == 0)
                    icons.firstSizes = iconSizes(module, name);
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&icons));
        FreeLibrary(module);
    }
    std::printf("icons=%d\niconsizes=%s\n", icons.groups, icons.firstSizes.c_str());
    return 0;
}

int printDisplay() {
    DEVMODEA mode{};
    // EnumDisplaySettingsA reads dmSize to know how much of the structure it may fill, so it must
    // be set first.
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode))
        return 1;
    const HDC screen = GetDC(nullptr);
    // The depth comes from the screen device context instead of the DEVMODE's dmBitsPerPel.
    std::printf("width=%lu\nheight=%lu\nfrequency=%lu\nbits=%d\n", mode.dmPelsWidth, mode.dmPelsHeight,
                mode.dmDisplayFrequency, GetDeviceCaps(screen, BITSPIXEL));
    ReleaseDC(nullptr, screen);
    return 0;
}

int printDialog(const wchar_t *title) {
    // "#32770" is the window class of standard dialog boxes, and the title must match exactly.
    const HWND box = FindWindowW(L"#32770", title);
    if (!box)
        return 1;
    // EnumChildWindows also visits nested children; each one with class "Static" and non-empty
    // text prints a line, and a dialog with none still returns 0.
    EnumChildWindows(
        box,
        [](HWND child, LPARAM) -> BOOL {
            wchar_t kind[64] = {};
            wchar_t text[512] = {};
            GetClassNameW(child, kind, 64);
            if (_wcsicmp(kind, L"Static") == 0 && GetWindowTextW(child, text, 512) > 0)
                std::printf("text=%s\n", utf8(text).c_str());
            return TRUE;
        },
        0);
    return 0;
}

int printManifest(const wchar_t *exe) {
    const HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return 1;
    // Resource ID 1 is the manifest Windows applies to an .exe when it creates the process.
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void *text = loaded ? LockResource(loaded) : nullptr;
    if (!text) {
        std::fprintf(stderr, "no manifest (error %lu)\n", GetLastError());
        FreeLibrary(module);
        return 1;
    }
    // The resource is not NUL-terminated, so its exact byte count comes from SizeofResource and
    // the bytes are written unchanged.
    std::fwrite(text, 1, SizeofResource(module, found), stdout);
    FreeLibrary(module);
    return 0;
}

} // namespace

int main() {
    int argc = 0;
    // CommandLineToArgvW gives the arguments as wide strings, with argv[0] being the program
    // itself.
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc == 3 && std::wcscmp(argv[1], L"version") == 0)
        return printVersion(argv[2]);
    if (argc == 2 && std::wcscmp(argv[1], L"display") == 0)
        return printDisplay();
    if (argc == 3 && std::wcscmp(argv[1], L"dialog") == 0)
        return printDialog(argv[2]);
    if (argc == 3 && std::wcscmp(argv[1], L"manifest") == 0)
        return printManifest(argv[2]);
    // Unknown commands or wrong argument counts end with exit code 2, apart from the 1 the
    // commands return when they fail.
    std::fprintf(stderr, "usage: winprobe version <exe> | winprobe display | winprobe dialog <title> | "
                         "winprobe manifest <exe>\n");
    return 2;
}
