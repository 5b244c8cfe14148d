#include "Win32Platform.h"

#include <shellapi.h>

#include <atomic>
#include <cstring>

namespace platform {

namespace {

constexpr wchar_t kWindowClass[] = L"PipettoPlatformWindow";
// Posted to the backend's window when the console asks the program to end.
constexpr UINT kEndRequested = WM_APP + 1;
std::atomic<HWND> endRequestWindow{nullptr};

BOOL WINAPI consoleControlHandler(DWORD event) {
    // Runs on a thread of its own: the request is handed to the window's thread.
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        return PostMessageW(endRequestWindow.load(), kEndRequested, 0, 0);
    default:
        return FALSE;
    }
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto *platform = reinterpret_cast<Win32Platform *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (platform && platform->handleMessage(message, wParam, lParam))
        return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

// The screen's device context for the length of one call.
class ScreenDC {
public:
    ScreenDC() : m_dc(GetDC(nullptr)) {}
    ~ScreenDC() {
        if (m_dc)
            ReleaseDC(nullptr, m_dc);
    }
    ScreenDC(const ScreenDC &) = delete;
    ScreenDC &operator=(const ScreenDC &) = delete;
    operator HDC() const { return m_dc; }

private:
    HDC m_dc;
};

std::wstring wideFromUtf8(const std::string &text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

} // namespace

Win32Platform::Win32Platform(HWND window) : m_window(window) {
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32Platform::~Win32Platform() {
    if (m_onEndRequested) {
        SetConsoleCtrlHandler(consoleControlHandler, FALSE);
        endRequestWindow = nullptr;
    }
    for (const auto &[id, onPressed] : m_hotkeys)
        UnregisterHotKey(m_window, int(id));
    if (m_onMotion) {
        RAWINPUTDEVICE mouse{1, 2, RIDEV_REMOVE, nullptr};
        RegisterRawInputDevices(&mouse, 1, sizeof mouse);
    }
    for (const ATOM atom : m_atoms)
        GlobalDeleteAtom(atom);
    releaseCapture();
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
}

std::optional<ScreenPoint> Win32Platform::cursorPos() {
    // Fails only without a desktop to read (a locked workstation): then (0, 0), as on X11.
    POINT p{};
    if (!GetCursorPos(&p))
        return ScreenPoint{};
    return ScreenPoint{int(p.x), int(p.y)};
}

std::optional<ScreenPoint> Win32Platform::windowOrigin(std::uintptr_t window) {
    POINT origin{0, 0};
    if (!ClientToScreen(reinterpret_cast<HWND>(window), &origin))
        return std::nullopt;
    return ScreenPoint{int(origin.x), int(origin.y)};
}

ColorRef Win32Platform::pixelAt(ScreenPoint p) {
    const ScreenDC screen;
    if (!screen)
        return CLR_INVALID;
    return GetPixel(screen, p.x, p.y);
}

bool Win32Platform::prepareCapture(HDC screen, int width, int height) {
    if (m_capture.bitmap && m_capture.width == width && m_capture.height == height)
        return true;
    releaseCapture();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down rows, as the caller's buffer
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    m_capture.dc = CreateCompatibleDC(screen);
    m_capture.bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!m_capture.dc || !m_capture.bitmap) {
        releaseCapture();
        return false;
    }
    m_capture.previous = SelectObject(m_capture.dc, m_capture.bitmap);
    m_capture.bits = static_cast<std::uint32_t *>(bits);
    m_capture.width = width;
    m_capture.height = height;
    return true;
}

void Win32Platform::releaseCapture() {
    if (m_capture.dc && m_capture.previous)
        SelectObject(m_capture.dc, m_capture.previous);
    if (m_capture.bitmap)
        DeleteObject(m_capture.bitmap);
    if (m_capture.dc)
        DeleteDC(m_capture.dc);
    m_capture = {};
}

bool Win32Platform::copyScreen(ScreenRect src, std::uint32_t *dest, int width, int height) {
    if (!dest)
        return false;
    // Only the part on the virtual screen is copied; the rest of `dest` stays as it is.
    const int screenLeft = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int screenTop = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const ScreenRect screen{screenLeft, screenTop, screenLeft + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                            screenTop + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    const ScreenRect area = copyArea(src, width, height, screen);
    if (area.isEmpty())
        return false;
    const int left = area.left;
    const int top = area.top;
    const int w = area.right - area.left;
    const int h = area.bottom - area.top;
    const ScreenDC screenDC;
    if (!screenDC || !prepareCapture(screenDC, w, h))
        return false;
    if (!BitBlt(m_capture.dc, 0, 0, w, h, screenDC, left, top, SRCCOPY))
        return false;
    GdiFlush();
    const int destX = left - src.left;
    const int destY = top - src.top;
    for (int y = 0; y < h; ++y) {
        const std::uint32_t *from = m_capture.bits + std::size_t(y) * std::size_t(w);
        std::uint32_t *to = dest + std::size_t(destY + y) * std::size_t(width) + destX;
        for (int x = 0; x < w; ++x)
            to[x] = from[x] | 0xff000000u;
    }
    return true;
}

int Win32Platform::screenBitsPerPixel() {
    const ScreenDC screen;
    return screen ? GetDeviceCaps(screen, BITSPIXEL) : 0;
}

DisplayMode Win32Platform::displayMode() {
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode))
        return {};
    // 0 and 1 stand for the hardware's default rate and are shown as they are.
    return {mode.dmPelsWidth, mode.dmPelsHeight, mode.dmDisplayFrequency};
}

bool Win32Platform::canDrawWindows(std::string &) {
    // Windows has drawn in true colour since Windows 8; Qt draws on every mode it offers.
    return true;
}

EventSource Win32Platform::eventSource() const {
    return {EventSource::Kind::ThreadMessages, -1};
}

bool Win32Platform::watchPointerMotion(std::function<void()> onMotion) {
    // Raw input reports the mouse's own movements, wherever the focus is, and
    // no cursor warps.
    RAWINPUTDEVICE mouse{1, 2, RIDEV_INPUTSINK, m_window};
    if (!RegisterRawInputDevices(&mouse, 1, sizeof mouse))
        return false;
    m_onMotion = std::move(onMotion);
    return true;
}

void Win32Platform::handleRawInput(HRAWINPUT input) {
    UINT size = 0;
    if (GetRawInputData(input, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0 || size == 0)
        return;
    m_rawInput.resize(size);
    if (GetRawInputData(input, RID_INPUT, m_rawInput.data(), &size, sizeof(RAWINPUTHEADER)) != size)
        return;
    const auto *raw = reinterpret_cast<const RAWINPUT *>(m_rawInput.data());
    if (raw->header.dwType != RIM_TYPEMOUSE)
        return;
    const RAWMOUSE &mouse = raw->data.mouse;
    const bool moved = (mouse.usFlags & MOUSE_MOVE_ABSOLUTE) || mouse.lLastX != 0 || mouse.lLastY != 0;
    if (moved && m_onMotion) {
        const auto onMotion = m_onMotion;
        onMotion();
    }
}

std::uint32_t Win32Platform::hotkeyAtom(const std::string &name) {
    const ATOM atom = GlobalAddAtomA(name.c_str());
    if (atom)
        m_atoms.push_back(atom);
    return atom;
}

bool Win32Platform::registerHotkey(std::uint32_t id, unsigned modifiers, unsigned virtualKey,
                                   std::function<void(std::uint32_t id)> onPressed) {
    if (modifiers & ~unsigned(ModControl))
        return false;
    if (m_hotkeys.erase(id))
        UnregisterHotKey(m_window, int(id));
    const UINT systemModifiers = (modifiers & ModControl) ? MOD_CONTROL : 0;
    // Fails with ERROR_HOTKEY_ALREADY_REGISTERED while another program holds the key.
    if (!RegisterHotKey(m_window, int(id), systemModifiers, virtualKey))
        return false;
    m_hotkeys[id] = std::move(onPressed);
    return true;
}

void Win32Platform::unregisterHotkey(std::uint32_t id) {
    if (m_hotkeys.erase(id))
        UnregisterHotKey(m_window, int(id));
}

bool Win32Platform::setClipboardText(const std::string &utf8) {
    const std::wstring text = wideFromUtf8(utf8);
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory)
        return false;
    void *locked = GlobalLock(memory);
    if (!locked) {
        GlobalFree(memory);
        return false;
    }
    std::memcpy(locked, text.c_str(), bytes);
    GlobalUnlock(memory);
    // Windows offers CF_TEXT and CF_OEMTEXT converted from the Unicode text.
    if (!OpenClipboard(m_window)) {
        GlobalFree(memory);
        return false;
    }
    EmptyClipboard();
    const bool set = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    if (!set)
        GlobalFree(memory); // the clipboard owns it only once set
    return set;
}

ColorRef Win32Platform::systemColor(int index) {
    // GetSysColor answers 0 for an index it does not know; the brush tells.
    if (!GetSysColorBrush(index))
        return CLR_INVALID;
    return GetSysColor(index);
}

bool Win32Platform::openUrl(const std::string &url) {
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", wideFromUtf8(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

void Win32Platform::watchEndRequests(std::uintptr_t, std::function<void()> onEndRequested) {
    // The program's windows cannot be destroyed by another process here, and
    // a request to close them reaches the toolkit as a close event; what is
    // left is the console's Ctrl+C, Ctrl+Break and closing.
    m_onEndRequested = std::move(onEndRequested);
    endRequestWindow = m_window;
    SetConsoleCtrlHandler(consoleControlHandler, TRUE);
}

bool Win32Platform::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_HOTKEY: {
        const auto it = m_hotkeys.find(std::uint32_t(wParam));
        if (it == m_hotkeys.end())
            return false;
        // A copy: the handler may unregister the key.
        const auto onPressed = it->second;
        onPressed(std::uint32_t(wParam));
        return true;
    }
    case kEndRequested:
        if (m_onEndRequested) {
            const auto onEndRequested = m_onEndRequested;
            onEndRequested();
        }
        return true;
    case WM_INPUT:
        handleRawInput(reinterpret_cast<HRAWINPUT>(lParam));
        return false; // DefWindowProc cleans up after the input
    default:
        return false;
    }
}

void restrictLibrarySearch() {
    // The program's own folder (Qt's plugins and libraries) and System32 only.
    // The empty folder also takes the current one out of the search that a
    // load with LOAD_WITH_ALTERED_SEARCH_PATH still makes.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    SetDllDirectoryW(L"");
}

const char *toolkitPlatformName() {
    return "windows";
}

// A window program learns that it is to end through its windows' messages,
// which wait in the queue until the event loop runs: nothing to hold.
void holdEndRequests() {}
void releaseEndRequests() {}

void showErrorMessage(const std::string &text) {
    MessageBoxW(nullptr, wideFromUtf8(text).c_str(), L"Pipetto", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::unique_ptr<Platform> createPlatform(const char *, std::string &error) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = "cannot register the window class (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    const HWND window =
        CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!window) {
        error = "cannot create the message window (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    return std::make_unique<Win32Platform>(window);
}

} // namespace platform
