// GUI facility on Windows: one USER32 window with standard controls, reached through the ...A
// functions. Texts cross this edge as Windows-1252 bytes, converted only here.
#include "platform/gui/gui.h"

#include "platform/text/text_cp1252.h"

#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <deque>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr char WindowClassName[] = "KlemmbitWindow";
// The executable's icon, as resources/klemmbit.rc numbers it.
constexpr int ClassIconResource = 1;
// There is one window; its number stands for the handle kept here.
constexpr gui::WindowId TheWindowId = 1;
constexpr DWORD FrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

HWND theWindow = nullptr;
bool classRegistered = false;
int theIconResource = 0;
std::deque<gui::Event> pending;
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

void forgetOffer();  // with what an entry offers, at the end

// ---- Display scaling ----------------------------------------------------------------------
// The layout is in pixels at 96 DPI. The program is aware of each monitor's DPI (its manifest):
// at any other DPI every edge of the layout and the font are scaled by DPI/96, and a move to a
// monitor with another DPI lays the window out afresh. The per-window DPI functions are looked up
// at run time: Windows before 10 (1607) lacks them, and there the program uses the system's DPI.

constexpr int BaseDpi = 96;

template <typename Function>
Function user32Function(const char* name) {
    HMODULE user32 = GetModuleHandleA("user32.dll");
    FARPROC found = user32 != nullptr ? GetProcAddress(user32, name) : nullptr;
    // Through the generic function type, which the compiler lets any function pointer become.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

struct DpiFunctions {
    decltype(&GetDpiForWindow) forWindow;
    decltype(&AdjustWindowRectExForDpi) adjustFrame;
    decltype(&GetSystemMetricsForDpi) metrics;
};

// Looked up once, by the GUI thread only: a guarded local static would pull in the C++ runtime's
// locking and exceptions, some 40 KiB.
DpiFunctions theDpiFunctions{};
bool dpiFunctionsLooked = false;

const DpiFunctions& dpiFunctions() {
    if (!dpiFunctionsLooked) {
        theDpiFunctions = {
            user32Function<decltype(&GetDpiForWindow)>("GetDpiForWindow"),
            user32Function<decltype(&AdjustWindowRectExForDpi)>("AdjustWindowRectExForDpi"),
            user32Function<decltype(&GetSystemMetricsForDpi)>("GetSystemMetricsForDpi"),
        };
        dpiFunctionsLooked = true;
    }
    return theDpiFunctions;
}

// The DPI the stock GUI font is made for.
int systemDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : BaseDpi;
}

int dpiOf(HWND hwnd) {
    const auto forWindow = dpiFunctions().forWindow;
    const UINT dpi = forWindow != nullptr ? forWindow(hwnd) : 0;
    return dpi != 0 ? static_cast<int>(dpi) : systemDpi();
}

int scaled(int pixelsAt96, int dpi) { return MulDiv(pixelsAt96, dpi, BaseDpi); }

int metricAt(int index, int dpi) {
    const auto metrics = dpiFunctions().metrics;
    return metrics != nullptr ? metrics(index, static_cast<UINT>(dpi)) : GetSystemMetrics(index);
}

// The frame around a client area of the given size.
RECT frameAround(int clientWidth, int clientHeight, int dpi) {
    RECT frame{0, 0, clientWidth, clientHeight};
    const auto adjustFrame = dpiFunctions().adjustFrame;
    if (adjustFrame == nullptr || !adjustFrame(&frame, FrameStyle, FALSE, 0, static_cast<UINT>(dpi)))
        AdjustWindowRectEx(&frame, FrameStyle, FALSE, 0);
    return frame;
}

// A control's place at 96 DPI, kept to lay it out again at another DPI.
struct Placement {
    int id;
    int x;
    int y;
    int width;
    int height;
};

// The edges are scaled, not the sizes: controls that meet at 96 DPI meet at every DPI, and those
// apart stay apart.
RECT placedAt(const Placement& place, int dpi) {
    return {scaled(place.x, dpi), scaled(place.y, dpi), scaled(place.x + place.width, dpi),
            scaled(place.y + place.height, dpi)};
}

