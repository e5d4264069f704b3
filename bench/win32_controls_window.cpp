// win32_controls_window: the floor for klemmbit.exe's start: a Win32 window of the same client
// size with the same fifteen standard controls at the same places (the program's control table),
// the same font (the stock GUI font) and the same application manifest (common controls 6, DPI
// awareness), and no logic: no icon, no centring, no scaling, no handlers, no event queue. Built by
// scripts/bench.sh with the Windows program's compiler and size flags, without the C++ runtime.
//   win32_controls.exe [DLL...]   loads each DLL named first (LoadLibrary), so the benchmark can
//                                 tell what loading the DLLs that klemmbit.exe maps costs.
#include "panel/operator_window.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

namespace {

LRESULT CALLBACK onMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, w, l);
}

struct Kind {
    const wchar_t* name;
    DWORD style, exStyle;
};

Kind kindOf(const gui::ControlRow& row) {
    switch (row.kind) {
    case gui::ControlKind::CheckBox: return {L"Button", BS_AUTOCHECKBOX | WS_TABSTOP, 0};
    case gui::ControlKind::PushButton: return {L"Button", BS_PUSHBUTTON | WS_TABSTOP, 0};
    case gui::ControlKind::ToggleButton: return {L"Button", BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP, 0};
    case gui::ControlKind::Label: return {L"Static", row.align == gui::TextAlign::Center ? DWORD{SS_CENTER} : DWORD{SS_LEFT}, 0};
    case gui::ControlKind::TextEntry: break;
    }
    return {L"Edit", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command, int show) {
    for (char* name = command; *name != '\0';) {
        char* end = name;
        while (*end != '\0' && *end != ' ') ++end;
        const bool last = *end == '\0';
        *end = '\0';
        if (end != name) LoadLibraryA(name);
        name = last ? end : end + 1;
    }
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSW type{};
    type.lpfnWndProc = onMessage;
    type.hInstance = instance;
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    type.lpszClassName = L"Win32ControlsWindow";
    RegisterClassW(&type);
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame = {0, 0, WindowLayout::ClientWidth, WindowLayout::ClientHeight};
    AdjustWindowRect(&frame, style, FALSE);
    HWND window = CreateWindowW(L"Win32ControlsWindow", L"Win32 window with fifteen controls", style, CW_USEDEFAULT,
                                CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                instance, nullptr);
    ShowWindow(window, show);
    auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
    for (const gui::ControlRow& row : ControlTable) {
        wchar_t text[64] = {};
        MultiByteToWideChar(CP_UTF8, 0, row.text.data(), static_cast<int>(row.text.size()), text, 63);
        const Kind kind = kindOf(row);
        HWND control = CreateWindowExW(kind.exStyle, kind.name, text, WS_CHILD | WS_VISIBLE | WS_GROUP | kind.style,
                                       row.x, row.y, row.width, row.height, window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), instance, nullptr);
        SendMessageW(control, WM_SETFONT, font, TRUE);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
