// GUI facility on Windows: one USER32 window with standard controls, reached through the ...A
// functions. Texts cross this edge as Windows-1252 bytes, converted only in this backend. This
// file: the window, its controls and the message; gui_win32_parts.h names the other parts.
#include "platform/gui/gui.h"

#include "platform/gui/gui_win32_parts.h"
#include "platform/text/text_cp1252.h"

#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <string>
#include <vector>

namespace gui_win32 {

HWND theWindow = nullptr;
int theIconResource = 0;

HWND controlAt(gui::WindowId window, int control) {
    if (window != TheWindowId || theWindow == nullptr) return nullptr;
    return GetDlgItem(theWindow, control);
}

}  // namespace gui_win32

namespace {

using namespace gui_win32;

constexpr char WindowClassName[] = "KlemmbitWindow";
// The executable's icon, as resources/klemmbit.rc numbers it.
constexpr int ClassIconResource = 1;

bool classRegistered = false;
// The system's accessibility annotations, fetched the first time a control is annotated.
IAccPropServices* theAnnotations = nullptr;
bool comStarted = false;

IAccPropServices* annotations() {
    if (theAnnotations != nullptr) return theAnnotations;
    if (!comStarted) comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    void* services = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices, &services)))
        return nullptr;
    theAnnotations = static_cast<IAccPropServices*>(services);
    return theAnnotations;
}

void releaseAnnotations() {
    if (theAnnotations != nullptr) theAnnotations->Release();
    theAnnotations = nullptr;
    if (comStarted) CoUninitialize();
    comStarted = false;
}