int theDpi = BaseDpi;                // what the window is laid out for
std::vector<Placement> thePlacements;
HFONT theOwnFont = nullptr;          // made for theDpi; nullptr while the stock font is the one
HICON theIcons[2] = {};              // big and small, at the sizes theDpi asks for

HFONT stockFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }
HFONT currentFont() { return theOwnFont != nullptr ? theOwnFont : stockFont(); }

// The stock GUI font as it would be made for this DPI: the stock one itself at the system's DPI.
void makeFontFor(int dpi) {
    HFONT made = nullptr;
    const int system = systemDpi();
    LOGFONTA font{};
    if (dpi != system && GetObjectA(stockFont(), sizeof(font), &font) == sizeof(font)) {
        font.lfHeight = MulDiv(font.lfHeight, dpi, system);
        font.lfWidth = MulDiv(font.lfWidth, dpi, system);
        made = CreateFontIndirectA(&font);
    }
    HFONT old = theOwnFont;
    theOwnFont = made;
    for (const Placement& place : thePlacements)
        SendMessageA(GetDlgItem(theWindow, place.id), WM_SETFONT, reinterpret_cast<WPARAM>(currentFont()), TRUE);
    if (old != nullptr) DeleteObject(old);
}

// The icon's own images at the sizes this DPI asks for, rather than others scaled by Windows.
void setIconsFor(int dpi) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    const int sizes[2][2] = {{metricAt(SM_CXICON, dpi), metricAt(SM_CYICON, dpi)},
                             {metricAt(SM_CXSMICON, dpi), metricAt(SM_CYSMICON, dpi)}};
    const WPARAM kinds[2] = {ICON_BIG, ICON_SMALL};
    for (int i = 0; i < 2; ++i) {
        auto icon = static_cast<HICON>(
            LoadImageA(instance, MAKEINTRESOURCEA(theIconResource), IMAGE_ICON, sizes[i][0], sizes[i][1], 0));
        SendMessageA(theWindow, WM_SETICON, kinds[i], reinterpret_cast<LPARAM>(icon));
        if (theIcons[i] != nullptr) DestroyIcon(theIcons[i]);
        theIcons[i] = icon;
    }
}

