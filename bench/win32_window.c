/* win32_window: the floor for the Windows program's start: one empty Win32 window of the operator
 * window's client size (179 x 273), built by the same compiler with the same flags. */
#include <windows.h>

static LRESULT CALLBACK onMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(window, message, w, l);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show) {
    (void)previous;
    (void)command;
    WNDCLASSA type = {0};
    type.lpfnWndProc = onMessage;
    type.hInstance = instance;
    type.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    type.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    type.lpszClassName = "BareWin32Window";
    RegisterClassA(&type);
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame = {0, 0, 179, 273};
    AdjustWindowRect(&frame, style, FALSE);
    HWND window = CreateWindowA("BareWin32Window", "Bare Win32 window", style, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, NULL, NULL, instance, NULL);
    ShowWindow(window, show);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