std::wstring wideFromCp1252(const std::string& bytes) {
    const int length = MultiByteToWideChar(1252, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(1252, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
    return wide;
}

// Set while code changes a control, so the notifications USER32 sends for it (EN_CHANGE of the
// entry) don't look like the operator's doing.
bool changingFromCode = false;

struct ControlClass {
    const char* name;
    DWORD style;
    DWORD exStyle;
    bool takesFocus;
};

ControlClass controlClass(gui::ControlKind kind, gui::TextAlign align) {
    switch (kind) {
    case gui::ControlKind::CheckBox: return {"Button", BS_AUTOCHECKBOX, 0, true};
    case gui::ControlKind::PushButton: return {"Button", BS_PUSHBUTTON, 0, true};
    case gui::ControlKind::ToggleButton: return {"Button", BS_AUTOCHECKBOX | BS_PUSHLIKE, 0, true};
    case gui::ControlKind::Label:
        return {"Static", align == gui::TextAlign::Center ? DWORD{SS_CENTER} : DWORD{SS_LEFT}, 0, false};
    case gui::ControlKind::TextEntry: break;
    }
    return {"Edit", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, true};
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        // lParam 0: a menu or an accelerator, of which there are none.
        if (lParam == 0 || changingFromCode) break;
        if (HIWORD(wParam) == BN_CLICKED)
            queueEvent(gui::EventKind::Activation, LOWORD(wParam));
        else
            queueEvent(gui::EventKind::Other, 0);
        return 0;
    case WM_DPICHANGED: {
        // Moved to a monitor with another DPI: the system suggests the frame that keeps the
        // window's place and scaled size.
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        if (hwnd == theWindow) layOutFor(HIWORD(wParam));
        return 0;
    }
    case WM_CLOSE:
        // Only a request: the event loop decides, and tears the window down itself.
        queueEvent(gui::EventKind::CloseRequest, 0);
        return 0;
    default: break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Centred on each axis; a frame larger than the screen counts as the screen's size.
int centredPosition(int screen, int frame) {
    if (frame > screen) frame = screen;
    return (screen - frame) / 2;
}

struct DisabledWindows {
    HWND keep;  // the foreground window: it stays as it is
    std::vector<HWND> list;
};

BOOL CALLBACK disableOne(HWND hwnd, LPARAM param) {
    auto* disabled = reinterpret_cast<DisabledWindows*>(param);
    if (hwnd != disabled->keep && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
        EnableWindow(hwnd, FALSE);
        disabled->list.push_back(hwnd);
    }
    return TRUE;
}

// The icon's own image at the caption's size (its 16 x 16 in 16 colours), where LoadIcon would give
// the big one for Windows to shrink.
HICON smallIcon(HINSTANCE instance, int resource) {
    return static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(resource), IMAGE_ICON,
                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

}  // namespace

namespace gui {

using namespace gui_win32;

bool initialize() {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    HINSTANCE instance = GetModuleHandleA(nullptr);
    HICON icon = LoadIconA(instance, MAKEINTRESOURCEA(ClassIconResource));
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon;
    windowClass.hIconSm = smallIcon(instance, ClassIconResource);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = WindowClassName;
    classRegistered = RegisterClassExA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return true;
}

WindowId createWindow(const WindowLook& look) {
    if (!classRegistered || theWindow != nullptr) return NoWindow;

    // Laid out first for the system's DPI, which is the primary monitor's, where the window appears.
    int dpi = systemDpi();
    RECT frame = frameAround(scaled(look.clientWidth, dpi), scaled(look.clientHeight, dpi), dpi);
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    const std::string title = toCp1252(look.title);
    theWindow = CreateWindowExA(0, WindowClassName, title.c_str(), FrameStyle,
                                centredPosition(GetSystemMetrics(SM_CXSCREEN), width),
                                centredPosition(GetSystemMetrics(SM_CYSCREEN), height), width, height, nullptr,
                                nullptr, instance, nullptr);
    if (theWindow == nullptr) return NoWindow;
    // The window knows its own DPI only once it exists.
    if (const int actual = dpiOf(theWindow); actual != dpi) {
        dpi = actual;
        frame = frameAround(scaled(look.clientWidth, dpi), scaled(look.clientHeight, dpi), dpi);
        width = frame.right - frame.left;
        height = frame.bottom - frame.top;
        SetWindowPos(theWindow, nullptr, centredPosition(GetSystemMetrics(SM_CXSCREEN), width),
                     centredPosition(GetSystemMetrics(SM_CYSCREEN), height), width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    theDpi = dpi;
    makeFontFor(dpi);

    // The window's own icons, so the caption bar and the task bar need not fall back on the class.
    theIconResource = look.iconResource;
    setIconsFor(dpi);
    // Shown before the controls exist, so they appear one by one as they are made.
    ShowWindow(theWindow, SW_SHOWNORMAL);
    UpdateWindow(theWindow);
    return TheWindowId;
}

bool createControl(WindowId window, const ControlRow& row) {
    if (window != TheWindowId || theWindow == nullptr) return false;
    const ControlClass kind = controlClass(row.kind, row.align);
    DWORD style = WS_CHILD | WS_VISIBLE | WS_GROUP | kind.style;
    if (kind.takesFocus) style |= WS_TABSTOP;

    const std::string text = toCp1252(row.text);
    const Placement place{row.id, row.x, row.y, row.width, row.height};
    const RECT rect = placedAt(place, theDpi);
    HWND control = CreateWindowExA(kind.exStyle, kind.name, text.c_str(), style, rect.left, rect.top,
                                   rect.right - rect.left, rect.bottom - rect.top, theWindow,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), GetModuleHandleA(nullptr),
                                   nullptr);
    if (control == nullptr) return false;
    thePlacements.push_back(place);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(currentFont()), TRUE);
    return true;
}

bool isTicked(WindowId window, int control) {
    HWND hwnd = controlAt(window, control);
    return hwnd != nullptr && SendMessageA(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void setTicked(WindowId window, int control, bool ticked) {
    HWND hwnd = controlAt(window, control);
    if (hwnd == nullptr) return;
    changingFromCode = true;
    SendMessageA(hwnd, BM_SETCHECK, ticked ? BST_CHECKED : BST_UNCHECKED, 0);
    changingFromCode = false;
}

std::string getText(WindowId window, int control) {
    HWND hwnd = controlAt(window, control);
    if (hwnd == nullptr) return {};
    const int length = GetWindowTextLengthA(hwnd);
    if (length <= 0) return {};
    std::string bytes(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(hwnd, bytes.data(), length + 1);
    bytes.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return fromCp1252(bytes);
}

void setText(WindowId window, int control, std::string_view text) {
    HWND hwnd = controlAt(window, control);
    if (hwnd == nullptr) return;
    const std::string bytes = toCp1252(text);
    changingFromCode = true;
    SetWindowTextA(hwnd, bytes.c_str());
    changingFromCode = false;
}

void showMessage(WindowId owner, std::string_view title, std::string_view text, std::string_view detail) {
    // Owned by the program's window while that is in the foreground, so the window takes no input
    // while the message shows. Every other visible, enabled top-level window of this thread but
    // the foreground one is disabled for that time, as a task-modal box does.
    HWND ownerWindow = owner == TheWindowId ? theWindow : nullptr;
    HWND foreground = GetForegroundWindow();
    if (ownerWindow != foreground) ownerWindow = nullptr;

    DisabledWindows disabled{foreground, {}};
    EnumThreadWindows(GetCurrentThreadId(), disableOne, reinterpret_cast<LPARAM>(&disabled));
    // The control that had the focus gets it back, so Space acts on it again at once.
    HWND focus = GetFocus();

    const std::string titleBytes = toCp1252(title);
    std::string textBytes = toCp1252(text);
    if (!detail.empty()) textBytes += "\n\n" + toCp1252(detail);
    MessageBoxA(ownerWindow, textBytes.c_str(), titleBytes.c_str(), MB_OK);

    for (HWND hwnd : disabled.list) EnableWindow(hwnd, TRUE);
    if (focus != nullptr && theWindow != nullptr && IsChild(theWindow, focus)) SetFocus(focus);
}

void labelControl(WindowId window, int control, int label) {
    HWND named = controlAt(window, control);
    HWND naming = controlAt(window, label);
    IAccPropServices* services = named != nullptr && naming != nullptr ? annotations() : nullptr;
    if (services == nullptr) return;
    // The system would name the entry by the static control before it in creation order, which is
    // the web label; the label that belongs to it comes after it.
    char text[256] = {};
    GetWindowTextA(naming, text, sizeof(text));
    const std::wstring name = wideFromCp1252(text);
    services->SetHwndPropStr(named, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME, name.c_str());
}

void hideFromAccessibility(WindowId window, int control) {
    HWND hwnd = controlAt(window, control);
    IAccPropServices* services = hwnd != nullptr ? annotations() : nullptr;
    if (services == nullptr) return;
    VARIANT state{};
    state.vt = VT_I4;
    state.lVal = STATE_SYSTEM_INVISIBLE;
    services->SetHwndProp(hwnd, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_STATE, state);
}

void destroyWindow(WindowId window) {
    if (window != TheWindowId || theWindow == nullptr) return;
    forgetOffer();
    DestroyWindow(theWindow);
    theWindow = nullptr;
    forgetScaling();
    forgetInput();
    releaseAnnotations();
}

void shutdown() {
    if (classRegistered) UnregisterClassA(WindowClassName, GetModuleHandleA(nullptr));
    classRegistered = false;
}

}  // namespace gui
