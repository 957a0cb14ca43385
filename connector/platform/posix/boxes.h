// The message boxes of the posix platform layer, which has no window: the
// layer keeps each box shown for the host, which takes them (the tool prints
// them, the tests check them), and writes it to standard error unless told
// not to. Part of the shipped library.
#pragma once

#include <vector>

#include "message_box.h"

#define TAMRIX_BOXES_API __attribute__((visibility("default")))

namespace tamrix_platform {

using box = tamrix::Box;
// The boxes shown since the last call, oldest first.
TAMRIX_BOXES_API std::vector<box> take_boxes();
// Whether MessageBoxA also writes its caption and text to standard error
// (the default).
TAMRIX_BOXES_API void set_boxes_to_stderr(bool on);

} // namespace tamrix_platform