void layOutFor(int dpi) {
    theDpi = dpi;
    for (const Placement& place : thePlacements) {
        const RECT rect = placedAt(place, dpi);
        SetWindowPos(GetDlgItem(theWindow, place.id), nullptr, rect.left, rect.top, rect.right - rect.left,
                     rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    makeFontFor(dpi);
    setIconsFor(dpi);
    InvalidateRect(theWindow, nullptr, TRUE);
}

// Only once the window and its controls are gone.
void forgetScaling() {
    if (theOwnFont != nullptr) DeleteObject(theOwnFont);
    theOwnFont = nullptr;
    for (HICON& icon : theIcons) {
        if (icon != nullptr) DestroyIcon(icon);
        icon = nullptr;
    }
    thePlacements.clear();
    theDpi = BaseDpi;
}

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

HWND controlAt(gui::WindowId window, int control) {
    if (window != TheWindowId || theWindow == nullptr) return nullptr;
    return GetDlgItem(theWindow, control);
}

void queueEvent(gui::EventKind kind, int control) {
    pending.push_back({kind, control});
    // When the event arose inside a message sent from another thread (BM_CLICK or WM_CLOSE from
    // another program), GetMessage would go on waiting for a posted message; this is one.
    PostMessageA(theWindow, WM_NULL, 0, 0);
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

// The dialog manager answers Shift+Tab only from a control: with the focus on the window itself
// (at start, and after the window is activated again) it would do nothing.
bool isShiftTabWithNoControlFocused(const MSG& message) {
    return theWindow != nullptr && message.message == WM_KEYDOWN && message.wParam == VK_TAB &&
           (GetKeyState(VK_SHIFT) & 0x8000) != 0 && GetFocus() == theWindow;
}

void focusLastControl() {
    HWND first = GetNextDlgTabItem(theWindow, nullptr, FALSE);
    HWND last = first != nullptr ? GetNextDlgTabItem(theWindow, first, TRUE) : nullptr;
    if (last != nullptr) SetFocus(last);
}

// Enter would make the dialog manager send IDOK, which here is the first check box's number, as
// if that box had been clicked. Instead, as in a dialog box, it presses the focused push button;
// on any other control it does nothing.
bool isEnterOnTheWindow(const MSG& message) {
    return theWindow != nullptr && message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
           (message.hwnd == theWindow || IsChild(theWindow, message.hwnd));
}

// Escape would make the dialog manager send IDCANCEL, which here is the second check box's
// number, as if that box had been clicked. The window has nothing to cancel: Escape does nothing.
bool isEscapeOnTheWindow(const MSG& message) {
    return theWindow != nullptr && (message.message == WM_KEYDOWN || message.message == WM_CHAR) &&
           message.wParam == VK_ESCAPE && (message.hwnd == theWindow || IsChild(theWindow, message.hwnd));
}

void pressFocusedPushButton() {
    HWND focus = GetFocus();
    if (focus == nullptr || !IsChild(theWindow, focus)) return;
    char className[16] = {};
    GetClassNameA(focus, className, sizeof(className));
    const LONG_PTR type = GetWindowLongPtrA(focus, GWL_STYLE) & BS_TYPEMASK;
    if (lstrcmpiA(className, "Button") == 0 && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON))
        SendMessageA(focus, BM_CLICK, 0, 0);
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

Event waitEvent() {
    MSG message;
    while (pending.empty()) {
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) return {EventKind::CloseRequest, 0};
        if (isShiftTabWithNoControlFocused(message)) {
            focusLastControl();
            continue;
        }
        if (isEnterOnTheWindow(message)) {
            pressFocusedPushButton();
            continue;
        }
        if (isEscapeOnTheWindow(message)) continue;
        // The dialog manager gives the window Tab and Shift+Tab through the WS_TABSTOP controls,
        // and Space and Enter on buttons, as in any dialog box.
        if (theWindow != nullptr && IsDialogMessageA(theWindow, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    const Event event = pending.front();
    pending.pop_front();
    return event;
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
    pending.clear();
    releaseAnnotations();
}

void shutdown() {
    if (classRegistered) UnregisterClassA(WindowClassName, GetModuleHandleA(nullptr));
    classRegistered = false;
}

}  // namespace gui

// ---- What an entry offers: choices fetched afresh, and a tooltip made from its text ----------

namespace {

struct Offer {
    HWND entry = nullptr;
    gui::ChoiceSource source = nullptr;
    std::string menuItem;
    std::string noChoices;
    gui::TooltipSource tooltip = nullptr;
    HWND tooltipWindow = nullptr;
    std::string tooltipBytes;  // the text the tooltip shows, kept while it shows
    bool subclassed = false;
};
Offer theOffer;
constexpr UINT_PTR OfferSubclass = 0x4B42;  // "KB"

// Menu items number their choices from 1; 0 is what TrackPopupMenu returns when nothing was
// picked, and the entry's own items come after every number a choice can have.
constexpr UINT FirstEditItem = 0x8000;

std::string menuText(const std::string& utf8) {
    std::string bytes;
    for (char c : toCp1252(utf8)) {
        if (c == '&') bytes += '&';  // a plain ampersand, not a mnemonic
        bytes += c;
    }
    return bytes;
}

// The whole list, read now; with nothing to pick, one greyed line says so.
std::vector<gui::Choice> appendChoices(HMENU menu) {
    std::vector<gui::Choice> choices = theOffer.source();
    for (std::size_t i = 0; i < choices.size() && i + 1 < FirstEditItem; ++i)
        AppendMenuA(menu, MF_STRING, i + 1, menuText(choices[i].label).c_str());
    if (choices.empty()) AppendMenuA(menu, MF_STRING | MF_GRAYED, 0, menuText(theOffer.noChoices).c_str());
    return choices;
}

// Picking sets the entry's text as typing would (the change is reported, the cursor goes to the end).
void pickChoice(const std::vector<gui::Choice>& choices, UINT picked) {
    if (picked == 0 || picked > choices.size() || theOffer.entry == nullptr) return;
    SetWindowTextA(theOffer.entry, toCp1252(choices[picked - 1].text).c_str());
    SetFocus(theOffer.entry);
    const LRESULT length = SendMessageA(theOffer.entry, WM_GETTEXTLENGTH, 0, 0);
    SendMessageA(theOffer.entry, EM_SETSEL, static_cast<WPARAM>(length), length);
}

UINT trackMenu(HMENU menu, POINT at) {
    SetForegroundWindow(theWindow);  // else the menu would not close when the operator clicks elsewhere
    return static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                            at.x, at.y, 0, theWindow, nullptr));
}

// The list alone as a popup menu at a screen point, as a drop-down list opens.
void showChoiceMenu(POINT at, bool byKeyboard) {
    if (theOffer.source == nullptr || theWindow == nullptr) return;
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    const std::vector<gui::Choice> choices = appendChoices(menu);
    // A menu opened by key starts with its first line selected, as a drop-down list does.
    if (byKeyboard && !choices.empty()) PostMessageA(theWindow, WM_KEYDOWN, VK_DOWN, 0);
    const UINT picked = trackMenu(menu, at);
    DestroyMenu(menu);
    pickChoice(choices, picked);
}

// The edit control's own context menu, item for item, with the message each item sends it: a
// menu of the control's own can't be added to, so the entry's is made here as it makes it.
struct EditItem {
    const char* text;  // UTF-8, "&" before the mnemonic
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
constexpr EditItem EditItems[] = {
    {"&R\u00fcckg\u00e4ngig", WM_UNDO, 0, 0},  {nullptr, 0, 0, 0},
    {"&Ausschneiden", WM_CUT, 0, 0},          {"&Kopieren", WM_COPY, 0, 0},
    {"&Einf\u00fcgen", WM_PASTE, 0, 0},        {"&L\u00f6schen", WM_CLEAR, 0, 0},
    {nullptr, 0, 0, 0},                       {"Alles &markieren", EM_SETSEL, 0, -1},
};

bool editItemEnabled(HWND entry, UINT message) {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageA(entry, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const bool selection = start != end;
    switch (message) {
    case WM_UNDO: return SendMessageA(entry, EM_CANUNDO, 0, 0) != 0;
    case WM_CUT:
    case WM_COPY:
    case WM_CLEAR: return selection;
    case WM_PASTE: return IsClipboardFormatAvailable(CF_TEXT) != FALSE;
    default: break;
    }
    // Select all: unless all is selected already.
    const auto length = static_cast<DWORD>(GetWindowTextLengthA(entry));
    return (start != 0 || end != length) && length > 0;
}

// The entry's context menu: its own items, and below them the list as a submenu, as the
// entry's menu on the other platform has it.
void showEntryMenu(POINT at) {
    HWND entry = theOffer.entry;
    HMENU menu = CreatePopupMenu();
    HMENU list = CreatePopupMenu();
    if (menu == nullptr || list == nullptr) {
        if (menu != nullptr) DestroyMenu(menu);
        if (list != nullptr) DestroyMenu(list);
        return;
    }
    SetFocus(entry);  // as the edit control does: its items act on the focused entry's selection
    for (UINT i = 0; i < std::size(EditItems); ++i) {
        const EditItem& item = EditItems[i];
        if (item.text == nullptr) {
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const UINT state = editItemEnabled(entry, item.message) ? MF_ENABLED : MF_GRAYED;
        AppendMenuA(menu, MF_STRING | state, FirstEditItem + i, toCp1252(item.text).c_str());
    }
    const std::vector<gui::Choice> choices = appendChoices(list);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(list), menuText(theOffer.menuItem).c_str());
    const UINT picked = trackMenu(menu, at);
    DestroyMenu(menu);  // and the list with it
    if (picked >= FirstEditItem && picked - FirstEditItem < std::size(EditItems)) {
        const EditItem& item = EditItems[picked - FirstEditItem];
        SendMessageA(entry, item.message, item.wParam, item.lParam);
        return;
    }
    pickChoice(choices, picked);
}

POINT belowEntry() {
    RECT rect{};
    GetWindowRect(theOffer.entry, &rect);
    return {rect.left, rect.bottom};
}

bool keyHeld(int key) { return (GetKeyState(key) & 0x8000) != 0; }

LRESULT CALLBACK offerEntryProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    switch (message) {
    case WM_KEYDOWN:
        // Down or F4 alone open the list, as in a drop-down list.
        if ((wParam == VK_DOWN || wParam == VK_F4) && !keyHeld(VK_SHIFT) && !keyHeld(VK_CONTROL) && !keyHeld(VK_MENU)) {
            showChoiceMenu(belowEntry(), true);
            return 0;
        }
        break;
    case WM_SYSKEYDOWN:
        // Alt+Down too, the drop-down list's own key.
        if (wParam == VK_DOWN) {
            showChoiceMenu(belowEntry(), true);
            return 0;
        }
        break;
    case WM_CONTEXTMENU: {
        if (theOffer.source == nullptr || theWindow == nullptr) break;
        // Shift+F10 and the menu key give no point: the menu opens under the entry then.
        POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (lParam == -1) at = belowEntry();
        showEntryMenu(at);
        return 0;
    }
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->hwndFrom == theOffer.tooltipWindow && header->code == TTN_GETDISPINFOA && theOffer.tooltip != nullptr) {
            auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
            const int length = GetWindowTextLengthA(hwnd);
            std::string text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
            text.resize(static_cast<std::size_t>(GetWindowTextA(hwnd, text.data(), length + 1)));
            theOffer.tooltipBytes = toCp1252(theOffer.tooltip(fromCp1252(text)));
            info->lpszText = theOffer.tooltipBytes.data();
            return 0;
        }
        break;
    }
    default: break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

bool subclassEntry(HWND entry) {
    if (theOffer.entry != nullptr && theOffer.entry != entry) return false;  // one entry offers
    theOffer.entry = entry;
    if (!theOffer.subclassed) theOffer.subclassed = SetWindowSubclass(entry, offerEntryProc, OfferSubclass, 0) != FALSE;
    return theOffer.subclassed;
}

// The window and its entry are going; so is what they offered.
void forgetOffer() {
    if (theOffer.entry != nullptr && theOffer.subclassed) RemoveWindowSubclass(theOffer.entry, offerEntryProc, OfferSubclass);
    if (theOffer.tooltipWindow != nullptr) DestroyWindow(theOffer.tooltipWindow);
    theOffer = Offer{};
}

}  // namespace

namespace gui {

void offerChoices(WindowId window, int control, ChoiceSource source, const ChoiceWording& wording) {
    HWND entry = controlAt(window, control);
    if (entry == nullptr || source == nullptr || !subclassEntry(entry)) return;
    theOffer.source = source;
    theOffer.menuItem = std::string(wording.menuItem);
    theOffer.noChoices = std::string(wording.noChoices);
}

void explainText(WindowId window, int control, TooltipSource source) {
    HWND entry = controlAt(window, control);
    if (entry == nullptr || source == nullptr || theOffer.tooltipWindow != nullptr || !subclassEntry(entry)) return;
    HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, theWindow, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    if (tip == nullptr) return;
    // The text is asked for each time the tooltip shows, from the entry, whose text it is.
    TOOLINFOA tool{};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = entry;
    tool.uId = reinterpret_cast<UINT_PTR>(entry);
    tool.lpszText = LPSTR_TEXTCALLBACKA;
    if (SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)) == FALSE) {
        DestroyWindow(tip);
        return;
    }
    // Wide enough for a long name, broken into lines rather than running off the screen.
    SendMessageA(tip, TTM_SETMAXTIPWIDTH, 0, 400);
    theOffer.tooltipWindow = tip;
    theOffer.tooltip = source;
}

}  // namespace gui
