// The message box. There is no window here: the box is recorded for the
// tests, its caption and text go to standard error, and it answers as if
// its OK button had been pressed.
#include <stdio.h>

#include <atomic>
#include <exception>
#include <mutex>

#include "internal.h"

namespace {

std::mutex boxes_lock;
std::vector<tamrix_platform::box> boxes;
std::atomic<bool> to_stderr{true};

} // namespace

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT flags)
{
    text = text ? text : "";
    caption = caption ? caption : "";
    try {
        std::lock_guard guard(boxes_lock);
        boxes.push_back({text, caption, flags});
    } catch (const std::exception &) {
        // Without memory for the record the box is still shown below.
    }
    if (to_stderr)
        fprintf(stderr, "%s: %s\n", caption, text);
    return IDOK;
}

std::vector<tamrix_platform::box> tamrix_platform::take_boxes()
{
    std::lock_guard guard(boxes_lock);
    std::vector<box> shown;
    shown.swap(boxes);
    return shown;
}

void tamrix_platform::set_boxes_to_stderr(bool on) { to_stderr = on; }
